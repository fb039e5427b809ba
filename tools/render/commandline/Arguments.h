#pragma once

#include "job/Settings.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace KorvanellRender
{
struct OptionValues;

/** What the command line asked for: files to render and how, the usage text, or an error. */
struct CommandLine
{
    RenderSettings settings;
    std::vector<Job> jobs;
    int numThreads = 0;               // 0: one per core
    juce::File report;                // where to write the figures as JSON; none when not asked for
    bool replaceReport = false;       // a file in place there may be replaced: --overwrite, or the report of the run this resumes
    juce::File reportLines;           // where to add one JSON line per file; none when not asked for
    bool reportLinesToOutput = false; // --report-lines -: the lines go to standard output, instead of the tables
    bool album = false;               // one output gain for every file, chosen for all of them together
    bool showHelp = false, showVersion = false;
    juce::String error; // empty when the arguments were understood
};

/** Why the jobs cannot run as one batch, one writing a file another reads; empty when they can. */
juce::String whyOutputsClash (const std::vector<Job>& jobs);

/** Why the options' values cannot go together (--loudness with --output-gain, say); empty when they can. */
juce::String whyNotTogether (const OptionValues& values);

/**
    Reads the program's arguments (without the program name, as the bytes they came
    in), and the manifest they name (`--manifest -`: from standardInput). Relative
    paths are taken from workingDirectory, and so is the demo's default output.
*/
CommandLine parseArguments (const std::vector<std::string>& arguments, const juce::File& workingDirectory, std::istream* standardInput = nullptr);
} // namespace KorvanellRender
