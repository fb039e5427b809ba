#include "chain/BackgroundOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
using namespace KorvanellRender;

constexpr double sampleRate = 48000.0;

/** Noise whose level steps every half second, so loudness, range and peaks all depend on which frames are measured. */
juce::AudioBuffer<float> steppedNoise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> signal (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Integer division makes the steps: frame 30000 gives 1, a gain of 0.35, and frame 72000
        // gives 3 % 3 = 0, back to 0.05.
        const auto gain = 0.05f + 0.3f * static_cast<float> ((i / 24000) % 3);
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample (channel, i, gain * (2.0f * random.nextFloat() - 1.0f));
    }
    return signal;
}

// Compares with no tolerance, since cutting the signal into blocks must not change even a
// rounding.
void expectSameLevels (const Levels& measured, const Levels& expected)
{
    EXPECT_EQ (measured.integratedLufs, expected.integratedLufs);
    EXPECT_EQ (measured.rangeLu, expected.rangeLu);
    EXPECT_EQ (measured.truePeakDb, expected.truePeakDb);
    EXPECT_EQ (measured.samplePeakDb, expected.samplePeakDb);
    EXPECT_EQ (measured.overs, expected.overs);
}

/** Keeps what it is given, or fails every write once it has taken `capacity` frames, as a full disk does. */
class KeepingWriter final : public juce::AudioFormatWriter
{
public:
    explicit KeepingWriter (int capacityFrames = std::numeric_limits<int>::max())
        : AudioFormatWriter (nullptr, "test", 48000.0, 2, 32), capacity (capacityFrames)
    {
        // With this set, JUCE passes float samples through the int pointers, which is why write
        // casts them back.
        usesFloatingPointData = true;
    }

    bool write (const int** samples, int numSamples) override
    {
        // A block that does not fit is refused whole, so kept never grows past capacity.
        if (kept.getNumSamples() + numSamples > capacity)
            return false;

        const auto start = kept.getNumSamples();
        // The last argument keeps the frames already stored while the buffer grows.
        kept.setSize (2, start + numSamples, true);
        for (int channel = 0; channel < 2; ++channel)
            kept.copyFrom (channel, start, reinterpret_cast<const float*> (samples[channel]), numSamples);
        return true;
    }

    juce::AudioBuffer<float> kept { 2, 0 };
    const int capacity;
};

/** Whether two stretches hold the same samples, bit for bit. */
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int startInB, int numSamples)
{
    for (int channel = 0; channel < 2; ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel, startInB), sizeof (float) * static_cast<size_t> (numSamples)) != 0)
            return false;
    return true;
}

//==============================================================================
TEST (RenderMeters, OnTheirThreadMeasureAndWriteWhatTheLoopHandsOver)
{
    // As a render hands them over: the input until it ends, the output from the processor's delay on.
    constexpr int inputLength = 5 * 48000 + 123, delay = 77, totalLength = inputLength + 1000;
    const auto input = steppedNoise (totalLength, 1);
    const auto output = steppedNoise (totalLength, 2);

    struct Case
    {
        int blockSize;
        bool measuresInput;
    };

    // Blocks shorter than a slot, ones that do not divide it, and ones longer than it.
    const Case cases[] = { { 1, true }, { 7, true }, { 512, true }, { 512, false }, { 3000, true }, { 8192, true }, { 20000, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("block size " + std::to_string (c.blockSize) + (c.measuresInput ? ", input measured" : ""));

        LevelMeter inputExpected, outputExpected, inputMeter, outputMeter;
        for (auto* meter : { &inputExpected, &outputExpected, &inputMeter, &outputMeter })
            meter->prepare (2, sampleRate);

        inputExpected.add (input, 0, inputLength);
        outputExpected.add (output, delay, totalLength - delay);

        KeepingWriter writer;
        {
            BackgroundOutput meters (c.measuresInput ? &inputMeter : nullptr, &outputMeter, &writer, 2, c.blockSize, c.blockSize);
            juce::AudioBuffer<float> block (2, c.blockSize);
            for (int position = 0; position < totalLength; position += c.blockSize)
            {
                const auto numSamples = std::min (c.blockSize, totalLength - position);
                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, input, channel, position, numSamples);
                ASSERT_TRUE (meters.addInput (block, c.measuresInput ? juce::jlimit (0, numSamples, inputLength - position) : 0));

                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, output, channel, position, numSamples);
                const auto skip = juce::jlimit (0, numSamples, delay - position);
                meters.addOutput (block, skip, numSamples - skip);
            }
            EXPECT_TRUE (meters.finish());
        }

        ASSERT_EQ (writer.kept.getNumSamples(), totalLength - delay);
        EXPECT_TRUE (sameSamples (writer.kept, output, delay, totalLength - delay));

        expectSameLevels (outputMeter.getLevels(), outputExpected.getLevels());
        if (c.measuresInput)
            expectSameLevels (inputMeter.getLevels(), inputExpected.getLevels());
    }
}

TEST (RenderMeters, AFailedWriteFailsTheRenderAndWritesNothingMore)
{
    const auto signal = steppedNoise (400000, 3);
    LevelMeter meter;
    meter.prepare (2, sampleRate);
    KeepingWriter writer (20000);

    // The loop is told at a slot's start, so it runs no more than the slots it may fill ahead.
    BackgroundOutput output (nullptr, &meter, &writer, 2, 512, 512);
    int position = 0;
    juce::AudioBuffer<float> block (2, 512);
    for (; position + 512 <= signal.getNumSamples(); position += 512)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, signal, channel, position, 512);
        if (! output.addInput (block, 0))
            break;
        output.addOutput (block, 0, 512);
    }

    EXPECT_LT (position, signal.getNumSamples() / 2);
    EXPECT_FALSE (output.finish());
    EXPECT_LE (writer.kept.getNumSamples(), 20000);
}
} // namespace
