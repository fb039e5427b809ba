#include "chain/Render.h"

#include "chain/Delivery.h"
#include "job/Messages.h"

#include <algorithm>

// One render's chain, in the order its samples go through it:
//
//   stage                 where
//   input                 chain/Input.cpp        openInput (files/InputFile, files/HeaderReader)
//   decoding              files/AudioFiles.cpp   openAudioFile (files/SoundFile, files/Tags)
//   processor             chain/Pass.cpp         runPass, the plug-in's processor lined up on its delay
//   meters, writing       chain/BackgroundOutput.cpp, beside the processor on a thread of its own
//   spool (targets)       chain/Delivery.cpp     process, the output kept at unity gain (files/Spool)
//   rate conversion       rate/RateConverter.cpp, after the processor
//   output gain           chain/Pass.cpp         applyOutputGain, after conversion
//   word length, dither   wordlength/WordLength.cpp, wrapped round the writer by chain/Output.cpp
//   writer                chain/Output.cpp       OutputWriter::open (files/SoundFile, into files/HiddenOutput)
//   provenance            chain/Provenance.cpp   the line saying what made it, its hashes filled in
//   read-back             chain/Output.cpp       OutputWriter::close, the file held to what was written
//   placement             files/HiddenOutput.cpp putInPlace
//
// render() runs it for one job; renderTogether() for the deliveries of one input, from
// one pass kept at unity gain and the input's rate.

