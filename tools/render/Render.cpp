#include "Render.h"

#include "BackgroundOutput.h"
#include "DemoSignal.h"
#include "Driving.h"
#include "OutputFile.h"
#include "Parameters.h"

#include <filesystem>

namespace KorvanellRender
{
namespace
{
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

/** A rate as people write it, whole or not, however large: 48000 Hz, 4000000 Hz, 44100.5 Hz. */
juce::String hertz (double rate)
{
    return juce::String::formatted ("%.10g Hz", rate);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

/** Where the samples come from: a file's reader, kept for its metadata, or the demo. */
struct Input
{
    std::unique_ptr<juce::AudioFormatReader> reader; // none for the demo
    std::unique_ptr<juce::PositionableAudioSource> source;
    int numChannels = 0;
    double sampleRate = 0.0;
};

juce::Result openInput (const juce::File& file, Input& input)
{
    if (file == juce::File())
    {
        auto demo = makeDemoSignal();
        input.numChannels = demo.getNumChannels();
        input.sampleRate = demoSampleRate;
        input.source = std::make_unique<juce::MemoryAudioSource> (demo, true);
        return juce::Result::ok();
    }

    if (auto opened = openAudioFile (file, input.reader); opened.failed())
        return opened;

    input.numChannels = static_cast<int> (input.reader->numChannels);
    input.sampleRate = input.reader->sampleRate;
    input.source = std::make_unique<juce::AudioFormatReaderSource> (input.reader.get(), false);

    const auto cannotRender = "cannot render " + quoted (file) + ": ";

    if (input.numChannels < 1 || input.numChannels > 2)
        return juce::Result::fail (cannotRender + "it has " + juce::String (input.numChannels) + " channels, and Korvanell takes mono or stereo");

    // Written so that a rate that is not a number fails too.
    if (! (input.sampleRate >= minimumSampleRate && input.sampleRate <= maximumSampleRate))
        return juce::Result::fail (cannotRender + "it runs at " + hertz (input.sampleRate) + ", and Korvanell takes "
                                   + juce::String (minimumSampleRate) + " to " + hertz (maximumSampleRate));

    // Its output would be the processor's tail alone: dither, where a file was expected.
    if (input.source->getTotalLength() <= 0)
        return juce::Result::fail (cannotRender + "it holds no samples");

    return juce::Result::ok();
}

juce::Result checkOutput (const Job& job, bool overwrite)
{
    const auto& output = job.output;

    if (isSameFile (job.input, output))
        return juce::Result::fail (quoted (output) + " is the input file; choose another output with -o");

    if (output.isDirectory())
        return juce::Result::fail ("cannot write " + quoted (output) + ": it is a directory");

    if (output.exists() && ! overwrite)
        return juce::Result::fail (quoted (output) + " already exists; use --overwrite to replace it");

    if (! output.getParentDirectory().isDirectory())
        return juce::Result::fail ("cannot write " + quoted (output) + ": no such directory");

    return juce::Result::ok();
}

/** A processor set up for the render, as a host sets one up: parameters, layout, rate and block size. */
std::unique_ptr<KorvanellAudioProcessor> makeProcessor (const RenderSettings& settings, const Input& input, float outputGainDb)
{
    auto processor = std::make_unique<KorvanellAudioProcessor>();
    processor->setNonRealtime (true);

    if (settings.drive.has_value())
        Driving::setParameter (*processor, ParameterIDs::drive, *settings.drive);
    if (settings.inputGain.has_value())
        Driving::setParameter (*processor, ParameterIDs::inputGain, *settings.inputGain);
    Driving::setParameter (*processor, ParameterIDs::outputGain, outputGainDb);

    // Sizes are checked when parsing; this keeps a caller who skipped that from looping forever.
    Driving::prepare (*processor, input.numChannels, input.sampleRate, juce::jlimit (1, maximumBlockSize, settings.blockSize));

    if (settings.seed.has_value())
        processor->seedDither (*settings.seed);

    return processor;
}

/**
    How many samples the processor delays a transient. Its reported latency is the
    oversampler's group delay at DC, in whole samples, but the half-band filters are
    not linear-phase and an impulse comes out peaking later than that. The output is
    lined up on that peak, so it is measured: an impulse through a processor like the
    one rendering, left at its default settings, where it is linear.
*/
int measureDelay (int numChannels, double sampleRate)
{
    constexpr int blockSize = 64;

    KorvanellAudioProcessor probe;
    Driving::prepare (probe, numChannels, sampleRate, blockSize);

    // The peak of a filter's impulse response sits well within twice its group delay.
    juce::AudioBuffer<float> response (numChannels, 2 * probe.getLatencySamples() + blockSize);
    response.clear();
    response.setSample (0, 0, 0.5f);
    Driving::processInBlocks (probe, response, blockSize);

    const auto* samples = response.getReadPointer (0);
    const auto* peak = std::max_element (samples,
                                         samples + response.getNumSamples(),
                                         [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return static_cast<int> (peak - samples);
}

juce::Result cannotWrite (const Job& job, const juce::String& reason)
{
    return juce::Result::fail ("cannot write " + quoted (job.output) + ": " + reason);
}

/** The system's reason, as the rest of a message reads. */
juce::String reasonFor (const juce::Result& status)
{
    return status.getErrorMessage().toLowerCase();
}

/** Where one pass through the processor takes its input and sends its output. */
struct Pass
{
    float outputGainDb = 0.0f;
    LevelMeter* inputMeter = nullptr;        // none when the input is measured already
    LevelMeter* outputMeter = nullptr;
    juce::AudioFormatWriter* writer = nullptr; // none when nothing is written
    const juce::Result* written = nullptr;     // the writer's file's first failure
    std::function<void (double)> progress;
};

/**
    The render loop, the one path every render takes: the whole input through a fresh
    processor, the output starting `delay` samples into what the processor produces,
    and the input followed by silence long enough to flush both the delay and the tail.
    The level meters and the writer run beside it on a thread of their own. Stops at
    the first failed write, or once `stop` is set, with the message for the user.
*/
juce::Result runPass (const Job& job, Input& input, const RenderSettings& settings, int delay, const Pass& pass, const std::atomic<bool>* stop)
{
    const auto processor = makeProcessor (settings, input, pass.outputGainDb);
    const auto blockSize = processor->getBlockSize();
    const auto inputLength = input.source->getTotalLength();
    const auto tail = static_cast<juce::int64> (std::ceil (processor->getTailLengthSeconds() * input.sampleRate));
    const auto totalLength = delay + inputLength + tail;

    // libebur128 takes every rate and channel count the input was checked for, memory allowing.
    input.source->setNextReadPosition (0);
    if ((pass.inputMeter != nullptr && ! pass.inputMeter->prepare (input.numChannels, input.sampleRate))
        || ! pass.outputMeter->prepare (input.numChannels, input.sampleRate))
        return juce::Result::fail ("cannot measure " + quoted (job.input) + ": libebur128 could not be set up for it");

    juce::AudioBuffer<float> buffer (input.numChannels, blockSize);
    juce::MidiBuffer midi;
    BackgroundOutput output (pass.inputMeter, *pass.outputMeter, pass.writer, input.numChannels, blockSize);

    // A writer fails when its file does, or on its own, as AIFF's does at 4 GiB.
    auto writeFailed = [&]
    { return cannotWrite (job, pass.written != nullptr && pass.written->failed() ? reasonFor (*pass.written) : "the " + nameOf (job.format) + " writer failed"); };

    for (juce::int64 position = 0; position < totalLength; position += blockSize)
    {
        if (stop != nullptr && stop->load())
            return juce::Result::fail ("interrupted; " + quoted (job.output) + " was not written");

        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), totalLength - position));
        buffer.setSize (input.numChannels, numSamples, false, false, true);

        // Past its end the source gives silence, which is not measured.
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
        const auto inputSamples = juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), inputLength - position);
        if (! output.addInput (buffer, pass.inputMeter != nullptr ? static_cast<int> (inputSamples) : 0))
            return writeFailed();

