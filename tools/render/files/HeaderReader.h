#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace KorvanellRender
{
/**
    A few hostile headers send libsndfile round one loop for good, inside its header
    cache, where nothing can stop it from within. So each input's header is first read in
    a process of its own, a program started with the file's path after `command`, whose
    CPU time is limited: a file whose header it does not get through is refused, and the
    renderer never opens it. With no command set, headers are read in this process alone.
*/
void setHeaderReader (std::vector<std::string> command);

/** The program's own command for setHeaderReader: its executable and the argument that starts readHeaderAlone. */
std::vector<std::string> headerReaderOf (const juce::File& program);

/** The CPU time a header is given apart: libsndfile takes milliseconds, emulated or under sanitizers well within a second. */
inline constexpr int headerCpuSeconds = 3;

/** The argument that makes korvanell-render read one header and exit, for setHeaderReader. */
inline constexpr auto readHeaderArgument = "--read-header-alone";

/** Fails, with the reason, when libsndfile does not get through the file's header within its limit. */
juce::Result checkHeaderApart (const juce::File& file);

/** The reading process: opens the file's header as the renderer does, under the CPU-time limit; exits 0 once libsndfile is through it. */
int readHeaderAlone (const char* path);
} // namespace KorvanellRender
