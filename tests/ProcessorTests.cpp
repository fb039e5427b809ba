#include "ExpectedValues.h"
#include "FloatBits.h"
#include "SameSamples.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using juce::AudioChannelSet;

TEST (Processor, DeclaresAnEffectWithOneUnnamedProgram)
{
    KorvanellAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Korvanell");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
}

TEST (Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    struct Case
    {
        const char* name;
        AudioChannelSet in, out;
        bool accepted;
    };

    const Case cases[] = {
        { "stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "mono to stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { "stereo to mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { "output disabled", AudioChannelSet::stereo(), AudioChannelSet::disabled(), false },
        { "input disabled", AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
        { "surround", AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { "two discrete", AudioChannelSet::discreteChannels (2), AudioChannelSet::discreteChannels (2), false },
    };

    KorvanellAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (processor.checkBusesLayoutSupported (test::layoutOf (c.in, c.out)), c.accepted);
    }
}

TEST (Processor, ReportsTheOversamplersLatencyOnceItIsPrepared)
{
    KorvanellAudioProcessor processor;
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    processor.releaseResources();

    test::prepare (processor, 2, 48000.0, 512);
    const auto latency = processor.getLatencySamples();
    const auto tail48k = processor.getTailLengthSeconds();
    EXPECT_GT (latency, 0);
    EXPECT_GE (tail48k * 48000.0, latency);
    EXPECT_LT (tail48k * 48000.0, latency + 1);

    for (auto [rate, block] : { std::pair { 44100.0, 64 }, { 96000.0, 4096 }, { 48000.0, 1 } })
    {
        test::prepare (processor, 1, rate, block);
        EXPECT_EQ (processor.getLatencySamples(), latency);
    }

    test::prepare (processor, 2, 96000.0, 512);
    EXPECT_NEAR (processor.getTailLengthSeconds(), tail48k / 2, 1e-12);
}

namespace
{
/** Before any preparation the stages run at the host rate, so their values can be read straight off. */
struct HostRateCase
{
    const char* name;
    float drive, inputGain, outputGain;
    std::vector<float> in;
    std::vector<float> out;
};

void runHostRate (const HostRateCase& c)
{
    SCOPED_TRACE (c.name);
    KorvanellAudioProcessor processor;
    const auto numChannels = static_cast<int> (c.in.size());
    const auto set = numChannels == 1 ? AudioChannelSet::mono() : AudioChannelSet::stereo();
    processor.setBusesLayout (test::layoutOf (set, set));
    test::setParameter (processor, ParameterIDs::drive, c.drive);
    test::setParameter (processor, ParameterIDs::inputGain, c.inputGain);
    test::setParameter (processor, ParameterIDs::outputGain, c.outputGain);

    juce::AudioBuffer<float> buffer (numChannels, 1);
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.setSample (ch, 0, c.in[(size_t) ch]);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    const auto noise = test::ditherPeak * juce::Decibels::decibelsToGain (c.outputGain);
    for (int ch = 0; ch < numChannels; ++ch)
        EXPECT_NEAR (buffer.getSample (ch, 0), c.out[(size_t) ch], noise + 2e-6f) << "channel " << ch;
}
} // namespace

TEST (Processor, ChainsGainsStagesAndMidSideInOrder)
{
    const auto& full = expected::tubeValue (100.0f, 0.5f);
    const auto& half = expected::tubeValue (50.0f, 0.5f);
    const HostRateCase cases[] = {
        { "drive 0 passes", 0.0f, 0.0f, 0.0f, { 0.5f, -0.25f }, { 0.5f, -0.25f } },
        { "mono stage", 100.0f, 0.0f, 0.0f, { 0.5f }, { full.exactMono } },
        { "L = R: mid stage on both", 100.0f, 0.0f, 0.0f, { 0.5f, 0.5f }, { full.exactMid, full.exactMid } },
        { "L = -R: side stage, mirrored", 100.0f, 0.0f, 0.0f, { 0.5f, -0.5f }, { full.exactSide, -full.exactSide } },
        { "mid and side", 50.0f, 0.0f, 0.0f, { 1.0f, 0.0f }, { half.exactMid + half.exactSide, half.exactMid - half.exactSide } },
        { "input gain before the stage", 100.0f, 6.0f, 0.0f, { 0.5f / 1.9952623f }, { full.exactMono } },
        { "output gain after the stage", 100.0f, 0.0f, -20.0f, { 0.5f }, { 0.1f * full.exactMono } },
        { "+0.1 dB", 0.0f, 0.1f, 0.0f, { 0.5f }, { 0.5f * 1.01158f } },
        { "-0.1 dB twice", 0.0f, -0.1f, -0.1f, { 0.5f }, { 0.5f * 0.988553f * 0.988553f } },
        { "nothing clips", 100.0f, 30.0f, 30.0f, { 1.0f }, { 31.622777f * 0.4f * 31.622777f + 31.622777f * (0.8f + 0.6f * 0.37f) / 1.5f } },
    };

    for (const auto& c : cases)
        runHostRate (c);
}

TEST (Processor, DriveZeroIsUnityThroughTheOversampler)
{
    for (auto numChannels : { 1, 2 })
    {
        KorvanellAudioProcessor processor;
        test::prepare (processor, numChannels, 48000.0, 512);
        auto buffer = test::sine (numChannels, 48000, 48000.0, 1000.0, 0.5f);
        test::processInBlocks (processor, buffer, 512);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto level = test::rms (buffer.getReadPointer (ch, 4800), 43200);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (level / (0.5 / std::sqrt (2.0))), 0.0, 0.01);
        }
    }
}

TEST (Processor, SmallSignalGainMatchesTheStageSlopes)
{
    struct Case
    {
        const char* name;
        int numChannels;
        float rightSign; // +1: L = R (mid only), -1: L = -R (side only)
    };

    const Case cases[] = {
        { "mono", 1, 1.0f },
        { "mid", 2, 1.0f },
        { "side", 2, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KorvanellAudioProcessor processor;
        test::prepare (processor, c.numChannels, 48000.0, 256);
        test::setParameter (processor, ParameterIDs::drive, 100.0f);

        const auto amplitude = 0.001f;
        auto buffer = test::sine (c.numChannels, 24000, 48000.0, 1000.0, amplitude);
        if (c.numChannels == 2)
            buffer.applyGain (1, 0, buffer.getNumSamples(), c.rightSign);
        test::processInBlocks (processor, buffer, 256);

        const auto level = test::rms (buffer.getReadPointer (0, 4800), 19200);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (level / (amplitude / std::sqrt (2.0))), expected::stageSlope (c.name, 100.0f).decibels(), 0.02);
    }
}

TEST (Processor, SilenceComesOutAsDitherScaledByTheOutputGain)
{
    for (auto outputGain : { 0.0f, 30.0f, -30.0f })
    {
        KorvanellAudioProcessor processor;
        test::prepare (processor, 2, 44100.0, 128);
        test::setParameter (processor, ParameterIDs::drive, 100.0f);
        test::setParameter (processor, ParameterIDs::outputGain, outputGain);

        juce::AudioBuffer<float> buffer (2, 44100);
        buffer.clear();
        test::processInBlocks (processor, buffer, 128);

        const auto factor = juce::Decibels::decibelsToGain (outputGain);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_LT (buffer.getMagnitude (ch, 0, 44100), test::ditherPeak * factor);
            EXPECT_NEAR (test::rms (buffer.getReadPointer (ch), 44100), expected::ditherRms * factor, 0.3e-6 * factor);
        }
        // Each channel has its own generator.
        EXPECT_NE (buffer.getSample (0, 100), buffer.getSample (1, 100));
    }
}

