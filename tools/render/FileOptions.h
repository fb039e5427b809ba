#pragma once

#include "Arguments.h"

namespace KorvanellRender
{
/** Reads a whole number from the minimum to the maximum; digits only, and few enough that they cannot overflow. */
std::optional<juce::int64> parseWholeNumber (const juce::String& text, juce::int64 minimum, juce::int64 maximum);

/** Applies one per-file option (--drive, --bits, --loudness, ...) to the settings; the message when its value is bad. */
juce::String applyFileOption (const juce::String& name, const juce::String& value, RenderSettings& settings, std::optional<FileFormat>& format);

/** True for the options that may differ from file to file, and so may be a manifest's columns. */
bool isFileOption (const juce::String& name);

/**
    The job for one input: written to `output`, or into the directory `output` when
    `intoDirectory`, or beside the input as INPUT-korvanell by default, in the format
    asked for or the one the name says. The message when that cannot be written.
*/
juce::String makeJob (const juce::File& input,
                      const std::optional<juce::File>& output,
                      bool intoDirectory,
                      const std::optional<FileFormat>& format,
                      const RenderSettings& settings,
                      const juce::File& workingDirectory,
                      Job& job);
} // namespace KorvanellRender
