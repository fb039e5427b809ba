#pragma once

#include "job/Figures.h"
#include "job/Settings.h"

#include <functional>

namespace KorvanellRender
{
/** Exit codes of the program; each render's outcome uses the same numbers. */
enum ExitCode
{
    success = 0,
    renderFailed = 1,
    badArguments = 2
};

/** A lossy delivery's true peak on each side of its codec: as the encoder was handed it, and as its decoder gives it back. */
struct CodecPeaks
{
    double beforeDb = -HUGE_VAL, afterDb = -HUGE_VAL;
    int encodings = 1; // more than one when the codec's overshoot crossed the ceiling and the gain went lower
};

/** What one render did: its levels in and out, and what it has to tell the user beyond them. */
struct RenderOutcome
{
    ExitCode exitCode = success;
    juce::String error;         // one line, when the render failed
    juce::StringArray warnings; // one line each: clipping, overs kept in a float file
    Levels input, output;
    float outputGainDb = 0.0f;    // the output gain the render ran at
    bool skipped = false;         // --skip-existing found the output in place
    std::optional<Target> target; // what the output gain was chosen for, --match-loudness included
    bool ceilingDecided = false;  // the true-peak ceiling, not the loudness, decided the gain

    // What was delivered: the written file's sample rate and samples.
    double outputRate = 0.0;
    SampleFormat outputSamples = SampleFormat::int24;
    std::optional<CodecPeaks> codec; // an MP3 or Opus delivery's, whose output levels are those it decodes to

    // What the render's pass read of its input, by which --skip-existing judges the outputs in place beside it.
    juce::String inputHash;
    double inputRate = 0.0;
};

/** Called during a render with the fraction done, from 0 to 1. */
using ProgressCallback = std::function<void (double)>;

/** One job with what became of it. */
struct FileResult
{
    Job job;
    RenderOutcome outcome;
};

/** What an album's one gain did: the album's loudness in and out, as one programme, and its highest true peak. */
struct AlbumResult
{
    Target target;
    float outputGainDb = 0.0f;
    bool ceilingDecided = false;
    int numFiles = 0;
    double inputLufs = -HUGE_VAL, outputLufs = -HUGE_VAL, outputTruePeakDb = -HUGE_VAL;
    std::vector<juce::File> cdImage = {}; // the CD image's files, once in place with the album
};

/** A progress callback for one of several equal parts of a render. */
ProgressCallback partOf (const ProgressCallback& progress, int index, int numParts);

/** The outcome of a render that failed with this result, which exits with renderFailed. */
RenderOutcome failedOutcome (const juce::Result& result);
} // namespace KorvanellRender
