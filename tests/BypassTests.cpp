#include "TestHelpers.h"

#include <gtest/gtest.h>

// The host's bypass must keep the track in time: hosts compensate the latency we report
// whether or not the effect is bypassed, so bypassed audio is the input delayed by it.

namespace
{
juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

/** Runs the buffer through in blocks, each one bypassed or not as the callback says for its start. */
template <typename IsBypassed>
void processSwitching (KorvanellAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize, IsBypassed isBypassed)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, juce::jmin (blockSize, buffer.getNumSamples() - start));
        if (isBypassed (start))
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
    }
}

float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    auto largest = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = juce::jmax (1, from); i < to; ++i)
            largest = juce::jmax (largest, std::abs (buffer.getSample (ch, i) - buffer.getSample (ch, i - 1)));
    return largest;
}
} // namespace

TEST (Bypass, IsTheInputDelayedByTheReportedLatencyBitForBit)
{
    constexpr int preparedBlockSize = 256;
    for (auto numChannels : { 1, 2 })
        for (auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (auto blockSize : { 1, 3, 64, preparedBlockSize, 1000 })
            {
                SCOPED_TRACE (testing::Message() << numChannels << " channels at " << sampleRate << " Hz, blocks of " << blockSize);
                KorvanellAudioProcessor processor;
                test::prepare (processor, numChannels, sampleRate, preparedBlockSize);
                // Knobs far from rest: none of them may touch bypassed audio.
                test::setParameter (processor, ParameterIDs::drive, 100.0f);
                test::setParameter (processor, ParameterIDs::inputGain, 12.0f);
                test::setParameter (processor, ParameterIDs::outputGain, -6.0f);

                const auto input = noise (numChannels, 3000, 7);
                auto output = input;
                processSwitching (processor, output, blockSize, [] (int) { return true; });

                const auto latency = processor.getLatencySamples();
                ASSERT_EQ (latency, 5);
                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < output.getNumSamples(); ++i)
                    {
                        const auto expected = i < latency ? 0.0f : input.getSample (ch, i - latency);
                        ASSERT_EQ (output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
                    }
            }
}

// Each switch crossfades between the processed and the delayed dry signal, which are
// aligned, so no switch may make a step larger than the signals themselves make.
TEST (Bypass, SwitchingWhilePlayingDoesNotClick)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256, switchEvery = 20 * blockSize;
    for (auto numChannels : { 1, 2 })
        for (auto drive : { 0.0f, 100.0f })
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channels, drive " << drive);
            auto run = [&] (auto isBypassed)
            {
                KorvanellAudioProcessor processor;
                test::prepare (processor, numChannels, sampleRate, blockSize);
                test::setParameter (processor, ParameterIDs::drive, drive);
                test::setParameter (processor, ParameterIDs::outputGain, 6.0f);
                auto buffer = test::sine (numChannels, 12 * switchEvery, sampleRate, 1000.0, 0.5f);
                processSwitching (processor, buffer, blockSize, isBypassed);
                return buffer;
            };

            // The steadiest the two paths ever are on their own, past the start-up.
            const auto processed = run ([] (int) { return false; });
            const auto dry = run ([] (int) { return true; });
            const auto steady = juce::jmax (largestStep (processed, switchEvery, processed.getNumSamples()),
                                            largestStep (dry, switchEvery, dry.getNumSamples()));

            // Switched every 20 blocks, and once back after a single block, mid-fade.
            const auto switched = run ([] (int start) { return (start / switchEvery) % 2 == 1 || start == 11 * switchEvery + blockSize; });
            const auto step = largestStep (switched, switchEvery, switched.getNumSamples());

            EXPECT_LE (step, steady * 1.01f) << "steady " << steady << ", across switches " << step;
            std::cout << "largest step across bypass switches: " << step / steady << " of the steady signal's (" << numChannels
                      << " channels, drive " << drive << ")\n";
        }
}

TEST (Bypass, UnpreparedPassesAudioUntouched)
{
    KorvanellAudioProcessor processor;
    const auto input = noise (2, 100, 3);
    auto output = input;
    juce::MidiBuffer midi;
    processor.processBlockBypassed (output, midi);
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i));
}

// The delay's write position is shared by the channels: one left out of a block must
// come back in step, carrying the silence it missed rather than what it held before.
TEST (Bypass, AChannelMissingFromABlockReturnsWithoutStaleAudio)
{
    KorvanellAudioProcessor processor;
    test::prepare (processor, 2, 48000.0, 64);
    juce::MidiBuffer midi;

    auto loud = noise (2, 64, 1);
    processor.processBlockBypassed (loud, midi);
    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> leftOnly (1, 64);
        leftOnly.clear();
        processor.processBlockBypassed (leftOnly, midi);
    }

    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    processor.processBlockBypassed (silence, midi);
    EXPECT_EQ (silence.getMagnitude (1, 0, 64), 0.0f);
}

// VST3 and LV2 hosts list programs by name (a VST3 validator flags a nameless one, an LV2
// host shows a blank preset); other formats keep the unnamed program that saved sessions
// and their hosts know.
TEST (Programs, OnlyHostsThatListProgramsByNameSeeItNamed)
{
    for (auto [type, name] : { std::pair { juce::AudioProcessor::wrapperType_VST3, "Default" },
                               { juce::AudioProcessor::wrapperType_LV2, "Default" },
                               { juce::AudioProcessor::wrapperType_AudioUnit, "" },
                               { juce::AudioProcessor::wrapperType_Standalone, "" } })
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        KorvanellAudioProcessor processor;
        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getProgramName (0), name) << type;
        EXPECT_EQ (processor.getProgramName (1), "") << type;
    }
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}