// Hosts hand over blocks of any length, including longer ones than they announced;
// the result must not depend on how the audio was cut. With the dither seeded alike, two
// instances give the same bits.
TEST (Processor, OutputDoesNotDependOnBlockSizes)
{
    const auto reference = [] (int numChannels)
    {
        KorvanellAudioProcessor processor;
        test::prepare (processor, numChannels, 48000.0, 512);
        test::setParameter (processor, ParameterIDs::drive, 100.0f);
        processor.seedDither (3);
        auto buffer = test::sine (numChannels, 9000, 48000.0, 3000.0, 0.9f);
        test::processInBlocks (processor, buffer, 512);
        return buffer;
    };

    for (auto numChannels : { 1, 2 })
    {
        const auto expected = reference (numChannels);
        for (auto blockSize : { 0, 1, 7, 511, 513, 1500, 9000 })
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channels, blocks of " << blockSize);
            KorvanellAudioProcessor processor;
            test::prepare (processor, numChannels, 48000.0, 512);
            test::setParameter (processor, ParameterIDs::drive, 100.0f);
            processor.seedDither (3);
            auto buffer = test::sine (numChannels, 9000, 48000.0, 3000.0, 0.9f);

            if (blockSize == 0)
            {
                juce::AudioBuffer<float> empty (numChannels, 0);
                juce::MidiBuffer midi;
                processor.processBlock (empty, midi);
                blockSize = 512;
            }
            test::processInBlocks (processor, buffer, blockSize);
            EXPECT_TRUE (test::sameSamples (buffer, expected));
        }
    }
}

