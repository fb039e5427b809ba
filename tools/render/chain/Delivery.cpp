#include "chain/Delivery.h"

#include "Parameters.h"
#include "job/Messages.h"

namespace KorvanellRender
{
juce::Result process (const Job& job, const RenderSettings& settings, Processed& processed, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    auto& input = processed.input;
    if (auto opened = openInput (job, settings, input, stop); opened.failed())
        return opened;

    // An album measures a file whose output is in place too; only its delivery is skipped.
    const auto skipped = settings.skipExisting && job.output.existsAsFile();
    if (auto outputChecked = checkOutput (job, settings.overwrite); outputChecked.failed() && ! skipped)
        return outputChecked;

    processed.spool = std::make_unique<Spool> (input.numChannels, deliveredRate (settings, input));
    const auto& spooled = processed.spool->getStatus();
    if (spooled.failed())
        return cannotSpool (job, *processed.spool);

    const Pass pass { 0.0f, &processed.inputMeter, &processed.outputMeter, processed.spool.get(), &spooled, progress };
    const auto passed = runPass (job, input, settings, measureDelay (input.numChannels, input.sampleRate), pass, stop);
    if (passed.failed() && spooled.failed())
        return cannotSpool (job, *processed.spool);

    return passed;
}

juce::Result deliver (const Job& job,
                      const RenderSettings& settings,
                      Processed& processed,
                      float gainDb,
                      HiddenOutput& temporary,
                      RenderOutcome& outcome,
                      const ProgressCallback& progress,
                      const std::atomic<bool>* stop)
{
    const auto& input = processed.input;
    OutputWriter output;
    if (auto opened = output.open (job, settings, input, processed.albumGainDb, temporary.getFile()); opened.failed())
        return opened;

    // The kept output is at the delivered rate already: the gain comes where every render's does.
    juce::int64 overs = 0;
    const Pass pass { gainDb, nullptr, nullptr, output.writer(), &output.status(), progress, &overs };
    if (auto delivered = runDelivery (job, *processed.spool, settings, pass, stop); delivered.failed())
        return delivered;

    // The written file is measured as it is read back.
    if (! processed.delivered.prepare (input.numChannels, deliveredRate (settings, input), settings.dualMono))
        return cannotWrite (job, "libebur128 could not be set up to measure it");
    if (const auto closed = output.close (job, input.audioHash, outcome, stop, &processed.delivered); closed.failed())
        return closed;
    outcome.output = processed.delivered.getLevels();

    // An integer file holds clipped samples; the report tells how far beyond full scale they went, as a plain render's does.
    outcome.output.overs = overs;
    if (overs > 0)
        outcome.output.samplePeakDb = processed.outputMeter.getLevels().samplePeakDb + static_cast<double> (gainDb);

    outcome.input = processed.inputMeter.getLevels();
    outcome.outputGainDb = gainDb;
    return juce::Result::ok();
}

juce::Result refusedShortOfTarget (const juce::String& what, double reachedLufs, const Target& target)
{
    return juce::Result::fail ("refused to write " + what + " (--strict): the true-peak ceiling of " + formatDecibels (*target.truePeakMax)
                               + " dBTP holds it to " + formatDecibels (reachedLufs) + " LUFS, "
                               + juce::String (target.loudnessLufs - reachedLufs, 1) + " LU short of " + formatDecibels (target.loudnessLufs)
                               + " LUFS");
}

RenderOutcome finishAtGain (const Job& job,
                            const RenderSettings& settings,
                            Processed& processed,
                            const Target& target,
                            GainChoice choice,
                            const ProgressCallback& progress,
                            const std::atomic<bool>* stop,
                            std::unique_ptr<HiddenOutput>* keep)
{
    const auto& range = ParameterRanges::gain;

    for (;;)
    {
        if (settings.target.has_value() && settings.target->strict && choice.ceilingDecided)
            return failedOutcome (refusedShortOfTarget (quoted (job.output), processed.outputMeter.getLevels().integratedLufs + choice.gainDb, target));

        auto outcome = outcomeFrom (processed.input);
        outcome.target = target;
        outcome.ceilingDecided = choice.ceilingDecided;

        auto temporary = std::make_unique<HiddenOutput> (job.output);
        if (auto delivered = deliver (job, settings, processed, choice.gainDb, *temporary, outcome, progress, stop); delivered.failed())
            return failedOutcome (delivered);

        // Dither and rounding to the file's samples can lift a peak that sat at the ceiling past it.
        if (target.truePeakMax.has_value() && outcome.output.truePeakDb > *target.truePeakMax)
        {
            choice.gainDb = static_cast<float> (juce::roundToInt (choice.gainDb / range.step) - 1) * range.step;
            choice.ceilingDecided = true;
            if (choice.gainDb < range.start)
                return failedOutcome (juce::Result::fail ("cannot keep " + quoted (job.output) + " under the true-peak ceiling of "
                                                          + formatDecibels (*target.truePeakMax) + " dBTP with an output gain of "
                                                          + ParameterText::fromGain (range.start, 0) + " or more"));
            continue;
        }

        reportOvers (job, settings, outcome);
        if (outcome.exitCode != success)
            return outcome;

        if (keep != nullptr)
            *keep = std::move (temporary);
        else if (const auto placed = temporary->putInPlace (settings.overwrite); placed.failed())
            return failedOutcome (cannotWrite (job, placed.getErrorMessage()));

        return outcome;
    }
}
} // namespace KorvanellRender
