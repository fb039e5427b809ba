#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <iosfwd>
#include <optional>

namespace KorvanellRender
{
inline constexpr auto programName = "korvanell-render";

inline constexpr int defaultBlockSize = 512;
inline constexpr int maximumBlockSize = 65536;

/** Everything one render needs. Parameters left unset keep the plug-in's defaults. */
struct RenderSettings
{
    juce::File input;  // a WAV or AIFF file; none renders the built-in demo
    juce::File output; // always written as WAV

    std::optional<float> drive, inputGain, outputGain;

    int blockSize = defaultBlockSize;
    bool floatOutput = false; // 32-bit float rather than 24-bit integer
    bool overwrite = false;
};

/** What the command line asked for: settings to render, the usage text, or an error. */
struct CommandLine
{
    RenderSettings settings;
    bool showHelp = false;
    juce::String error; // empty when the arguments were understood
};

/** The usage text printed by --help. */
juce::String usage();

/**
    Reads the program's arguments (without the program name). Relative paths are
    taken from workingDirectory, and so is the demo's default output.
*/
CommandLine parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory);

/** Called during a render with the fraction done, from 0 to 1. */
using ProgressCallback = std::function<void (double)>;

/**
    Runs the input through the processor and writes the output, lined up sample for
    sample with the input and followed by the processor's tail. The output is written
    to a temporary file beside it and only moved into place once complete.
*/
juce::Result render (const RenderSettings& settings, const ProgressCallback& progress = {});

/** Exit codes of run(). */
enum ExitCode
{
    success = 0,
    renderFailed = 1,
    badArguments = 2
};

/**
    The whole program: parses the arguments, renders, reports on out and errors on err
    (one line each, prefixed with the program's name), and draws a progress bar on err
    when showProgress is set.
*/
int run (const juce::StringArray& arguments,
         const juce::File& workingDirectory,
         std::ostream& out,
         std::ostream& err,
         bool showProgress);
} // namespace KorvanellRender