TEST (Processor, ExtraChannelsBeyondThePreparedOnesAreLeftAlone)
{
    KorvanellAudioProcessor processor;
    test::prepare (processor, 1, 48000.0, 64);
    test::setParameter (processor, ParameterIDs::drive, 100.0f);
    test::setParameter (processor, ParameterIDs::inputGain, 10.0f);

    // A wrapper that switched to stereo without preparing again.
    processor.setBusesLayout (test::layoutOf (AudioChannelSet::stereo(), AudioChannelSet::stereo()));
    auto buffer = test::sine (2, 256, 48000.0, 1000.0, 0.5f);
    const auto original = buffer;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), original.getSample (1, i));
    EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.5f);
}

namespace
{
/** The processor's output for 512 samples of a sine with the given samples set, in blocks of the given size: drive 60, +30 dB in, seed 3. */
juce::AudioBuffer<float> renderWith (KorvanellAudioProcessor& processor, int numChannels, const std::vector<std::pair<int, int>>& where, float value, int blockSize)
{
    test::prepare (processor, numChannels, 48000.0, 64);
    test::setParameter (processor, ParameterIDs::drive, 60.0f);
    test::setParameter (processor, ParameterIDs::inputGain, 30.0f);
    processor.seedDither (3);

    auto buffer = test::sine (numChannels, 512, 48000.0, 1000.0, 0.5f);
    for (auto [channel, position] : where)
        buffer.setSample (channel, position, value);
    test::processInBlocks (processor, buffer, blockSize);
    return buffer;
}
} // namespace

// A NaN or an infinity, as it came or made by the input gain, must neither leave nor stay
// in the filters: it is taken as silence, that sample alone, so the output is what a 0
// there gives, bit for bit, however the host cuts its blocks, and it is counted until the
// host prepares again.
TEST (Processor, TakesASampleThatIsNotFiniteAsSilenceAtAnyBlockSize)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        float bad; // 1e38 is finite, but +30 dB of input gain takes it past the largest float
        int numChannels;
        std::vector<std::pair<int, int>> where; // channel and sample
        int blockSize;
    };
    const Case cases[] = {
        { nan, 2, { { 0, 0 } }, 64 },       // the very first sample
        { infinity, 2, { { 1, 63 } }, 64 }, // the last of a block
        { -infinity, 1, { { 0, 17 } }, 1 },
        { 1.0e38f, 2, { { 0, 40 }, { 1, 40 } }, 3 }, // both channels of one frame
        { nan, 1, { { 0, 511 } }, 100 },             // the very last sample, in blocks longer than prepared
        { nan, 2, { { 1, 200 }, { 0, 201 }, { 1, 330 } }, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bad << " at " << c.where.front().second << ", " << c.numChannels << " channel(s), blocks of " << c.blockSize);
        KorvanellAudioProcessor clean, processor;
        const auto expected = renderWith (clean, c.numChannels, c.where, 0.0f, 64);
        const auto output = renderWith (processor, c.numChannels, c.where, c.bad, c.blockSize);

        EXPECT_GT (output.getMagnitude (0, 512), 0.5f);
        for (int ch = 0; ch < c.numChannels; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (toBits (output.getSample (ch, i)), toBits (expected.getSample (ch, i))) << "channel " << ch << " sample " << i;
        EXPECT_EQ (processor.getSilencedSamples(), static_cast<juce::int64> (c.where.size()));
        EXPECT_EQ (clean.getSilencedSamples(), 0);

        test::prepare (processor, c.numChannels, 48000.0, 64);
        EXPECT_EQ (processor.getSilencedSamples(), 0);
    }
}

// A finite sample however large must not overflow anywhere after the input gain, or the
// NaN it made would stay in the filters: the largest floats, alternating in sign and
// opposite in the two channels, at full drive and +30 dB of output gain, come out as
// numbers, and nothing is silenced.
TEST (Processor, TheLargestFiniteSamplesComeOutAsNumbers)
{
    const auto largest = std::numeric_limits<float>::max();
    for (auto numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels);
        KorvanellAudioProcessor processor;
        test::prepare (processor, numChannels, 48000.0, 64);
        test::setParameter (processor, ParameterIDs::drive, 100.0f);
        test::setParameter (processor, ParameterIDs::outputGain, 30.0f);

        juce::AudioBuffer<float> buffer (numChannels, 512);
        buffer.clear();
        for (int i = 100; i < 200; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, (i + ch) % 2 == 0 ? largest : -largest);
        buffer.setSample (0, 300, largest);
        test::processInBlocks (processor, buffer, 64);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch << " sample " << i;
        EXPECT_GT (buffer.getMagnitude (0, 512), 1.0f);
        EXPECT_EQ (processor.getSilencedSamples(), 0);
    }
}

