#include "RenderPass.h"

#include "BackgroundOutput.h"
#include "DemoSignal.h"
#include "Driving.h"
#include "OutputFile.h"
#include "Provenance.h"
#include "SoundFile.h"
#include "Parameters.h"
#include "WordLength.h"

#include <filesystem>

namespace KorvanellRender
{
juce::String hertz (double rate)
{
    return juce::String::formatted ("%.10g Hz", rate);
}

juce::Result openInput (const Job& job, Input& input, const std::atomic<bool>* stop)
{
    const auto& file = job.input;
    if (file == juce::File())
    {
        auto demo = makeDemoSignal();
        input.numChannels = demo.getNumChannels();
        input.sampleRate = demoSampleRate;
        input.source = std::make_unique<juce::MemoryAudioSource> (demo, true);
        return juce::Result::ok();
    }

    if (auto opened = openAudioFile (file, input.reader, input.warnings, stop); opened.failed())
        return stop != nullptr && stop->load() ? interrupted (job) : opened;

    input.numChannels = static_cast<int> (input.reader->numChannels);
    input.sampleRate = input.reader->sampleRate;
    input.source = std::make_unique<juce::AudioFormatReaderSource> (input.reader.get(), false);

    const auto cannotRender = "cannot render " + quoted (file) + ": ";

    if (const auto why = whyCannotTake (input.numChannels); why.isNotEmpty())
        return juce::Result::fail (cannotRender + why);

    // Written so that a rate that is not a number fails too.
    if (! (input.sampleRate >= minimumSampleRate && input.sampleRate <= maximumSampleRate))
        return juce::Result::fail (cannotRender + "it runs at " + hertz (input.sampleRate) + ", and Korvanell takes "
                                   + juce::String (minimumSampleRate) + " to " + hertz (maximumSampleRate));

    // Its output would be the processor's tail alone: dither, where a file was expected.
    if (input.source->getTotalLength() <= 0)
        return juce::Result::fail (cannotRender + "it holds no samples");

    input.tags = static_cast<SoundFileReader&> (*input.reader).tags;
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

juce::Result interrupted (const Job& job)
{
    return juce::Result::fail ("interrupted; " + quoted (job.output) + " was not written");
}

juce::Result openWriter (const Job& job,
                         const RenderSettings& settings,
                         const Input& input,
                         const juce::String& provenance,
                         const juce::File& file,
                         juce::Result& written,
                         std::unique_ptr<juce::AudioFormatWriter>& writer,
                         SoundFileWriter*& soundFile)
{
    // Cue points, loops and chunks such as iXML go only to a file of the input's own format;
    // the tags, to any.
    const auto tags = tagsFor (job.format, input.tags, provenance);
    const auto* source = dynamic_cast<const SoundFileReader*> (input.reader.get());

    // What the render writes, with room for the processor's tail, decides an AIFF's refusal and a WAV's RF64.
    const auto numFrames = input.source->getTotalLength() + static_cast<juce::int64> (input.sampleRate);
    if (const auto why = whyCannotWrite (job.format, settings.sampleFormat, input.numChannels, numFrames); why.isNotEmpty())
        return cannotWrite (job, why);

    // A file that would not open, or a disk too full for its headers, fails here.
    writer = createWriter (std::make_unique<OutputFile> (file, written),
                           job.format,
                           settings.sampleFormat,
                           input.sampleRate,
                           input.numChannels,
                           numFrames,
                           tags,
                           source != nullptr ? &source->carried : nullptr);
    if (written.failed())
        return cannotWrite (job, reasonFor (written));

    if (writer == nullptr)
        return cannotWrite (job, nameOf (job.format) + " cannot hold " + juce::String (input.numChannels) + " channels at " + hertz (input.sampleRate)
                                     + " in " + nameOf (settings.sampleFormat) + " bits");
    soundFile = static_cast<SoundFileWriter*> (writer.get());

    // Integer words are rounded here, not by JUCE's writers, which truncate.
    if (! writer->isFloatingPoint())
    {
        const auto seed = settings.seed.has_value() ? static_cast<juce::uint64> (*settings.seed)
                                                    : static_cast<juce::uint64> (juce::Random::getSystemRandom().nextInt64());
        writer = std::make_unique<WordLengthWriter> (std::move (writer), settings.dither, seed);
    }

    return juce::Result::ok();
}

juce::Result closeWriter (const Job& job,
                          std::unique_ptr<juce::AudioFormatWriter>& writer,
                          const juce::Result& written,
                          const juce::File& file,
                          const SoundFileWriter& soundFile,
                          const juce::String& inputHash)
{
    const auto outputHash = soundFile.audioHash();
    writer.reset();
    if (written.failed())
        return cannotWrite (job, reasonFor (written));
    if (const auto completed = completeProvenance (file, inputHash, outputHash); completed.failed())
        return cannotWrite (job, completed.getErrorMessage());
    return juce::Result::ok();
}

juce::Result cannotWrite (const Job& job, const juce::String& reason)
{
    return juce::Result::fail ("cannot write " + quoted (job.output) + ": " + reason);
}

juce::String reasonFor (const juce::Result& status)
{
    return status.getErrorMessage().toLowerCase();
}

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
    if ((pass.inputMeter != nullptr && ! pass.inputMeter->prepare (input.numChannels, input.sampleRate, settings.dualMono))
        || ! pass.outputMeter->prepare (input.numChannels, input.sampleRate, settings.dualMono))
        return juce::Result::fail ("cannot measure " + quoted (job.input) + ": libebur128 could not be set up for it");

    juce::AudioBuffer<float> buffer (input.numChannels, blockSize);
    juce::MidiBuffer midi;
    AudioHash inputHash;
    BackgroundOutput output (pass.inputMeter, *pass.outputMeter, pass.writer, input.numChannels, blockSize);

    // A writer fails when its file does, or on its own, as AIFF's does at 4 GiB.
    auto writeFailed = [&]
    { return cannotWrite (job, pass.written != nullptr && pass.written->failed() ? reasonFor (*pass.written) : "the " + nameOf (job.format) + " writer failed"); };

    for (juce::int64 position = 0; position < totalLength; position += blockSize)
    {
        if (stop != nullptr && stop->load())
            return interrupted (job);

        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), totalLength - position));
        buffer.setSize (input.numChannels, numSamples, false, false, true);

        // Past its end the source gives silence, which is not measured.
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
        const auto inputSamples = juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), inputLength - position);
        inputHash.add (buffer.getArrayOfReadPointers(), input.numChannels, 0, static_cast<int> (inputSamples));
        if (! output.addInput (buffer, pass.inputMeter != nullptr ? static_cast<int> (inputSamples) : 0))
            return writeFailed();

        processor->processBlock (buffer, midi);

        const auto skip = static_cast<int> (juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), delay - position));
        output.addOutput (buffer, skip, numSamples - skip);

        if (pass.progress)
            pass.progress (static_cast<double> (position + numSamples) / static_cast<double> (totalLength));
    }

    // The processor lets no NaN or infinity out: it takes each as silence, that sample alone.
    if (const auto silenced = processor->getSilencedSamples(); silenced > 0)
        input.warnings.add (quoted (job.input) + ": " + juce::String (silenced)
                            + (silenced == 1 ? " sample was not a finite number" : " samples were not finite numbers")
                            + " (NaN or infinity) and became silence");

    input.audioHash = inputHash.text();
    return output.finish() ? juce::Result::ok() : writeFailed();
}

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

    // A loudness target chooses the output gain itself; its ceiling is what keeps the peaks down.
    const auto lowerBy = std::ceil (levels.samplePeakDb / ParameterRanges::gain.step) * ParameterRanges::gain.step;
    const auto remedy = juce::String (job.format == FileFormat::wav ? "write --bits 32f" : "write a .wav file with --bits 32f")
                        + (settings.matchLoudness || settings.loudness.has_value() ? juce::String (" or give a --true-peak-max, e.g. -1")
                                                                                  : " or lower --output-gain by " + juce::String (lowerBy, 1) + " dB");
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
} // namespace KorvanellRender
