#pragma once

#include "commandline/Arguments.h"

namespace KorvanellRender
{
/** A path given relative to base (or absolute), made normal; a directory's without its last slash, as juce::File keeps it. */
std::filesystem::path resolvePath (const std::filesystem::path& base, const std::string& given);

/**
    The job for one input (an empty path: the demo): written to `output`, or into the
    directory `output` when `intoDirectory`, or beside the input as INPUT-korvanell by
    default, in the format asked for or the one the name says. The message when that
    cannot be written. An Opus job given no --rate gets settings of its own, at 48 kHz.
*/
juce::String makeJob (const std::filesystem::path& input,
                      const std::optional<std::filesystem::path>& output,
                      bool intoDirectory,
                      const std::optional<FileFormat>& format,
                      const RenderSettings& settings,
                      const std::filesystem::path& workingDirectory,
                      Job& job);
} // namespace KorvanellRender
