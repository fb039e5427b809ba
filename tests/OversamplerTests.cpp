#include "Oversampler.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

// JUCE's own oversampler is the reference: ours must give its output to the last bit,
// at 32x and at the host rate, whatever the blocks, the signal or the floating-point mode.

namespace
{
using Path = Oversampler::Path;

/** JUCE's oversampler, built as the processor built it before it had its own. */
std::unique_ptr<juce::dsp::Oversampling<float>> makeReference (const Oversampler::Figures& figures, int numChannels, int maxBlockSize)
{
    auto reference = std::make_unique<juce::dsp::Oversampling<float>> (static_cast<size_t> (numChannels));
    for (const auto& stage : figures)
        reference->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                         stage.upTransitionWidth,
                                         stage.upStopbandDb,
                                         stage.downTransitionWidth,
                                         stage.downStopbandDb);
    reference->initProcessing (static_cast<size_t> (maxBlockSize));
    return reference;
}

enum class Signal
{
    silence,
    fullScaleNoise,
    tinyNoise,       // around the level where the filters' states are rounded to zero, and below
    burstsInSilence, // full-scale blocks whose tails decay through the tiny levels
};

void fill (juce::AudioBuffer<float>& buffer, Signal signal, int blockIndex, juce::Random& random)
{
    constexpr float tinyLevels[] = { 1.0e-7f, 2.0e-8f, 1.0e-9f, 1.0e-39f };
    const auto level = signal == Signal::silence ? 0.0f
                       : signal == Signal::fullScaleNoise ? 1.0f
                       : signal == Signal::tinyNoise ? tinyLevels[blockIndex % 4]
                       : blockIndex % 10 == 0 ? 1.0f
                                              : 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, level * (2.0f * random.nextFloat() - 1.0f));
}

/** What the processor's stages would do at 32x: something both oversamplers then take down. */
void shape (const juce::dsp::AudioBlock<float>& block)
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* samples = block.getChannelPointer (ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            samples[i] = 1.5f * samples[i] - 0.5f * samples[i] * samples[i] * samples[i];
    }
}

/** Where two blocks first differ in any bit, or an empty string when they are the same. */
std::string firstDifference (const juce::dsp::AudioBlock<const float>& ours, const juce::dsp::AudioBlock<const float>& juces)
{
    if (ours.getNumChannels() != juces.getNumChannels() || ours.getNumSamples() != juces.getNumSamples())
        return "block sizes differ";

    for (size_t ch = 0; ch < ours.getNumChannels(); ++ch)
        for (size_t i = 0; i < ours.getNumSamples(); ++i)
        {
            const auto a = ours.getSample (static_cast<int> (ch), static_cast<int> (i));
            const auto b = juces.getSample (static_cast<int> (ch), static_cast<int> (i));
            if (std::memcmp (&a, &b, sizeof (a)) != 0)
            {
                std::ostringstream text;
                text.precision (9);
                text << "channel " << ch << " sample " << i << ": " << a << " against JUCE's " << b;
                return text.str();
            }
        }
    return {};
}

// JUCE's stages round their tiny states to zero at the end of each block on Intel CPUs
// only; ours do on every CPU unless asked not to, which is how they meet JUCE elsewhere.
#if JUCE_INTEL
constexpr bool jucesStagesSnap = true;
#else
constexpr bool jucesStagesSnap = false;
#endif

struct Comparison
{
    Oversampler::Figures figures = KorvanellAudioProcessor::oversamplingStages;
    int numChannels = 2;
    int channelsPerBlock = 2; // fewer than prepared when a host hands over a narrower buffer
    Path path = Path::vector;
    Signal signal = Signal::fullScaleNoise;
    bool flushToZero = false;
    int numBlocks = 150;
};

