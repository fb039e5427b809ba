#include "chain/Pass.h"

#include "Driving.h"
#include "Parameters.h"
#include "chain/BackgroundOutput.h"
#include "chain/Provenance.h"
#include "files/Spool.h"
#include "job/Messages.h"
#include "loudness/Targets.h"
#include "rate/RateConverter.h"

namespace KorvanellRender
{
std::unique_ptr<KorvanellAudioProcessor> makeProcessor (const RenderSettings& settings, const Input& input)
{
    auto processor = std::make_unique<KorvanellAudioProcessor>();
    processor->setNonRealtime (true);

    if (settings.drive.has_value())
        Driving::setParameter (*processor, ParameterIDs::drive, *settings.drive);
    if (settings.inputGain.has_value())
        Driving::setParameter (*processor, ParameterIDs::inputGain, *settings.inputGain);
    // The output gain is the renderer's to apply, at the delivered rate (see applyOutputGain).
    Driving::setParameter (*processor, ParameterIDs::outputGain, 0.0f);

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

void applyOutputGain (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, float factor)
{
    // The processor's own multiplication, the last step of its chain: the same float product, sample for sample.
    if (factor != 1.0f)
        buffer.applyGain (startSample, numSamples, factor);
}

namespace
{
/**
    The processor's output on its way to the delivered rate, and then through the output
    gain. At the input's own rate it passes straight on. At another, the converter's
    delay is dropped from the start, and its output ends where the delivered file does:
    the processed frames' length at the new rate, rounded up, so that the file lines up
    with the input and holds the tail.
*/
class Conversion
{
public:
    Conversion (int numChannels, double inputRate, double outputRate, int blockSize, float outputGainDb)
        : from (static_cast<juce::int64> (inputRate)), to (static_cast<juce::int64> (outputRate)), gain (outputGainFactor (outputGainDb))
    {
        if (inputRate == outputRate)
            return;
        converter.emplace();
        converter->prepare (numChannels, inputRate, outputRate);
        toDrop = converter->getLatency();
        converted.setSize (numChannels, converter->maximumOutputFor (blockSize));
        in.resize (static_cast<size_t> (numChannels));
        out.resize (static_cast<size_t> (numChannels));
    }

    /** The most frames one block of the processor's output becomes. */
    int maximumOutputFor (int numFrames) const { return converter.has_value() ? converter->maximumOutputFor (numFrames) : numFrames; }

    /** The zero frames to feed after the processed stream, which flush the converter. */
    int flushFrames() const { return converter.has_value() ? converter->inputFramesToFlush() : 0; }

    /** The delivered file's length for this many processed frames. */
    juce::int64 lengthFor (juce::int64 processedFrames) const { return (processedFrames * to + from - 1) / from; }

    /** Converts a stretch of the buffer, which it may change, and hands on what is due at the output gain, up to the delivered length; one block of the output's. */
    void add (juce::AudioBuffer<float>& buffer, int startSample, int numFrames, juce::int64 deliveredLength, BackgroundOutput& output)
    {
        if (! converter.has_value())
        {
            applyOutputGain (buffer, startSample, numFrames, gain);
            output.addOutput (buffer, startSample, numFrames);
            return;
        }

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            // A block the processor's delay takes whole leaves nothing to convert, from one past its end.
            in[static_cast<size_t> (channel)] = buffer.getReadPointer (channel) + startSample;
            out[static_cast<size_t> (channel)] = converted.getWritePointer (channel);
        }
        const auto made = converter->process (in.data(), numFrames, out.data());
        const auto dropped = juce::jmin (made, toDrop);
        toDrop -= dropped;
        const auto kept = static_cast<int> (juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (made - dropped), deliveredLength - delivered));
        applyOutputGain (converted, dropped, kept, gain);
        output.addOutput (converted, dropped, kept);
        delivered += kept;
    }

private:
    const juce::int64 from, to;
    const float gain;
    std::optional<RateConverter> converter;
    juce::AudioBuffer<float> converted;
    std::vector<const float*> in;
    std::vector<float*> out;
    int toDrop = 0;
    juce::int64 delivered = 0;
};

/** Feeds the converter the silence that flushes it, after the processed stream; false when a write failed. */
bool flush (Conversion& conversion, BackgroundOutput& output, juce::AudioBuffer<float>& buffer, juce::int64 deliveredLength)
{
    const auto blockSize = buffer.getNumSamples();
    buffer.clear();
    for (int flushed = 0; flushed < conversion.flushFrames(); flushed += blockSize)
    {
        if (! output.addInput (buffer, 0))
            return false;
        conversion.add (buffer, 0, juce::jmin (blockSize, conversion.flushFrames() - flushed), deliveredLength, output);
    }
    return true;
}

/** The message for a failed write: the file's own reason, or the writer's, which fails on its own too, as AIFF's does at 4 GiB. */
juce::Result writeFailure (const Job& job, const Pass& pass)
{
    return cannotWrite (job, pass.written != nullptr && pass.written->failed() ? reasonFor (*pass.written) : "the " + nameOf (job.format) + " writer failed");
}

/** Prepares the pass's meters, the input's at its own rate and the output's at the delivered rate; the failure names `what` is measured. */
juce::Result prepareMeters (const Pass& pass, const juce::File& what, int numChannels, double inputRate, double outputRate, bool dualMono)
{
    // libebur128 takes every rate and channel count the input was checked for, memory allowing.
    if ((pass.inputMeter != nullptr && ! pass.inputMeter->prepare (numChannels, inputRate, dualMono))
        || (pass.outputMeter != nullptr && ! pass.outputMeter->prepare (numChannels, outputRate, dualMono)))
        return juce::Result::fail ("cannot measure " + quoted (what) + ": libebur128 could not be set up for it");
    return juce::Result::ok();
}

/**
    Converts, gains and hands on what is left once the processed stream has ended (the
    converter's flush), waits until all of it is measured and written, and tells the
    pass how many written samples lay beyond full scale.
*/
juce::Result finishOutput (const Job& job, Conversion& conversion, BackgroundOutput& output, juce::AudioBuffer<float>& buffer, juce::int64 deliveredLength, const Pass& pass)
{
    if (! flush (conversion, output, buffer, deliveredLength) || ! output.finish())
        return writeFailure (job, pass);
    if (pass.overs != nullptr)
        *pass.overs = output.overs();
    return juce::Result::ok();
}

/**
    The blocks of one pass: the input, followed by silence long enough to flush the delay
    and the tail, read, hashed and measured, through the processor, and converted and
    handed on from `delay` samples into what it produces.
*/
juce::Result processBlocks (const Job& job,
                            Input& input,
                            KorvanellAudioProcessor& processor,
                            juce::int64 delay,
                            juce::int64 tail,
                            Conversion& conversion,
                            BackgroundOutput& output,
                            const Pass& pass,
                            AudioHash& inputHash,
                            const std::atomic<bool>* stop)
{
    const auto blockSize = processor.getBlockSize();
    // A FLAC stream's length is its header's claim until a read finds where it really ends.
    const auto end = [&]
    {
        return delay + input.source->getTotalLength() + tail;
    };
    juce::AudioBuffer<float> buffer (input.numChannels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < end(); position += blockSize)
    {
        if (stop != nullptr && stop->load())
            return interrupted (job);

        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), end() - position));
        buffer.setSize (input.numChannels, numSamples, false, false, true);

        // Past its end the source gives silence, which is not measured; a read cut short ends the pass.
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
        if (auto read = checkRead (input.reader.get()); read.failed())
            return read;
        const auto inputSamples = juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), input.source->getTotalLength() - position);
        inputHash.add (buffer.getArrayOfReadPointers(), input.numChannels, 0, static_cast<int> (inputSamples));
        if (! output.addInput (buffer, pass.inputMeter != nullptr ? static_cast<int> (inputSamples) : 0))
            return writeFailure (job, pass);

        processor.processBlock (buffer, midi);

        // A block that found the input's real end, short of its header's claim, is kept only to the new end.
        const auto kept = static_cast<int> (juce::jmin (static_cast<juce::int64> (numSamples), end() - position));
        const auto skip = static_cast<int> (juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (kept), delay - position));
        conversion.add (buffer, skip, kept - skip, conversion.lengthFor (end() - delay), output);

        if (pass.progress)
            pass.progress (static_cast<double> (position + numSamples) / static_cast<double> (end()));
    }
    return juce::Result::ok();
}