        processor->processBlock (buffer, midi);

        const auto skip = static_cast<int> (juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), delay - position));
        output.addOutput (buffer, skip, numSamples - skip);

        if (pass.progress)
            pass.progress (static_cast<double> (position + numSamples) / static_cast<double> (totalLength));
    }

    return output.finish() ? juce::Result::ok() : writeFailed();
}

/** The output gain, on the parameter's steps, that brings the output to the input's integrated loudness. */
juce::Result matchLoudness (const Levels& input, const Levels& atUnity, const Job& job, float& gainDb)
{
    const auto& range = ParameterRanges::gain;

    if (! std::isfinite (input.integratedLufs) || ! std::isfinite (atUnity.integratedLufs))
        return juce::Result::fail ("cannot match the loudness of " + quoted (job.input)
                                   + ": it is silent or shorter than the 0.4 s loudness is measured over");

    const auto difference = input.integratedLufs - atUnity.integratedLufs;
    gainDb = static_cast<float> (juce::roundToInt (difference / range.step)) * range.step;

    if (gainDb < range.start || gainDb > range.end)
        return juce::Result::fail ("cannot match the loudness of " + quoted (job.input) + ": it needs an output gain of "
                                   + ParameterText::fromGain (gainDb, 0) + ", beyond " + ParameterText::fromGain (range.start, 0)
                                   + " to " + ParameterText::fromGain (range.end, 0));

    return juce::Result::ok();
}