/**
    Runs ours and JUCE's side by side over blocks of random lengths up to the prepared
    size, released (reset) a third of the way in and prepared again for another size at
    two thirds; returns the first difference at either rate, or an empty string.
*/
std::string compareWithJuce (const Comparison& run, const Oversampler::Filters& filters)
{
    std::optional<juce::ScopedNoDenormals> noDenormals;
    if (run.flushToZero)
        noDenormals.emplace();

    constexpr int blockSizes[] = { 64, 37 };
    auto blockSize = blockSizes[0];
    auto reference = makeReference (run.figures, run.numChannels, blockSize);
    Oversampler ours;
    ours.prepare (filters, run.numChannels, blockSize, run.path);

    juce::Random random (1234);
    juce::AudioBuffer<float> input (run.channelsPerBlock, blockSizes[0]), ourOutput (input), juceOutput (input);
    const auto blockChannels = static_cast<size_t> (run.channelsPerBlock);

    for (int b = 0; b < run.numBlocks; ++b)
    {
        if (b == run.numBlocks / 3)
        {
            reference->reset();
            ours.reset();
        }
        if (b == 2 * run.numBlocks / 3)
        {
            blockSize = blockSizes[1];
            reference = makeReference (run.figures, run.numChannels, blockSize);
            ours.prepare (filters, run.numChannels, blockSize, run.path);
        }

        const auto length = b % 7 == 0 ? blockSize : 1 + random.nextInt (blockSize);
        input.setSize (run.channelsPerBlock, length, false, false, true);
        fill (input, run.signal, b, random);
        ourOutput.makeCopyOf (input, true);
        juceOutput.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> ourBlock (ourOutput), juceBlock (juceOutput);

        const auto ourHigh = ours.processSamplesUp (ourBlock, jucesStagesSnap);
        const auto juceHigh = reference->processSamplesUp (juceBlock);
        const auto ourBlockHigh = ourHigh.getSubsetChannelBlock (0, blockChannels);
        const auto juceBlockHigh = juceHigh.getSubsetChannelBlock (0, blockChannels);
        if (auto difference = firstDifference (ourBlockHigh, juceBlockHigh); ! difference.empty())
            return "block " + std::to_string (b) + " at 32x: " + difference;

        shape (ourBlockHigh);
        shape (juceBlockHigh);
        ours.processSamplesDown (ourBlock, jucesStagesSnap);
        reference->processSamplesDown (juceBlock);
        if (auto difference = firstDifference (ourBlock, juceBlock); ! difference.empty())
            return "block " + std::to_string (b) + " at the host rate: " + difference;
    }
    return {};
}

std::string compareWithJuce (const Comparison& run)
{
    return compareWithJuce (run, Oversampler::design (run.figures));
}

const char* nameOf (Path path)
{
    return path == Path::vector ? "vector path" : "plain path";
}

constexpr Path allPaths[] = { Path::vector, Path::plain };
} // namespace

TEST (Oversampler, GivesJucesOutputBitForBit)
{
    for (const auto path : allPaths)
        for (const auto numChannels : { 1, 2 })
            for (const auto signal : { Signal::silence, Signal::fullScaleNoise, Signal::tinyNoise, Signal::burstsInSilence })
                for (const auto flushToZero : { false, true })
                {
                    Comparison run;
                    run.numChannels = numChannels;
                    run.channelsPerBlock = numChannels;
                    run.path = path;
                    run.signal = signal;
                    run.flushToZero = flushToZero;

                    SCOPED_TRACE (testing::Message() << nameOf (path) << ", " << numChannels << " channel(s), signal "
                                                     << static_cast<int> (signal) << ", flush-to-zero " << flushToZero);
                    EXPECT_EQ (compareWithJuce (run), "");
                }
}

TEST (Oversampler, CatchesAOneUlpChangeOfOneCoefficient)
{
    for (const auto path : allPaths)
    {
        Comparison run;
        run.path = path;
        auto filters = Oversampler::design (run.figures);
        auto& coefficient = filters[2].down.delayed[0];
        coefficient = std::nextafter (coefficient, 1.0f);

        SCOPED_TRACE (nameOf (path));
        EXPECT_NE (compareWithJuce (run, filters), "");
    }
}

// A block short of a channel takes the plain path; its channel comes out as JUCE's.
TEST (Oversampler, GivesJucesOutputForABlockShortOfAChannel)
{
    for (const auto path : allPaths)
    {
        Comparison run;
        run.path = path;
        run.channelsPerBlock = 1;

        SCOPED_TRACE (nameOf (path));
        EXPECT_EQ (compareWithJuce (run), "");
    }
}

TEST (Oversampler, ReportsJucesLatency)
{
    const auto reference = makeReference (KorvanellAudioProcessor::oversamplingStages, 2, 512);
    Oversampler ours;
    ours.prepare (Oversampler::design (KorvanellAudioProcessor::oversamplingStages), 2, 512);

    EXPECT_EQ (ours.getLatencyInSamples(), reference->getLatencyInSamples());
}

namespace
{
/** A float as a C++ hex literal: exact, and what the frozen table is written in. */
std::string hexFloat (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%af", static_cast<double> (value));
    return text;
}

std::string hexFloats (const std::vector<float>& values)
{
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? " " : ", ") + hexFloat (values[i]);
    return text + " }";
}

