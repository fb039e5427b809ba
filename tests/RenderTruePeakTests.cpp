#include "loudness/TruePeakMeter.h"

#include <ebur128.h>
#include <functional>
#include <gtest/gtest.h>

namespace
{
using KorvanellRender::TruePeakMeter;

// Our meter sums in float where libebur128 sums in double: a few parts in ten million,
// some 1e-6 dB, far inside this.
constexpr double toleranceDb = 1.0e-4;

/** libebur128's own true-peak mode, the reference: each channel's peak as a gain. */
std::vector<double> libebur128Peaks (const juce::AudioBuffer<float>& signal, double sampleRate)
{
    const auto numChannels = signal.getNumChannels();
    auto* state = ebur128_init (static_cast<unsigned int> (numChannels), static_cast<unsigned long> (sampleRate), EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE (state, nullptr);

    // libebur128 takes whole frames, the channels side by side: in stereo, sample 3 of channel 1
    // goes to 3 * 2 + 1 = 7.
    std::vector<float> interleaved (static_cast<size_t> (numChannels * signal.getNumSamples()));
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            interleaved[static_cast<size_t> (i * numChannels + channel)] = signal.getSample (channel, i);
    ebur128_add_frames_float (state, interleaved.data(), static_cast<size_t> (signal.getNumSamples()));

    std::vector<double> peaks (static_cast<size_t> (numChannels));
    for (int channel = 0; channel < numChannels; ++channel)
        ebur128_true_peak (state, static_cast<unsigned int> (channel), &peaks[static_cast<size_t> (channel)]);

    // Frees the state, so the peaks have to be copied out before this.
    ebur128_destroy (&state);
    return peaks;
}

/** Adds the signal to the meter in blocks of the given length, the last one shorter. */
void addInBlocks (TruePeakMeter& meter, const juce::AudioBuffer<float>& signal, int blockSize)
{
    // 4800 samples in blocks of 512 make nine full blocks and one of 192. The block size must be
    // above zero, or start never moves on.
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        meter.process (signal, start, juce::jmin (blockSize, signal.getNumSamples() - start));
}

using Generator = std::function<float (int channel, int index, double sampleRate)>;

/** A sine at a frequency and phase, a quarter turn further on each channel. */
Generator sine (double frequency, double phase, float gain)
{
    return [=] (int channel, int index, double sampleRate)
    {
        // The angle is worked out in double from the index itself, so no error builds up along the
        // signal; the sine alone is rounded to float.
        return gain * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * index / sampleRate + phase + juce::MathConstants<double>::halfPi * channel));
    };
}

/** White noise from a fixed seed, so every run measures the same samples. */
Generator noise (float gain)
{
    // The generator carries its random state from call to call, hence mutable. The test fills one
    // channel after the other, so the second gets the numbers that follow the first's, not a copy
    // of them.
    return [gain, random = juce::Random (1)] (int, int, double) mutable { return gain * (2.0f * random.nextFloat() - 1.0f); };
}

