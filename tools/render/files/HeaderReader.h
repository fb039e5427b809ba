#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace KorvanellRender
{
/**
    A few hostile headers send libsndfile round one loop for good, inside its header
    cache, where nothing can stop it from within. So each input's header is first read in
    a process of its own, whose CPU time is limited: the program `command` names (its
    executable, then its arguments), started with headerReaderVariable in its
    environment and handed the renderer's own open file as descriptor headerDescriptor,
    never its path, so it reads the very file the renderer goes on to read. A file whose header it does not get
    through is refused, and libsndfile never reads it here. With no command set, headers
    are read in this process alone.
*/
void setHeaderReader (std::vector<std::string> command);

/** The program's own command for setHeaderReader: its executable, which reads a header when started so, with no arguments. */
std::vector<std::string> headerReaderOf (const juce::File& program);

/** The descriptor the header reader finds its file open on. */
inline constexpr int headerDescriptor = 3;

/** The CPU time a header is given apart: libsndfile takes milliseconds, emulated or under sanitizers well within a second. */
inline constexpr int headerCpuSeconds = 3;

/**
    The environment variable, set to headerDescriptor's number, under which korvanell-render
    started with no arguments reads one header: no argument a user types starts it, and
    it reaches the program through a wrapper script or an emulator, as argv[0] may not.
*/
inline constexpr auto headerReaderVariable = "KORVANELL_HEADER_DESCRIPTOR";

/** Fails, with the reason, when libsndfile does not get through the header of the file open on `descriptor` within its limit; `file` names it. */
juce::Result checkHeaderApart (const juce::File& file, int descriptor);

/** The reading process: reads the header of the file open on `descriptor` as the renderer does, under the CPU-time limit; exits 0 once libsndfile is through it. */
int readHeaderAlone (int descriptor);
} // namespace KorvanellRender
