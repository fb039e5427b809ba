#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

namespace KorvanellMeasure
{
inline constexpr auto programName = "korvanell-measure";

/** Where the report goes when no folder is given, from the working directory. */
inline constexpr auto defaultFolder = "docs/measurements";

/** Measures the processor and writes README.md and its pictures into the folder, creating it if needed. */
juce::Result writeReport (const juce::File& folder);

/** The usage text printed by --help. */
juce::String usage();

/** Exit codes of run(). */
enum ExitCode
{
    success = 0,
    writeFailed = 1,
    badArguments = 2
};

/** The whole program: reads the arguments, writes the report, and says what it did
    on out, or what went wrong on err. */
int run (const juce::StringArray& arguments, const juce::File& workingDirectory, std::ostream& out, std::ostream& err);
} // namespace KorvanellMeasure