//==============================================================================
TEST (RenderTruePeak, ReadsAsLibebur128sTruePeakMode)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int numChannels, numSamples, blockSize;
        Generator generator;
        // Zero leaves this check out.
        double aboveSamplePeakDb = 0.0; // where the signal is known to peak between its samples
    };

    // A frequency such as 19997 Hz shares no factor with its rate, so the samples keep falling on
    // new points of the wave, some close to a crest and some far from it.
    const Case cases[] = {
        // A quarter of the rate at 45 degrees: every sample 3 dB below the crests.
        { "fs/4 between samples", 48000.0, 2, 4800, 512, sine (12000.0, juce::MathConstants<double>::pi / 4.0, 0.5f), 2.9 },
        { "fs/4 at 44.1 kHz", 44100.0, 1, 4410, 100, sine (11025.0, juce::MathConstants<double>::pi / 4.0, 0.9f), 2.9 },
        { "near Nyquist, 48 kHz", 48000.0, 2, 9600, 512, sine (19997.0, 0.31, 0.8f) },
        { "near Nyquist, 44.1 kHz", 44100.0, 2, 9000, 333, sine (21011.0, 1.13, 0.7f) },
        { "near Nyquist, 96 kHz (2x)", 96000.0, 2, 9600, 512, sine (40003.0, 2.9, 0.6f) },
        { "fs/4 at 96 kHz (2x)", 96000.0, 1, 9600, 64, sine (24000.0, juce::MathConstants<double>::pi / 4.0, 0.5f), 2.9 },
        { "near Nyquist, 192 kHz (no raising)", 192000.0, 2, 9600, 512, sine (80001.0, 0.5, 0.6f) },
        { "noise, 48 kHz", 48000.0, 2, 48000, 512, noise (0.9f) },
        { "noise, 96 kHz", 96000.0, 1, 20000, 4096, noise (0.5f) },
        { "noise, 5.1", 48000.0, 6, 12000, 480, noise (0.7f) },
        { "sines, 5.1 at 44.1 kHz", 44100.0, 6, 8000, 1000, sine (17000.0, 0.2, 0.5f) },
        { "impulse", 48000.0, 2, 100, 512, [] (int, int i, double) { return i == 40 ? 0.8f : 0.0f; } },
        { "impulse at the start", 48000.0, 1, 100, 512, [] (int, int i, double) { return i == 0 ? -0.8f : 0.0f; } },
        { "step", 44100.0, 2, 200, 7, [] (int, int i, double) { return i < 60 ? 0.0f : 0.5f; } },
        { "one sample", 48000.0, 2, 1, 512, [] (int, int, double) { return 0.5f; } },
        { "three samples", 48000.0, 1, 3, 1, [] (int, int i, double) { return i == 1 ? 0.5f : -0.5f; } },
        { "shorter than the filter", 48000.0, 2, 10, 512, sine (15000.0, 0.4, 0.9f) },
        { "every block length through one", 48000.0, 2, 2000, 1, sine (19000.0, 1.7, 0.9f) },
        { "blocks longer than a chunk", 48000.0, 2, 5000, 3001, sine (20500.0, 0.9, 0.9f) },
        // The channels take turns in the meter's scratch: the quiet one must not read the loud one's.
        { "a loud channel beside a quiet one", 48000.0, 2, 1004, 1000, [] (int channel, int i, double) { return (channel == 1 ? 0.9f : 0.01f) * std::sin (0.3f * (float) i); } },
        { "beyond full scale", 48000.0, 2, 4800, 512, sine (16000.0, 2.2, 1.5f) },
    };

    double worstDb = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> signal (c.numChannels, c.numSamples);
        for (int channel = 0; channel < c.numChannels; ++channel)
            for (int i = 0; i < c.numSamples; ++i)
                signal.setSample (channel, i, c.generator (channel, i, c.sampleRate));

        // A new meter for each case, so no peak or filter memory carries over from the one before.
        TruePeakMeter meter;
        meter.prepare (c.numChannels, c.sampleRate);
        addInBlocks (meter, signal, c.blockSize);

        const auto reference = libebur128Peaks (signal, c.sampleRate);
        for (int channel = 0; channel < c.numChannels; ++channel)
        {
            SCOPED_TRACE ("channel " + std::to_string (channel));
            const auto ours = static_cast<double> (meter.getPeak (channel));
            const auto theirs = reference[static_cast<size_t> (channel)];
            // Stops here on a zero reference, which the ratio below would divide by.
            ASSERT_GT (theirs, 0.0);

            // The tolerance of 0.0001 dB allows a ratio of about 1.0000115. A meter that read zero
            // would give minus infinity here and fail.
            const auto differenceDb = 20.0 * std::log10 (ours / theirs);
            EXPECT_NEAR (differenceDb, 0.0, toleranceDb) << ours << " against " << theirs;
            worstDb = std::max (worstDb, std::abs (differenceDb));

            if (c.aboveSamplePeakDb > 0.0)
            {
                // Shows that the meter finds the crests and not just the largest sample: at a gain
                // of 0.5 the fs/4 samples reach 0.354, and 0.5 over that is 3.01 dB, just above
                // the 2.9 asked for.
                const auto samplePeak = static_cast<double> (signal.getMagnitude (channel, 0, c.numSamples));
                EXPECT_GT (20.0 * std::log10 (ours / samplePeak), c.aboveSamplePeakDb);
            }
        }
    }

    std::cout << "worst difference from libebur128: " << worstDb << " dB\n";
}

TEST (RenderTruePeak, SilenceAndAResetMeasureNothing)
{
    juce::AudioBuffer<float> loud (2, 1000), silence (2, 1000);
    for (int i = 0; i < loud.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            loud.setSample (channel, i, i % 3 == 0 ? 0.9f : -0.9f);
    // A new AudioBuffer's samples are not set to zero, so the silence has to be written.
    silence.clear();

    // One rate for each way the cases above name: below the 2x rates, at 2x, and with no raising.
    for (const auto sampleRate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        TruePeakMeter meter;
        meter.prepare (2, sampleRate);
        meter.process (silence, 0, silence.getNumSamples());
        EXPECT_EQ (meter.getPeak (0), 0.0f);

        // What came before a reset, its peak and the filter's memory of it, is gone.
        meter.process (loud, 0, loud.getNumSamples());
        // Without a loud peak measured first, the zeros after the reset would prove nothing.
        ASSERT_GE (meter.getPeak (1), 0.9f);
        // The meter goes on without another prepare, so a reset has to keep its channels and rate.
        meter.reset();
        meter.process (silence, 0, silence.getNumSamples());
        EXPECT_EQ (meter.getPeak (0), 0.0f);
        EXPECT_EQ (meter.getPeak (1), 0.0f);
    }
}
} // namespace
