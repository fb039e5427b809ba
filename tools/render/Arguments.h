#pragma once

#include "AudioFiles.h"

#include <optional>
#include <vector>

namespace KorvanellRender
{
inline constexpr auto programName = "korvanell-render";

inline constexpr int defaultBlockSize = 512;
inline constexpr int maximumBlockSize = 65536;
inline constexpr int maximumJobs = 256;

/** One file to render: where it comes from (no file: the built-in demo), where it goes and as what. */
struct Job
{
    juce::File input, output;
    FileFormat format = FileFormat::wav;
};

/** How every file of a run is rendered. Parameters left unset keep the plug-in's defaults. */
struct RenderSettings
{
    std::optional<float> drive, inputGain, outputGain;

    SampleFormat sampleFormat = SampleFormat::int24;
    int blockSize = defaultBlockSize;
    bool matchLoudness = false; // choose the output gain that keeps the integrated loudness
    bool noClip = false;        // an integer output that would clip fails instead
    bool overwrite = false;
    std::optional<juce::int64> seed; // fixes the dither's generators
};

/** What the command line asked for: files to render and how, the usage text, or an error. */
struct CommandLine
{
    RenderSettings settings;
    std::vector<Job> jobs;
    int numThreads = 0;  // 0: one per core
    juce::File report;   // where to write the figures as JSON; none when not asked for
    bool showHelp = false, showVersion = false;
    juce::String error;  // empty when the arguments were understood
};

/** The usage text printed by --help. */
juce::String usage();

/** The line printed by --version: the program's name and the project's version. */
juce::String versionLine();

/**
    Reads the program's arguments (without the program name). Relative paths are
    taken from workingDirectory, and so is the demo's default output.
*/
CommandLine parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory);
} // namespace KorvanellRender
