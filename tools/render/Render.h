#pragma once

#include "Arguments.h"
#include "Levels.h"
#include "Targets.h"

#include <atomic>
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

/** What one render did: its levels in and out, and what it has to tell the user beyond them. */
struct RenderOutcome
{
    ExitCode exitCode = success;
    juce::String error;         // one line, when the render failed
    juce::StringArray warnings; // one line each: clipping, overs kept in a float file
    Levels input, output;
    float outputGainDb = 0.0f;    // the output gain the render ran at
    bool gainMatched = false;     // chosen by --match-loudness
    bool skipped = false;         // --skip-existing found the output in place
    std::optional<Target> target; // what the output gain was chosen for, --match-loudness included
    bool ceilingDecided = false;  // the true-peak ceiling, not the loudness, decided the gain

    // What was delivered: the written file's sample rate and samples.
    double outputRate = 0.0;
    SampleFormat outputSamples = SampleFormat::int24;
};

/** Called during a render with the fraction done, from 0 to 1. */
using ProgressCallback = std::function<void (double)>;

/**
    Runs one job's input through the processor and writes its output, lined up sample
    for sample with the input and followed by the processor's tail, measuring both.
    The output is written to a hidden temporary file beside it and only moved into
    place once complete, so a failed, refused or stopped render leaves nothing behind.
    Stops early, failing, at the first failed write or once `stop` is set. With a
    loudness target the output gain is chosen from the output itself, which the
    processor makes once, and the output figures are the written file's. With
    --skip-existing an output already in place is left alone and the job skipped.
*/
RenderOutcome render (const Job& job,
                      const RenderSettings& settings,
                      const ProgressCallback& progress = {},
                      const std::atomic<bool>* stop = nullptr);

/**
    Renders several jobs of one input, whose settings can share a pass, from a single pass
    through the processor: each output is the file its own render would write, with its
    own line saying what made it, and fails or is skipped on its own. Returns the
    outcomes in the jobs' order.
*/
std::vector<RenderOutcome> renderTogether (const std::vector<Job>& jobs,
                                           const std::vector<RenderSettings>& settings,
                                           const ProgressCallback& progress = {},
                                           const std::atomic<bool>* stop = nullptr);

/** True when two renders of one input run the processor alike and so can share its pass. */
bool canShareAPass (const RenderSettings& a, const RenderSettings& b);

/** True when the settings have the output gain chosen for a loudness. */
bool hasTarget (const RenderSettings& settings);

/** A progress callback for one of several equal parts of a render. */
ProgressCallback partOf (const ProgressCallback& progress, int index, int numParts);

/** The failure of a job that a stop came before, or stopped. */
juce::Result interrupted (const Job& job);

/** The failure of a job whose output is in place but was made from another input, or at other settings. */
juce::Result notRenderedSo (const Job& job);

/** The outcome of a render that failed with this result. */
RenderOutcome failedOutcome (const juce::Result& result, ExitCode exitCode);
} // namespace KorvanellRender
