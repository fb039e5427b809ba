#include "Dither.h"
#include "ExpectedValues.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<float> noise (int numSamples, juce::int64 seed)
{
    std::vector<float> samples (static_cast<size_t> (numSamples), 0.0f);
    juce::Random random (seed);
    float last = 0.0f;
    addDither (samples.data(), numSamples, random, last);
    return samples;
}
} // namespace

TEST (Dither, IsLowLevelDcFreeFirstDifferenceOfTriangularNoise)
{
    const auto e = noise (1 << 20, 1234);
    const auto n = static_cast<double> (e.size());

    double sum = 0.0, sumSquares = 0.0, lagProducts = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < e.size(); ++i)
    {
        peak = std::max (peak, std::abs (e[i]));
        sum += e[i];
        sumSquares += static_cast<double> (e[i]) * e[i];
        if (i > 0)
            lagProducts += static_cast<double> (e[i]) * e[i - 1];
    }

    const auto rms = std::sqrt (sumSquares / n);
    EXPECT_LT (peak, ditherPeak);
    EXPECT_NEAR (rms, expected::ditherRms, 0.05e-6);
    EXPECT_LT (std::abs (sum / n), 1.0e-3 * rms);         // the first difference telescopes: no DC
    EXPECT_NEAR (lagProducts / sumSquares, -0.5, 0.01);   // 1 - z^-1 on white noise
}

TEST (Dither, CarriesOnAcrossBlocksAndDrawsNothingForAnEmptyBlock)
{
    const auto whole = noise (1000, 42);

    std::vector<float> pieces (1000, 0.0f);
    juce::Random random (42);
    float last = 0.0f;
    // Splits 1000 samples into blocks of 0, 1, 0, 998 and 1; a draw made for an empty block would
    // shift the later samples.
    addDither (pieces.data(), 0, random, last);
    EXPECT_EQ (last, 0.0f);
    addDither (pieces.data(), 1, random, last);
    addDither (pieces.data() + 1, 0, random, last);
    addDither (pieces.data() + 1, 998, random, last);
    addDither (pieces.data() + 999, 1, random, last);

    EXPECT_EQ (pieces, whole);
}

TEST (Dither, AddsToTheSignalWithoutScalingIt)
{
    std::vector<float> signal (4096, 0.25f);
    juce::Random random (7);
    float last = 0.0f;
    addDither (signal.data(), static_cast<int> (signal.size()), random, last);

    // Near 0.25 a float has steps of about 3e-8, so the sum is rounded and the match needs a small
    // tolerance.
    const auto alone = noise (4096, 7);
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_NEAR (signal[i] - 0.25f, alone[i], 1.0e-7f);
}
