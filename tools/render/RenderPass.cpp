#include "RenderPass.h"

#include "BackgroundOutput.h"
#include "Driving.h"
#include "Parameters.h"
#include "Provenance.h"

namespace KorvanellRender
{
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
                                         [] (float a, float b)
                                         {
                                             return std::abs (a) < std::abs (b);
                                         });
    return static_cast<int> (peak - samples);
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
    const auto tail = static_cast<juce::int64> (std::ceil (processor->getTailLengthSeconds() * input.sampleRate));
    // A FLAC stream's length is its header's claim until a read finds where it really ends.
    const auto inputLength = [&input]
    {
        return input.source->getTotalLength();
    };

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
    {
        return cannotWrite (job, pass.written != nullptr && pass.written->failed() ? reasonFor (*pass.written) : "the " + nameOf (job.format) + " writer failed");
    };

    for (juce::int64 position = 0; position < delay + inputLength() + tail; position += blockSize)
    {
        if (stop != nullptr && stop->load())
            return interrupted (job);

        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), delay + inputLength() + tail - position));
        buffer.setSize (input.numChannels, numSamples, false, false, true);

        // Past its end the source gives silence, which is not measured.
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
        const auto inputSamples = juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), inputLength() - position);
        inputHash.add (buffer.getArrayOfReadPointers(), input.numChannels, 0, static_cast<int> (inputSamples));
        if (! output.addInput (buffer, pass.inputMeter != nullptr ? static_cast<int> (inputSamples) : 0))
            return writeFailed();

        processor->processBlock (buffer, midi);

        // A block that found the input's real end, short of its header's claim, is kept only to the new end.
        const auto kept = static_cast<int> (juce::jmin (static_cast<juce::int64> (numSamples), delay + inputLength() + tail - position));
        const auto skip = static_cast<int> (juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (kept), delay - position));
        output.addOutput (buffer, skip, kept - skip);

        if (pass.progress)
            pass.progress (static_cast<double> (position + numSamples) / static_cast<double> (delay + inputLength() + tail));
    }

    if (auto read = finishReading (input.reader.get(), input.warnings); read.failed())
        return read;
    if (auto held = checkHeld (job, input); held.failed())
        return held;

    // The processor lets no NaN or infinity out: it takes each as silence, that sample alone.
    if (const auto silenced = processor->getSilencedSamples(); silenced > 0)
        input.warnings.add (quoted (job.input) + ": " + juce::String (silenced)
                            + (silenced == 1 ? " sample was not a finite number" : " samples were not finite numbers")
                            + " (NaN or infinity) and became silence");

    input.audioHash = inputHash.text();
    return output.finish() ? juce::Result::ok() : writeFailed();
}

} // namespace KorvanellRender