/** The filters as the body of KorvanellAudioProcessor::oversamplingFilters writes them. */
std::string sourceOf (const Oversampler::Filters& filters)
{
    std::string text;
    for (const auto& stage : filters)
        text += "        { { " + hexFloats (stage.up.direct) + ", " + hexFloats (stage.up.delayed) + " },\n          { "
              + hexFloats (stage.down.direct) + ", " + hexFloats (stage.down.delayed) + " },\n          "
              + hexFloat (stage.latency) + " },\n";
    return text;
}
} // namespace

// The processor runs filters frozen in its source, so that another libm cannot move their
// last bits; JUCE's design on this machine must still give them, or the table is no longer
// what JUCE's oversampler would run. If JUCE's design was meant to change, paste the table
// this prints into source/OversamplingFilters.cpp (and the digests will change with it).
TEST (Oversampler, JucesDesignOnThisMachineGivesTheFrozenFilters)
{
    const auto designed = sourceOf (Oversampler::design (KorvanellAudioProcessor::oversamplingStages));
    EXPECT_EQ (sourceOf (KorvanellAudioProcessor::oversamplingFilters()), designed) << "JUCE's design here:\n"
                                                                                    << designed;
}

TEST (Oversampler, RunsTheProcessorsFiguresOnTheFastestPathTheMachineHas)
{
    Oversampler ours;
    ours.prepare (Oversampler::design (KorvanellAudioProcessor::oversamplingStages), 2, 16);
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_TRUE (ours.isVectorised()); // every x86-64 has SSE2, and every ARM64 NEON
#else
    EXPECT_FALSE (ours.isVectorised()); // other machines take the plain path
#endif

    ours.prepare (Oversampler::design (KorvanellAudioProcessor::oversamplingStages), 2, 16, Path::plain);
    EXPECT_FALSE (ours.isVectorised());
}

// Stricter figures give longer branches than the vector path is built for; the plain path
// takes them and still matches JUCE.
TEST (Oversampler, GivesJucesOutputForFiguresOfAnotherShape)
{
    Comparison run;
    run.figures = { { { 0.05f, -90.0f, 0.06f, -75.0f },
                      { 0.1f, -100.0f, 0.12f, -85.0f },
                      { 0.1f, -110.0f, 0.12f, -95.0f },
                      { 0.1f, -120.0f, 0.12f, -105.0f },
                      { 0.1f, -130.0f, 0.12f, -115.0f } } };
    run.numBlocks = 40;

    Oversampler ours;
    ours.prepare (Oversampler::design (run.figures), 2, 16);
    EXPECT_FALSE (ours.isVectorised());

    EXPECT_EQ (compareWithJuce (run), "");
}

// The class is public to the tools and tests: a block larger than prepared must be
// refused in a release build too, without touching memory or the filters' state.
TEST (Oversampler, RefusesBlocksLargerThanPrepared)
{
    const auto filters = Oversampler::design (KorvanellAudioProcessor::oversamplingStages);
    for (const auto path : allPaths)
        for (auto [channels, samples] : { std::pair { 2, 17 }, { 3, 16 }, { 2, 1 << 20 } })
        {
            SCOPED_TRACE (testing::Message() << nameOf (path) << ", " << channels << " channels of " << samples);
            Oversampler refused, fresh;
            refused.prepare (filters, 2, 16, path);
            fresh.prepare (filters, 2, 16, path);

            juce::AudioBuffer<float> big (channels, samples);
            big.clear();
            big.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> bigBlock (big);
            EXPECT_EQ (refused.processSamplesUp (bigBlock).getNumSamples(), 0u);
            big.setSample (0, 0, 1.0f);
            refused.processSamplesDown (bigBlock);
            EXPECT_EQ (big.getMagnitude (0, 0, samples), 0.0f);

            // The refused calls left the filters as a fresh preparation has them.
            juce::AudioBuffer<float> a (2, 16), b (2, 16);
            for (auto* buffer : { &a, &b })
            {
                buffer->clear();
                for (int i = 0; i < 16; ++i)
                    buffer->setSample (i % 2, i, 0.5f);
            }
            for (auto [oversampler, buffer] : { std::pair { &refused, &a }, { &fresh, &b } })
            {
                juce::dsp::AudioBlock<float> block (*buffer);
                oversampler->processSamplesUp (block);
                oversampler->processSamplesDown (block);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));
        }
}