/** Tells the user of the samples the processor took as silence: it lets no NaN or infinity out, each becoming silence, that sample alone. */
void warnOfSilenced (const Job& job, Input& input, const KorvanellAudioProcessor& processor)
{
    if (const auto silenced = processor.getSilencedSamples(); silenced > 0)
        input.warnings.add (quoted (job.input) + ": " + juce::String (silenced)
                            + (silenced == 1 ? " sample was not a finite number" : " samples were not finite numbers")
                            + " (NaN or infinity) and became silence");
}
} // namespace

/**
    The render loop, the one path every render takes: the whole input through a fresh
    processor, the output starting `delay` samples into what the processor produces,
    and the input followed by silence long enough to flush both the delay and the tail.
    At another delivery rate, a converter takes the processor's output on the way. The
    level meters and the writer run beside it on a thread of their own. Stops at
    the first failed write, or once `stop` is set, with the message for the user.
*/
juce::Result runPass (const Job& job, Input& input, const RenderSettings& settings, int delay, const Pass& pass, const std::atomic<bool>* stop)
{
    const auto processor = makeProcessor (settings, input);
    const auto blockSize = processor->getBlockSize();
    const auto tail = static_cast<juce::int64> (std::ceil (processor->getTailLengthSeconds() * input.sampleRate));

    const auto rate = deliveredRate (settings, input);
    input.source->setNextReadPosition (0);
    if (auto prepared = prepareMeters (pass, job.input, input.numChannels, input.sampleRate, rate, settings.dualMono); prepared.failed())
        return prepared;

    AudioHash inputHash;
    Conversion conversion (input.numChannels, input.sampleRate, rate, blockSize, pass.outputGainDb);
    BackgroundOutput output (pass.inputMeter, pass.outputMeter, pass.writer, input.numChannels, blockSize, conversion.maximumOutputFor (blockSize));
    if (auto processed = processBlocks (job, input, *processor, delay, tail, conversion, output, pass, inputHash, stop); processed.failed())
        return processed;

    if (auto read = finishReading (input.reader.get(), input.warnings); read.failed())
        return stop != nullptr && stop->load() ? interrupted (job) : read;
    if (auto held = checkHeld (job, input); held.failed())
        return held;

    juce::AudioBuffer<float> buffer (input.numChannels, blockSize);
    if (auto finished = finishOutput (job, conversion, output, buffer, conversion.lengthFor (input.source->getTotalLength() + tail), pass); finished.failed())
        return finished;

    warnOfSilenced (job, input, *processor);
    input.audioHash = inputHash.text();
    return juce::Result::ok();
}

