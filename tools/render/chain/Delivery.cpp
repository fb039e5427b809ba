#include "chain/Delivery.h"

#include "Parameters.h"
#include "job/Messages.h"

namespace KorvanellRender
{
namespace
{
// The encodings a lossy delivery is given, at most, for its codec's overshoot to meet the ceiling.
constexpr int maximumEncodings = 6;

/** The gain, on the knob's steps, that many steps below this one. */
float stepsBelow (float gainDb, int steps)
{
    const auto step = ParameterRanges::gain.step;
    return static_cast<float> (juce::roundToInt (gainDb / step) - steps) * step;
}

/**
    How many steps the gain goes down for a delivery whose true peak is `overDb` over the
    ceiling: one for what dither and rounding add; for a codec, which adds more in
    proportion to the level it is handed, as many as the peak went over by.
*/
int stepsDownFor (FileFormat format, double overDb)
{
    return isLossy (format) ? juce::jmax (1, static_cast<int> (std::ceil (overDb / ParameterRanges::gain.step - 1.0e-6))) : 1;
}
} // namespace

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
    // The gain is linear: what the encoder was handed peaks where the kept output does, moved by it.
    if (isLossy (job.format))
        outcome.codec = CodecPeaks { processed.outputMeter.getLevels().truePeakDb + static_cast<double> (gainDb), outcome.output.truePeakDb };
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

    for (auto encodings = 1;; ++encodings)
    {
        if (settings.target.has_value() && settings.target->strict && choice.ceilingDecided)
            return failedOutcome (refusedShortOfTarget (quoted (job.output), processed.outputMeter.getLevels().integratedLufs + choice.gainDb, target));

        auto outcome = outcomeFrom (processed.input);
        outcome.target = target;
        outcome.ceilingDecided = choice.ceilingDecided;

        auto temporary = std::make_unique<HiddenOutput> (job.output);
        if (auto delivered = deliver (job, settings, processed, choice.gainDb, *temporary, outcome, progress, stop); delivered.failed())
            return failedOutcome (delivered);

        // Dither and rounding to the file's samples can lift a peak that sat at the ceiling
        // past it, and a codec more: its file is decoded, and measured, as it is read back.
        if (outcome.codec.has_value())
            outcome.codec->encodings = encodings;
        if (target.truePeakMax.has_value() && outcome.output.truePeakDb > *target.truePeakMax)
        {
            if (outcome.codec.has_value() && encodings == maximumEncodings)
                return failedOutcome (juce::Result::fail ("cannot keep " + quoted (job.output) + " under the true-peak ceiling of " + formatDecibels (*target.truePeakMax)
                                                          + " dBTP: after " + juce::String (encodings) + " encodings, each at a lower gain, the " + nameOf (job.format)
                                                          + " codec still puts its true peak at " + formatDecibels (outcome.output.truePeakDb) + " dBTP, "
                                                          + juce::String (outcome.codec->afterDb - outcome.codec->beforeDb, 1) + " dB above what it was handed"));
            choice.gainDb = stepsBelow (choice.gainDb, stepsDownFor (job.format, outcome.output.truePeakDb - *target.truePeakMax));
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

        // An album's tags wait for the album's figures.
        if (const auto tagged = keep == nullptr ? tagLoudness (job, settings, temporary->getFile(), outcome.output, outcome.warnings) : juce::Result::ok(); tagged.failed())
            return failedOutcome (tagged);

        if (keep != nullptr)
            *keep = std::move (temporary);
        else if (const auto placed = temporary->putInPlace (settings.overwrite); placed.failed())
            return failedOutcome (cannotWrite (job, placed.getErrorMessage()));

        return outcome;
    }
}
} // namespace KorvanellRender