// Why no finite sample can overflow, in figures. A first-order allpass section
// (y = a x + s, then s = x - a y) raises a peak at most 1 + 2|a| times, the sum of its
// impulse response's magnitudes, and its state holds at most its input's and output's
// peaks together; each 2x stage is as loud as its louder branch. The tube stages add a
// little to a sample and the mid and side decoding doubles it at most; the output gain
// adds 30 dB. All that must leave the largest input the filters take far below the
// largest float.
TEST (Processor, TheChainsLargestGainCannotTakeTheLargestFilterInputPastTheLargestFloat)
{
    auto gain = 1.0;
    for (const auto& stage : KorvanellAudioProcessor::oversamplingFilters())
    {
        for (const auto* filter : { &stage.up, &stage.down })
        {
            auto louder = 0.0;
            for (const auto* branch : { &filter->direct, &filter->delayed })
            {
                auto branchGain = 1.0;
                for (auto a : *branch)
                {
                    ASSERT_LT (std::abs (a), 1.0f); // or the section is not stable
                    branchGain *= 1.0 + 2.0 * std::abs (a);
                }
                louder = std::max (louder, branchGain);
            }
            gain *= louder;
        }
    }
    const auto states = 2.0, midSide = 2.0;
    gain *= states * midSide * juce::Decibels::decibelsToGain (static_cast<double> (ParameterRanges::gain.end));

    // A margin of 2^16 for the tube stages' few added units and the rounding.
    EXPECT_LT (static_cast<double> (KorvanellAudioProcessor::largestFilterInput) * gain * 0x1p16, static_cast<double> (std::numeric_limits<float>::max()))
        << "the chain's peak gain is " << gain;
}

// The host's bypass hands on the input as it came, bad samples and all, only delayed.
TEST (Processor, BypassedAudioStaysTheDryInputEvenWhenNotFinite)
{
    KorvanellAudioProcessor processor;
    test::prepare (processor, 2, 48000.0, 64);
    const auto latency = processor.getLatencySamples();
    ASSERT_GT (latency, 0);
    juce::MidiBuffer midi;

    auto input = test::sine (2, 64, 48000.0, 1000.0, 0.5f);
    input.setSample (1, 10, std::numeric_limits<float>::infinity());
    auto output = input;
    processor.processBlockBypassed (output, midi);

    for (int i = latency; i < 64; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (toBits (output.getSample (ch, i)), toBits (input.getSample (ch, i - latency))) << "channel " << ch << " sample " << i;
}

TEST (Processor, ParameterChangesTakeEffectAtTheNextBlock)
{
    KorvanellAudioProcessor processor;
    test::prepare (processor, 1, 48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 3);

    auto first = test::sine (1, 512, 48000.0, 1000.0, 0.01f);
    processor.processBlock (first, midi);
    test::setParameter (processor, ParameterIDs::outputGain, -30.0f);
    auto second = test::sine (1, 512, 48000.0, 1000.0, 0.01f);
    processor.processBlock (second, midi);

    EXPECT_NEAR (test::rms (second.getReadPointer (0, 256), 256) / test::rms (first.getReadPointer (0, 256), 256), 0.0316228, 0.001);
    EXPECT_EQ (midi.getNumEvents(), 1);
}

// A host that stops playback calls reset() (JUCE's VST3 wrapper does at every
// setProcessing (false)); one that unloads calls releaseResources(). Either way the next
// audio must not carry what played before, processed or bypassed.
TEST (Processor, StoppingForgetsWhatPlayedAndProcessingCarriesOn)
{
    const std::pair<const char*, void (*) (KorvanellAudioProcessor&)> stops[] = {
        { "reset", [] (KorvanellAudioProcessor& p) { p.reset(); } },
        { "release", [] (KorvanellAudioProcessor& p) { p.releaseResources(); } },
    };

    for (const auto& [name, stop] : stops)
        for (auto bypassed : { false, true })
        {
            SCOPED_TRACE (testing::Message() << name << (bypassed ? ", bypassed" : ", processed"));
            KorvanellAudioProcessor processor;
            test::prepare (processor, 2, 48000.0, 256);
            test::setParameter (processor, ParameterIDs::drive, 100.0f);
            juce::MidiBuffer midi;
            const auto run = [&] (juce::AudioBuffer<float>& buffer)
            {
                bypassed ? processor.processBlockBypassed (buffer, midi) : processor.processBlock (buffer, midi);
            };

            auto loud = test::sine (2, 256, 48000.0, 500.0, 0.9f);
            run (loud);
            stop (processor);

            for (int block = 0; block < 4; ++block)
            {
                juce::AudioBuffer<float> silence (2, 256);
                silence.clear();
                run (silence);
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_LE (silence.getMagnitude (ch, 0, 256), test::ditherPeak) << "block " << block << " channel " << ch;
            }
        }
}