/** The lines that tell the user about samples beyond full scale; with --no-clip, a clipped render's error. */
void reportOvers (const Job& job, const RenderSettings& settings, RenderOutcome& outcome)
{
    const auto& levels = outcome.output;
    if (levels.overs == 0)
        return;

    const auto peak = "+" + formatDecibels (levels.samplePeakDb) + " dBFS";

    if (settings.sampleFormat == SampleFormat::float32)
    {
        outcome.warnings.add (quoted (job.output) + ": " + juce::String (levels.overs) + " samples lie beyond full scale (peak "
                              + peak + "), kept as they are in the float file");
        return;
    }

    const auto lowerBy = std::ceil (levels.samplePeakDb / ParameterRanges::gain.step) * ParameterRanges::gain.step;
    const auto remedy = juce::String (job.format == FileFormat::wav ? "write --bits 32f" : "write a .wav file with --bits 32f")
                        + " or lower --output-gain by " + juce::String (lowerBy, 1) + " dB";
    const auto clipped = juce::String (levels.overs) + " samples clipped at full scale; they would have peaked at " + peak + ": "
                         + remedy;

    if (settings.noClip)
    {
        outcome.exitCode = renderFailed;
        outcome.error = "refused to write " + quoted (job.output) + " (--no-clip): " + clipped;
    }
    else
    {
        outcome.warnings.add (quoted (job.output) + ": " + clipped);
    }
}
} // namespace

RenderOutcome render (const Job& job, const RenderSettings& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    RenderOutcome outcome;
    auto fail = [&outcome] (const juce::Result& result, ExitCode code = renderFailed)
    {
        outcome.exitCode = code;
        outcome.error = result.getErrorMessage();
        return outcome;
    };

    Input input;
    if (auto opened = openInput (job.input, input); opened.failed())
        return fail (opened);

    if (auto outputChecked = checkOutput (job, settings.overwrite); outputChecked.failed())
        return fail (outputChecked);

    const auto delay = measureDelay (input.numChannels, input.sampleRate);
    LevelMeter inputMeter, outputMeter;
    Pass pass { settings.outputGain.value_or (0.0f), &inputMeter, &outputMeter, nullptr, nullptr, {} };

    // Matching loudness takes a first pass at unity gain, measuring without writing.
    const auto passes = settings.matchLoudness ? 2 : 1;
    auto passProgress = [&progress, passes] (int index)
    {
        return progress ? [&progress, passes, index] (double fraction) { progress ((index + fraction) / passes); } : std::function<void (double)>();
    };

    if (settings.matchLoudness)
    {
        pass.progress = passProgress (0);
        if (auto measured = runPass (job, input, settings, delay, pass, stop); measured.failed())
            return fail (measured);

        if (auto matched = matchLoudness (inputMeter.getLevels(), outputMeter.getLevels(), job, pass.outputGainDb); matched.failed())
            return fail (matched, badArguments);

        outcome.gainMatched = true;
        pass.inputMeter = nullptr;
    }

    // The writer owns the file and finishes it only as it is destroyed, so the file
    // keeps its outcome here, where it can be read once the writer is gone. A file that
    // would not open, or a disk too full for the FLAC stream's start, fails here.
    juce::TemporaryFile temporary (job.output, juce::TemporaryFile::useHiddenFile);
    auto written = juce::Result::ok();
    auto writer = createWriter (std::make_unique<OutputFile> (temporary.getFile(), written),
                                job.format,
                                settings.sampleFormat,
                                input.sampleRate,
                                input.numChannels,
                                input.reader.get());
    if (written.failed())
        return fail (cannotWrite (job, reasonFor (written)));

    if (writer == nullptr)
        return fail (cannotWrite (job, nameOf (job.format) + " cannot hold " + juce::String (input.numChannels) + " channels at "
                                           + hertz (input.sampleRate) + " in " + nameOf (settings.sampleFormat) + " bits"));

    pass.writer = writer.get();
    pass.written = &written;
    pass.progress = passProgress (passes - 1);
    if (auto rendered = runPass (job, input, settings, delay, pass, stop); rendered.failed())
        return fail (rendered);

    outcome.input = inputMeter.getLevels();
    outcome.output = outputMeter.getLevels();
    outcome.outputGainDb = pass.outputGainDb;

    reportOvers (job, settings, outcome);
    if (outcome.exitCode != success)
        return outcome;

    // Its last samples, the AIFF header and the FLAC stream information go out now.
    writer.reset();
    if (written.failed())
        return fail (cannotWrite (job, reasonFor (written)));

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail (cannotWrite (job, "could not move the finished file into place"));

    return outcome;
}
} // namespace KorvanellRender
