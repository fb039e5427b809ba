#pragma once

#include "chain/Pass.h"
#include "files/HiddenOutput.h"
#include "files/Spool.h"
#include "loudness/Targets.h"

namespace KorvanellRender
{
/**
    A render run through the processor at unity output gain, and converted to the
    delivered rate, whose output waits, kept whole, for the gain a target chooses: the
    output gain is applied there in every render (see applyOutputGain), so a kept output
    given it is the file a render at that gain writes.
*/
struct Processed
{
    Input input;
    LevelMeter inputMeter, outputMeter; // the output's at unity gain
    LevelMeter delivered;               // the written file's
    std::unique_ptr<Spool> spool;
    std::optional<float> albumGainDb; // the gain of the album it belongs to, once chosen
};

/** Opens and checks a job and runs it through the processor at unity gain, measuring and keeping its output. */
juce::Result process (const Job& job, const RenderSettings& settings, Processed& processed, const ProgressCallback& progress, const std::atomic<bool>* stop);

/**
    Writes a processed render's output at the chosen gain, then measures the written
    file's own samples, so that the figures are those delivered, dither and conversion
    included. The file stays hidden, not yet in place, for the caller to keep or drop.
*/
juce::Result deliver (const Job& job,
                      const RenderSettings& settings,
                      Processed& processed,
                      float gainDb,
                      HiddenOutput& temporary,
                      RenderOutcome& outcome,
                      const ProgressCallback& progress,
                      const std::atomic<bool>* stop);

/** The --strict refusal of `what`, which the true-peak ceiling holds to reachedLufs, short of the target. */
juce::Result refusedShortOfTarget (const juce::String& what, double reachedLufs, const Target& target);

/**
    Delivers a processed render at the gain a target chose and puts it in place. Should
    dither and rounding to the file's samples lift a true peak that sat at the ceiling
    past it, the gain goes a step lower and the kept output is written again; should an
    MP3 or Opus file decode to a true peak past it, the gain goes as many steps lower as
    it went over, and the delivery is encoded again, six times at most before it fails. With
    --strict, a loudness the ceiling keeps out of reach fails, writing nothing. Given
    `keep`, the finished file is handed over there, still hidden, instead of put in place.
*/
RenderOutcome finishAtGain (const Job& job,
                            const RenderSettings& settings,
                            Processed& processed,
                            const Target& target,
                            GainChoice choice,
                            const ProgressCallback& progress,
                            const std::atomic<bool>* stop,
                            std::unique_ptr<HiddenOutput>* keep = nullptr);
} // namespace KorvanellRender
