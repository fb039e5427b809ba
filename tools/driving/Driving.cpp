/*
 * Runs the processor offline and makes and measures the signals that go through it. prepare has to
 * succeed before processInBlocks, which overwrites the buffer it is given with the processor's
 * output. The processor holds all the state between calls, while the functions here keep none.
 * sine and decayingBursts each return a new buffer, and rms reduces one channel to a level.
 */
#include "Driving.h"

namespace Driving
{
void setParameter (KorvanellAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float getParameter (KorvanellAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

bool prepare (KorvanellAudioProcessor& processor, int numChannels, double sampleRate, int blockSize)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    if (! processor.setBusesLayout (layoutOf (set, set)))
        return false;

    // prepareToPlay does not store these values in the base class, so getSampleRate() and
    // getBlockSize() would be out of date without this call.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

void processInBlocks (KorvanellAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // Refers to the caller's memory from start onwards, so the processor works in place. With
        // 1000 samples and a block size of 512, the lengths are 512 and 488.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));
    return buffer;
}

juce::AudioBuffer<float> decayingBursts()
{
    constexpr int burst = 4800, decay = 63000, quietBurst = 4800, silence = 4800;
    juce::AudioBuffer<float> buffer (2, burst + decay + quietBurst + silence);
    // New AudioBuffer memory is not zeroed, and nothing below writes the last 4800 samples.
    buffer.clear();
    juce::Random random (20261214);

    // Both bursts draw on one generator, left before right at each sample, so swapping the loops
    // or the calls would change the signal.
    auto noise = [&] (int start, int length, float level)
    {
        for (int i = start; i < start + length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
    };

    noise (0, burst, 0.9f);

    // The tone turns by 2 pi 997 / 48000 and shrinks by exp (-1 / 600) each sample, as a
    // complex number: no sin, cos or exp at run time, whose last bits differ between libms.
    constexpr double turnCos = 0x1.fba55e88cd0aep-1, turnSin = 0x1.0a852f5a7d64cp-3, shrink = 0x1.ff25ba862fa47p-1;
    // The 63000 samples are 105 time constants, which takes 0.9 down to about 2e-46. That is zero
    // as a float, while the doubles stay in their normal range.
    double re = 0.0, im = 0.9;
    for (int i = burst; i < burst + decay; ++i)
    {
        buffer.setSample (0, i, static_cast<float> (re));
        buffer.setSample (1, i, static_cast<float> (im));
        // Both products need the old re and im, so neither is overwritten until both are done.
        const auto turnedRe = re * turnCos - im * turnSin;
        const auto turnedIm = re * turnSin + im * turnCos;
        re = turnedRe * shrink;
        im = turnedIm * shrink;
    }

    noise (burst + decay, quietBurst, 0.25f);
    return buffer;
}

double rms (const float* samples, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];
    return std::sqrt (sum / numSamples);
}
} // namespace Driving