juce::Result runDelivery (const Job& job, Spool& spool, const RenderSettings& settings, const Pass& pass, const std::atomic<bool>* stop)
{
    const auto numChannels = static_cast<int> (spool.getNumChannels());
    const auto spoolRate = spool.getSampleRate();
    const auto rate = settings.rate.has_value() ? static_cast<double> (*settings.rate) : spoolRate;
    if (auto prepared = prepareMeters (pass, job.output, numChannels, spoolRate, rate, settings.dualMono); prepared.failed())
        return prepared;

    // The output does not depend on where blocks end, so they are as long as the spool reads well.
    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    Conversion conversion (numChannels, spoolRate, rate, blockSize, pass.outputGainDb);
    const auto length = spool.getLength();
    const auto deliveredLength = conversion.lengthFor (length);
    BackgroundOutput output (pass.inputMeter, pass.outputMeter, pass.writer, numChannels, blockSize, conversion.maximumOutputFor (blockSize));

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        if (stop != nullptr && stop->load())
            return interrupted (job);

        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), length - position));
        if (! spool.read (buffer, position, numSamples))
            return cannotSpool (job, spool);

        if (! output.addInput (buffer, 0))
            return writeFailure (job, pass);
        conversion.add (buffer, 0, numSamples, deliveredLength, output);

        if (pass.progress)
            pass.progress (static_cast<double> (position + numSamples) / static_cast<double> (length));
    }

    return finishOutput (job, conversion, output, buffer, deliveredLength, pass);
}

juce::Result cannotSpool (const Job& job, const Spool& spool)
{
    return juce::Result::fail ("cannot render " + quoted (job.input) + ": " + spool.getStatus().getErrorMessage());
}
} // namespace KorvanellRender
