#include "TestHelpers.h"
#include "rate/RateConverter.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <limits>
#include <optional>

// A master rendered on one computer must null against the same render made on any
// other, so the output's bits may not depend on the CPU. These digests were taken from
// this test on x86-64; it also runs under qemu with CPU models without AVX-512 and
// without AVX (tests/CMakeLists.txt), and every other machine must give the same. A
// change meant to change the sound changes them: run the test and copy the digests it
// prints.

#if defined(__x86_64__)
    #define KORVANELL_BUILT_FOR_FMA __attribute__ ((target ("fma")))
    #include <xmmintrin.h>
#else
    #define KORVANELL_BUILT_FOR_FMA
#endif

namespace
{
/**
    The rounding the float arithmetic of this thread runs with, as an FE_ constant. On
    x86-64 that is MXCSR's, which fegetround() never reads (it reads the x87 unit's): its
    two rounding bits, 13 and 14, are encoded as the FE_ constants' bits 10 and 11.
*/
int roundingInUse()
{
#if defined(__x86_64__)
    return static_cast<int> ((_mm_getcsr() & 0x6000u) >> 3);
#else
    return std::fegetround();
#endif
}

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

/**
    a * b + c, built where the CPU has fused multiply-adds (FMA3 on x86-64, every ARM64),
    so that a compiler allowed to contract would fuse it here; never inlined, so that it
    cannot be folded at compile time.
*/
KORVANELL_BUILT_FOR_FMA __attribute__ ((noinline)) float multiplyAdd (float a, float b, float c) noexcept
{
    return a * b + c;
}

bool cpuHasFusedMultiplyAdd()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports ("fma");
#elif defined(__aarch64__)
    return true;
#else
    return false;
#endif
}
} // namespace

// The build keeps multiplies and adds apart (-ffp-contract=off) for every file, the
// signal path's and this one alike: if the flag is lost, this fails.
TEST (SameBits, MultiplyAndAddRoundApartWhereTheCpuCouldFuseThem)
{
    if (! cpuHasFusedMultiplyAdd())
        GTEST_SKIP() << "this CPU has no fused multiply-add";

    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11, so the rounded product and
    // the add cancel exactly; a fused multiply-add keeps the 2^-24.
    volatile float a = 1.0f + 0x1p-12f, c = -(1.0f + 0x1p-11f);
    EXPECT_EQ (multiplyAdd (a, a, c), 0.0f);
}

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

namespace
{
/** The corners a host's audio can reach: what runs, and how a host hands it over. */
struct Corner
{
    const char* name;
    int numChannels;
    int blockSizes[3];   // taken in turn; the processor is prepared for 512
    int bypassEvery = 0; // blocks between switches of the host's bypass, or never
    bool badSamples = false;
    bool oddHostFloatMode = false; // the host left flush-to-zero on and rounding toward zero
};

/** The processor's output at drive 80 and +6 dB of input gain, seed 9, over the decaying bursts (or the swelling noise, for the bypass and the bad samples). */
juce::AudioBuffer<float> render (const Corner& corner)
{
    KorvanellAudioProcessor processor;
    test::setParameter (processor, ParameterIDs::drive, 80.0f);
    test::setParameter (processor, ParameterIDs::inputGain, 6.0f);
    EXPECT_TRUE (test::prepare (processor, corner.numChannels, 48000.0, 512));
    processor.seedDither (9);

    auto signal = corner.bypassEvery == 0 && ! corner.badSamples ? Driving::decayingBursts() : swellingNoise (2, 24000);
    if (corner.badSamples)
    {
        signal.setSample (0, 3000, std::numeric_limits<float>::quiet_NaN());
        signal.setSample (1, 9000, std::numeric_limits<float>::infinity());
        signal.setSample (0, 9001, -std::numeric_limits<float>::infinity());
    }
    juce::AudioBuffer<float> buffer (corner.numChannels, signal.getNumSamples());
    for (int ch = 0; ch < corner.numChannels; ++ch)
        buffer.copyFrom (ch, 0, signal, ch, 0, signal.getNumSamples());

    // The processor sets its own float mode for each block and gives the host's back.
    std::optional<juce::ScopedNoDenormals> hostFlushesToZero;
    if (corner.oddHostFloatMode)
    {
        hostFlushesToZero.emplace();
        std::fesetround (FE_TOWARDZERO);
    }

    juce::MidiBuffer midi;
    for (int start = 0, b = 0; start < buffer.getNumSamples(); ++b)
    {
        const auto length = juce::jmin (corner.blockSizes[b % 3], buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), corner.numChannels, start, length);
        if (corner.bypassEvery > 0 && (b / corner.bypassEvery) % 2 == 1)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
        start += length;
    }

