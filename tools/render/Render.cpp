#include "Render.h"

#include "Delivery.h"
#include "Provenance.h"
#include "SoundFile.h"

namespace KorvanellRender
{
namespace
{
/** A plain render: one pass through the processor at the output gain asked for, written as it goes. */
RenderOutcome renderPlain (const Job& job, const RenderSettings& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    auto fail = [] (const juce::Result& result)
    {
        return failedOutcome (result, renderFailed);
    };

    Input input;
    if (auto opened = openInput (job, settings, input, stop); opened.failed())
        return fail (opened);

    if (auto outputChecked = checkOutput (job, settings.overwrite); outputChecked.failed())
        return fail (outputChecked);

    // The writer owns the file and finishes it only as it is destroyed, so the file
    // keeps its outcome here, where it can be read once the writer is gone.
    HiddenOutput temporary (job.output);
    auto written = juce::Result::ok();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    SoundFileWriter* soundFile = nullptr;
    if (auto opened = openWriter (job, settings, input, provenanceOf (job, settings, {}), temporary.getFile(), written, writer, soundFile);
        opened.failed())
        return fail (opened);

    LevelMeter inputMeter, outputMeter;
    const Pass pass { settings.outputGain.value_or (0.0f), &inputMeter, &outputMeter, writer.get(), &written, progress };
    if (auto rendered = runPass (job, input, settings, measureDelay (input.numChannels, input.sampleRate), pass, stop); rendered.failed())
        return fail (rendered);

    RenderOutcome outcome;
    outcome.warnings = input.warnings;
    outcome.input = inputMeter.getLevels();
    outcome.output = outputMeter.getLevels();
    outcome.outputGainDb = pass.outputGainDb;

    reportOvers (job, settings, outcome);
    if (outcome.exitCode != success)
        return outcome;

    if (const auto closed = closeWriter (job, writer, written, temporary.getFile(), *soundFile, input.audioHash); closed.failed())
        return fail (closed);

    if (const auto placed = temporary.putInPlace (settings.overwrite); placed.failed())
        return fail (cannotWrite (job, placed.getErrorMessage()));

    return outcome;
}
} // namespace

bool hasTarget (const RenderSettings& settings)
{
    return settings.matchLoudness || settings.loudness.has_value();
}

ProgressCallback partOf (const ProgressCallback& progress, int index, int numParts)
{
    if (! progress)
        return {};
    return [progress, index, numParts] (double fraction)
    {
        progress ((index + fraction) / numParts);
    };
}

juce::Result interrupted (const Job& job)
{
    return juce::Result::fail ("interrupted; " + quoted (job.output) + " was not written");
}

juce::Result notRenderedSo (const Job& job)
{
    return juce::Result::fail (quoted (job.output) + " is in place, but was not rendered from this input at these settings; use --overwrite to render it again");
}

RenderOutcome render (const Job& job, const RenderSettings& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    // An output is kept only when the line saying what made it is this render's.
    if (settings.skipExisting && job.output.existsAsFile())
    {
        Input input;
        if (auto opened = openInput (job, settings, input, stop); opened.failed())
            return failedOutcome (opened, renderFailed);

        const auto inputHash = hashAudio (*input.source, input.numChannels, stop);
        if (inputHash.isEmpty())
            return failedOutcome (interrupted (job), renderFailed);
        if (auto read = finishReading (input.reader.get(), input.warnings); read.failed())
            return failedOutcome (read, renderFailed);

        RenderOutcome outcome;
        outcome.skipped = isRenderedSo (job.output, provenanceOf (job, settings, {}, inputHash), stop);
        if (outcome.skipped)
            return outcome;
        if (! settings.overwrite)
            return failedOutcome (notRenderedSo (job), renderFailed);
    }

    if (! hasTarget (settings))
        return renderPlain (job, settings, progress, stop);

    // Processing takes most of the time; writing the kept output, the rest.
    Processed processed;
    if (auto run = process (job, settings, processed, partOf (progress, 0, 2), stop); run.failed())
        return failedOutcome (run, renderFailed);

    const auto target = settings.matchLoudness ? Target { processed.inputMeter.getLevels().integratedLufs, settings.truePeakMax }
                                               : Target { *settings.loudness, settings.truePeakMax };
    const auto what = settings.matchLoudness ? "cannot match the loudness of " + quoted (job.input)
                                             : "cannot bring " + quoted (job.input) + " to " + formatDecibels (target.loudnessLufs) + " LUFS";
    GainChoice choice;
    if (auto chosen = chooseGain (processed.outputMeter.getLevels(), target, what, choice); chosen.failed())
        return failedOutcome (chosen, renderFailed);

    return finishAtGain (job, settings, processed, target, choice, partOf (progress, 1, 2), stop);
}

RenderOutcome failedOutcome (const juce::Result& result, ExitCode exitCode)
{
    RenderOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.error = result.getErrorMessage();
    return outcome;
}
} // namespace KorvanellRender
