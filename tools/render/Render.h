#pragma once

#include "Arguments.h"
#include "Levels.h"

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
    float outputGainDb = 0.0f;  // the output gain the render ran at
    bool gainMatched = false;   // chosen by --match-loudness
};

/** Called during a render with the fraction done, from 0 to 1. */
using ProgressCallback = std::function<void (double)>;

/**
    Runs one job's input through the processor and writes its output, lined up sample
    for sample with the input and followed by the processor's tail, measuring both.
    The output is written to a hidden temporary file beside it and only moved into
    place once complete, so a failed, refused or stopped render leaves nothing behind.
    Stops early, failing, at the first failed write or once `stop` is set.
*/
RenderOutcome render (const Job& job,
                      const RenderSettings& settings,
                      const ProgressCallback& progress = {},
                      const std::atomic<bool>* stop = nullptr);
} // namespace KorvanellRender
