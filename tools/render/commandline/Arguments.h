#pragma once

#include "AudioFiles.h"
#include "Paths.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace KorvanellRender
{
inline constexpr auto programName = "korvanell-render";

inline constexpr int defaultBlockSize = 512;
inline constexpr int maximumBlockSize = 65536;
inline constexpr int maximumJobs = 256;

/** How every file of a run is rendered. Parameters left unset keep the plug-in's defaults. */
struct RenderSettings
{
    std::optional<float> drive, inputGain, outputGain;

    SampleFormat sampleFormat = SampleFormat::int24;
    Dither dither = Dither::tpdf; // how an integer output's words are rounded
    int blockSize = defaultBlockSize;
    bool matchLoudness = false;        // choose the output gain that keeps the integrated loudness
    std::optional<double> loudness;    // choose the output gain that gives this integrated loudness, LUFS
    std::optional<double> truePeakMax; // and keep the true peak at or below this, dBTP
    bool strict = false;               // a loudness the ceiling keeps out of reach fails the render
    bool skipExisting = false;         // an output already in place is left as it is
    bool noClip = false;               // an integer output that would clip fails instead
    bool dualMono = false;             // a mono file's loudness as played from two loudspeakers
    bool overwrite = false;
    std::optional<juce::int64> seed; // fixes the dither's generators
    std::optional<int> rate;         // the delivered file's sample rate, when not the input's
};

/** One file to render: where it comes from (no file: the built-in demo), where it goes and as what. */
struct Job
{
    juce::File input, output;
    FileFormat format = FileFormat::wav;
    std::optional<RenderSettings> settings = std::nullopt; // a manifest row's own; otherwise the run's
    int row = 0;                                           // the manifest row it came from, from 1; 0 without a manifest
};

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

/** Why the settings cannot go together (--loudness with --output-gain, say); empty when they can. */
juce::String whyNotTogether (const RenderSettings& settings);

/**
    Reads the program's arguments (without the program name, as the bytes they came
    in), and the manifest they name (`--manifest -`: from standardInput). Relative
    paths are taken from workingDirectory, and so is the demo's default output.
*/
CommandLine parseArguments (const std::vector<std::string>& arguments, const juce::File& workingDirectory, std::istream* standardInput = nullptr);
} // namespace KorvanellRender