    if (corner.oddHostFloatMode)
    {
        EXPECT_EQ (roundingInUse(), FE_TOWARDZERO);
        EXPECT_EQ (std::fegetround(), FE_TOWARDZERO);
        EXPECT_TRUE (juce::FloatVectorOperations::areDenormalsDisabled());
        std::fesetround (FE_TONEAREST);
    }
    return buffer;
}
} // namespace

// The corners the swelling noise never reaches, each held to a digest committed from
// this test on x86-64 and met unchanged as a Nehalem, as a Haswell and on ARM64: a tone
// decaying through the denormal range to nothing in the middle of blocks (where JUCE
// rounds its filters' tiny states on Intel CPUs only, and x86 and ARM flush tiny results
// differently), a host that hands over blocks of 1 and 3 samples (the same bits as
// blocks of 512), bad samples (each taken as silence, the same whatever the blocks), the
// host's bypass switched on and off through its crossfades, and a host that left the
// float unit flushing to zero and rounding toward zero. A change meant to change the
// sound changes them: run the test and copy the digests it prints.
TEST (SameBits, CornerCasesMatchTheCommittedDigests)
{
    struct Case
    {
        Corner corner;
        const char* digest;
    };

    const char* decaying = "34f257936fc227a0";
    const char* badSamples = "225a8dd0783c1a75";
    const Case cases[] = {
        { { "decaying bursts, stereo, blocks of 512", 2, { 512, 512, 512 } }, decaying },
        { { "decaying bursts, stereo, blocks of 1", 2, { 1, 1, 1 } }, decaying },
        { { "decaying bursts, stereo, blocks of 3, 1 and 500 in turn", 2, { 3, 1, 500 } }, decaying },
        { { "decaying bursts, stereo, the host's float mode odd", 2, { 512, 512, 512 }, 0, false, true }, decaying },
        { { "decaying bursts, mono", 1, { 512, 512, 512 } }, "770818d5ab9af7fb" },
        { { "NaN and infinities, stereo, blocks of 512", 2, { 512, 512, 512 }, 0, true }, badSamples },
        { { "NaN and infinities, stereo, blocks of 3, 1 and 500 in turn", 2, { 3, 1, 500 }, 0, true }, badSamples },
        { { "bypass switched every 3 blocks of 256", 2, { 256, 256, 256 }, 3 }, "4d245566fd44090f" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.corner.name);
        EXPECT_EQ (digestOf (render (c.corner)).toStdString(), c.digest);
    }
}

// The renderer's rate converter sums and transforms in doubles in registers as wide as
// each CPU's, and computes its filters and twiddles from + - * / and sqrt alone: its
// output must be the same bits on every CPU too. These digests were taken from this test
// on x86-64 (AVX-512); a Nehalem runs the converter's SSE2 paths, a Haswell its AVX2
// paths, and ARM64 its NEON paths, and each must meet them. The cases take every kind of
// stage: FFT octaves up and down and at the same rate, and polyphase steps up and down. A change meant to change the converter's output changes them: run
// the test and copy the digests it prints.
TEST (SameBits, RateConverterOutputMatchesTheCommittedDigests)
{
    struct Case
    {
        int numChannels;
        double from, to;
        const char* digest;
    };

    const Case cases[] = {
        { 2, 48000.0, 44100.0, "9714e160e912c984" },
        { 2, 44100.0, 96000.0, "3ad670e7879d2963" },
        { 1, 192000.0, 44100.0, "80023ddb187da81e" },
        { 1, 88200.0, 48000.0, "4ae9ca0a57df79ae" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to));
        auto input = swellingNoise (c.numChannels, 12000);
        KorvanellRender::RateConverter converter;
        converter.prepare (c.numChannels, c.from, c.to);
        juce::AudioBuffer<float> output (c.numChannels, converter.maximumOutputFor (input.getNumSamples()));
        const auto frames = converter.process (input.getArrayOfReadPointers(), input.getNumSamples(), output.getArrayOfWritePointers());
        output.setSize (c.numChannels, frames, true);
        EXPECT_EQ (digestOf (output).toStdString(), c.digest);
    }
}
