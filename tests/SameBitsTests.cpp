#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

// A master rendered on one computer must null against the same render made on any
// other, so the output's bits may not depend on the CPU. These digests were taken from
// this test on x86-64; it also runs under qemu with CPU models without AVX-512 and
// without AVX (tests/CMakeLists.txt), and every other machine must give the same. A
// change meant to change the sound changes them: run the test and copy the digests it
// prints.

namespace
{
/** FNV-1a over the samples' bit patterns, channel after channel: equal digests, equal bits. */
juce::String digestOf (const juce::AudioBuffer<float>& buffer)
{
    auto hash = 0xcbf29ce484222325ull;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            uint32_t bits;
            const auto sample = buffer.getSample (ch, i);
            std::memcpy (&bits, &sample, sizeof (bits));
            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 0x100000001b3ull;
        }
    return juce::String::toHexString (static_cast<juce::int64> (hash));
}

/** Noise swelling from silence to 1.5, made with integer and float arithmetic only, so it is the same everywhere. */
juce::AudioBuffer<float> swellingNoise (int numChannels, int numSamples)
{
    juce::Random random (20261213);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 1.5f * static_cast<float> (i) / static_cast<float> (numSamples));
    return buffer;
}
} // namespace

TEST (SameBits, ProcessorOutputMatchesTheCommittedDigests)
{
    struct Case
    {
        const char* name;
        int numChannels;
        float drive, inputGain, outputGain;
        const char* digest;
    };

    const Case cases[] = {
        { "stereo, drive 100", 2, 100.0f, 0.0f, 0.0f, "f6b6d313c0b6eaff" },
        { "stereo, drive 70, both gains", 2, 70.0f, 6.0f, -3.5f, "9a8ad5b0e8e61862" },
        { "stereo, drive 0", 2, 0.0f, 0.0f, 0.0f, "ed708b0552475dc2" },
        { "mono, drive 35, both gains", 1, 35.0f, -4.5f, 2.1f, "b99b9cdaa4a608ba" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KorvanellAudioProcessor processor;
        test::setParameter (processor, ParameterIDs::drive, c.drive);
        test::setParameter (processor, ParameterIDs::inputGain, c.inputGain);
        test::setParameter (processor, ParameterIDs::outputGain, c.outputGain);
        ASSERT_TRUE (test::prepare (processor, c.numChannels, 48000.0, 512));
        processor.seedDither (5);

        auto buffer = swellingNoise (c.numChannels, 24000);
        test::processInBlocks (processor, buffer, 512);
        EXPECT_EQ (digestOf (buffer).toStdString(), c.digest);
    }
}