namespace KorvanellRender
{
namespace
{
/**
    Writes a job's output as its samples come, at the output gain asked for: `run` makes
    them through the pass it is handed, measuring the input into `inputMeter` unless
    that is measured already; `stop` cuts short the reading back of the finished file.
*/
RenderOutcome writeAsItComes (const Job& job,
                              const RenderSettings& settings,
                              Input& input,
                              LevelMeter& inputMeter,
                              const std::function<juce::Result (const Pass&)>& run,
                              const ProgressCallback& progress,
                              const std::atomic<bool>* stop)
{
    // The writer owns the file and finishes it only as it is destroyed, so the file
    // keeps its outcome in the bundle, where it can be read once the writer is gone.
    HiddenOutput temporary (job.output);
    OutputWriter output;
    if (auto opened = output.open (job, settings, input, {}, temporary.getFile()); opened.failed())
        return failedOutcome (opened);

    LevelMeter outputMeter;
    const Pass pass { settings.outputGain.value_or (0.0f), &inputMeter, &outputMeter, output.writer(), &output.status(), progress };
    if (auto rendered = run (pass); rendered.failed())
        return failedOutcome (rendered);

    auto outcome = outcomeFrom (input);
    if (const auto& notCarried = output.notCarried(); notCarried.isNotEmpty())
        outcome.warnings.add (quoted (job.output) + ": " + notCarried);
    outcome.input = inputMeter.getLevels();
    outcome.output = outputMeter.getLevels();
    outcome.outputGainDb = pass.outputGainDb;

    reportOvers (job, settings, outcome);
    if (outcome.exitCode != success)
        return outcome;

    // The file is measured as it is read back: an MP3 or Opus file as it decodes, for the
    // true peak its codec left; any file, for its loudness tags.
    const auto lossy = isLossy (job.format);
    const auto measured = lossy || settings.loudnessTags;
    LevelMeter delivered;
    if (measured && ! delivered.prepare (input.numChannels, deliveredRate (settings, input), settings.dualMono))
        return failedOutcome (cannotWrite (job, "libebur128 could not be set up to measure it"));
    if (const auto closed = output.close (job, input.audioHash, outcome, stop, measured ? &delivered : nullptr); closed.failed())
        return failedOutcome (closed);
    if (lossy)
        outcome.codec = CodecPeaks { outcome.output.truePeakDb, delivered.getLevels().truePeakDb };
    if (const auto tagged = settings.loudnessTags ? tagLoudness (job, settings, temporary.getFile(), delivered.getLevels(), outcome.warnings) : juce::Result::ok(); tagged.failed())
        return failedOutcome (tagged);

    if (const auto placed = temporary.putInPlace (settings.overwrite); placed.failed())
        return failedOutcome (cannotWrite (job, placed.getErrorMessage()));

    return outcome;
}

/** A plain render: one pass through the processor at the output gain asked for, written as it goes. */
RenderOutcome renderPlain (const Job& job, const RenderSettings& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    Input input;
    if (auto opened = openInput (job, settings, input, stop); opened.failed())
        return failedOutcome (opened);

    if (auto outputChecked = checkOutput (job, settings.overwrite); outputChecked.failed())
        return failedOutcome (outputChecked);

    LevelMeter inputMeter;
    const auto delay = measureDelay (input.numChannels, input.sampleRate);
    return writeAsItComes (
        job, settings, input, inputMeter, [&] (const Pass& pass)
        {
            return runPass (job, input, settings, delay, pass, stop);
        },
        progress, stop);
}

/** Chooses the output gain for the target the settings give, from the processed output at unity, and delivers at it. */
RenderOutcome renderToTarget (const Job& job, const RenderSettings& settings, Processed& processed, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    const auto& asked = *settings.target;
    const auto target = asked.matchesInput() ? Target { processed.inputMeter.getLevels().integratedLufs, asked.truePeakMax, true }
                                             : Target { *asked.loudness, asked.truePeakMax };
    const auto what = asked.matchesInput() ? "cannot match the loudness of " + quoted (job.input)
                                           : "cannot bring " + quoted (job.input) + " to " + formatDecibels (target.loudnessLufs) + " LUFS";
    GainChoice choice;
    if (auto chosen = chooseGain (processed.outputMeter.getLevels(), target, what, choice); chosen.failed())
        return failedOutcome (chosen);

    return finishAtGain (job, settings, processed, target, choice, progress, stop);
}

/** The pass's output at unity gain converted to a delivery rate, kept for the targets at that rate. */
struct Converted
{
    double rate = 0.0;
    std::unique_ptr<Spool> spool;
    LevelMeter meter;
};

/**
    Delivers one job from a pass kept at unity gain and the input's rate, as its own render
    would: written as it comes at the output gain asked for, or, with a target, converted
    and kept at unity first (or taken from `converted`, when it is at that rate already),
    then given the gain the target chooses.
*/
RenderOutcome deliverFromPass (const Job& job,
                               const RenderSettings& settings,
                               Processed& pass,
                               Converted& converted,
                               const ProgressCallback& progress,
                               const std::atomic<bool>* stop)
{
    const auto& input = pass.input;
    auto unity = [&] (const Pass& delivery)
    {
        return runDelivery (job, *pass.spool, settings, delivery, stop);
    };

    if (! settings.target.has_value())
        return writeAsItComes (job, settings, pass.input, pass.inputMeter, unity, progress, stop);

    const auto rate = deliveredRate (settings, input);
    if (rate == input.sampleRate)
        return renderToTarget (job, settings, pass, progress, stop);

    if (converted.rate != rate)
    {
        converted = {};
        converted.spool = std::make_unique<Spool> (input.numChannels, rate);
        if (converted.spool->getStatus().failed())
            return failedOutcome (cannotSpool (job, *converted.spool));
        if (auto run = unity ({ 0.0f, nullptr, &converted.meter, converted.spool.get(), &converted.spool->getStatus(), partOf (progress, 0, 2) }); run.failed())
        {
            converted = {};
            return failedOutcome (run);
        }
        converted.rate = rate;
    }

    // In the place of the pass's own output until the delivery is done.
    std::swap (pass.spool, converted.spool);
    std::swap (pass.outputMeter, converted.meter);
    auto outcome = renderToTarget (job, settings, pass, partOf (progress, 1, 2), stop);
    std::swap (pass.spool, converted.spool);
    std::swap (pass.outputMeter, converted.meter);
    return outcome;
}
} // namespace

bool canShareAPass (const RenderSettings& a, const RenderSettings& b)
{
    // What shapes the processor's output, its dither included, and the input's figures.
    return a.drive == b.drive && a.inputGain == b.inputGain && a.seed == b.seed && a.dualMono == b.dualMono;
}

RenderOutcome render (const Job& job, const RenderSettings& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    if (! settings.target.has_value())
        return renderPlain (job, settings, progress, stop);

    // Processing takes most of the time; writing the kept output, the rest.
    Processed processed;
    if (auto run = process (job, settings, processed, partOf (progress, 0, 2), stop); run.failed())
        return failedOutcome (run);

    return renderToTarget (job, settings, processed, partOf (progress, 1, 2), stop);
}

std::vector<RenderOutcome> renderTogether (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    std::vector<std::optional<RenderOutcome>> outcomes (jobs.size());
    auto allDone = [&outcomes]
    {
        std::vector<RenderOutcome> done;
        for (auto& outcome : outcomes)
            done.push_back (std::move (*outcome));
        return done;
    };
    auto failEvery = [&] (const juce::Result& result)
    {
        for (size_t i = 0; i < jobs.size(); ++i)
            if (! outcomes[i].has_value())
                outcomes[i] = failedOutcome (stop != nullptr && stop->load() ? interrupted (jobs[i]) : result);
        return allDone();
    };

    // The pass runs at unity gain and the input's own rate; each delivery's own come after.
    auto passSettings = settings.front();
    passSettings.rate.reset();
    passSettings.outputGain.reset();

    std::vector<size_t> toRender;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (auto checked = checkOutput (jobs[i], settings[i].overwrite); checked.failed())
            outcomes[i] = failedOutcome (checked);
        else
            toRender.push_back (i);
    }
    if (toRender.empty())
        return allDone();

    // One pass through the processor, kept for every delivery.
    const auto numParts = static_cast<int> (toRender.size()) + 1;
    Processed pass;
    if (auto run = process (jobs[toRender.front()], passSettings, pass, partOf (progress, 0, numParts), stop); run.failed())
        return failEvery (run);

    // Deliveries at one rate follow each other, so that the conversion a target keeps is made once and one is kept at a time.
    std::stable_sort (toRender.begin(), toRender.end(), [&] (size_t a, size_t b)
                      {
                          return deliveredRate (settings[a], pass.input) < deliveredRate (settings[b], pass.input);
                      });
    Converted converted;
    for (size_t part = 0; part < toRender.size(); ++part)
    {
        const auto i = toRender[part];
        if (auto converts = checkRate (jobs[i], settings[i], pass.input); converts.failed())
            outcomes[i] = failedOutcome (converts);
        else
            outcomes[i] = deliverFromPass (jobs[i], settings[i], pass, converted, partOf (progress, static_cast<int> (part) + 1, numParts), stop);
    }
    return allDone();
}
} // namespace KorvanellRender
