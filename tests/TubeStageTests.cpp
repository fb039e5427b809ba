/*
 * Pins down the tube stage's waveshaping from several sides: reference outputs, slope near zero,
 * the drive below which it does nothing, its asymmetry, and agreement between block and per-sample
 * processing. Tests that need a single output go through a helper that builds a fresh stage, sets
 * the drive and then processes a block of one sample. The others hold a stage themselves, because
 * they query it or feed it whole blocks.
 */
#include "TubeStage.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Agreement to one unit in the sixth significant digit.
void expectSixDigits (float actual, double expected)
{
    // The tolerance follows the expected value's decade: 0.232542 has a floored logarithm of -1,
    // giving 1e-6, while 40.6813 has 1, giving 1e-4. The expected value must not be zero, whose
    // logarithm is minus infinity.
    const auto unit = std::pow (10.0, std::floor (std::log10 (std::abs (expected))) - 5.0);
    EXPECT_NEAR (actual, expected, unit) << "expected " << expected;
}

// The stage works in place, so x is taken by value and overwritten with the result; the caller's
// sample stays as it was.
float shapeOne (const TubeStageConstants& constants, float drive, float x)
{
    TubeStage stage (constants);
    stage.setDrive (drive);
    stage.process (&x, 1);
    return x;
}

// Neighbouring floats of the same sign have bit patterns that differ by one as integers, so the
// difference counts representable steps. Both arguments are expected to share a sign.
int ulpsBetween (float a, float b)
{
    int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (a));
    std::memcpy (&ib, &b, sizeof (b));
    return std::abs (ia - ib);
}
} // namespace

// These values were worked out independently of this code, in single precision in
// the stage's order of operations; they pin the sound. Any change to the formula,
// its constants or its arithmetic order shows up here.
TEST (TubeStage, GivesTheReferenceValues)
{
    struct Case
    {
        float drive, x;
        double mono, mid, side;
    };

    const Case cases[] = {
        { 100.0f, 0.1f, 0.232542, 0.216216, 0.252114 },
        { 100.0f, 0.5f, 0.830729, 0.820780, 0.852544 },
        { 100.0f, -0.5f, -0.653491, -0.640341, -0.701365 },
        { 100.0f, 1.0f, 1.07974, 1.10686, 1.09044 },
        { 100.0f, -1.0f, -0.880464, -0.895853, -0.925433 },
        { 100.0f, 2.0f, 1.48133, 1.55793, 1.49133 },
        { 100.0f, 100.0f, 40.6813, 45.4890, 40.6913 },
        { 50.0f, 0.5f, 0.633540, 0.625210, 0.649462 },
        { 50.0f, -0.5f, -0.554944, -0.548371, -0.580520 },
        { 50.0f, 1.0f, 1.03730, 1.05026, 1.04605 },
        { 50.0f, -1.0f, -0.922519, -0.931866, -0.950059 },
    };

    for (const auto& c : cases)
    {
        // A failure is reported from inside expectSixDigits, so the trace is what identifies the
        // row.
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << ", x " << c.x);
        expectSixDigits (shapeOne (monoStageConstants, c.drive, c.x), c.mono);
        expectSixDigits (shapeOne (midStageConstants, c.drive, c.x), c.mid);
        expectSixDigits (shapeOne (sideStageConstants, c.drive, c.x), c.side);
    }
}

TEST (TubeStage, SmallSignalSlopeFollowsTheDrive)
{
    struct Case
    {
        const TubeStageConstants* constants;
        float drive;
        double slope;
    };

    const Case cases[] = {
        { &monoStageConstants, 100.0f, 2.26667 }, { &midStageConstants, 100.0f, 2.10345 }, { &sideStageConstants, 100.0f, 2.47733 },
        { &monoStageConstants, 50.0f, 1.36 },     { &midStageConstants, 50.0f, 1.31633 },  { &sideStageConstants, 50.0f, 1.4272 },
        { &monoStageConstants, 0.1f, 0.99990 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << ", slope " << c.slope);
        // Small enough that the curve is still almost straight, so output divided by input
        // approximates the slope at zero.
        const auto x = 1.0e-4f;
        EXPECT_NEAR (shapeOne (*c.constants, c.drive, x) / x, c.slope, 2.0e-4);
    }
}

TEST (TubeStage, BelowTenthOfAPercentLeavesSamplesBitExact)
{
    for (auto drive : { 0.0f, 0.05f, 0.0999f })
    {
        TubeStage stage (monoStageConstants);
        stage.setDrive (drive);
        EXPECT_FALSE (stage.isActive());

        float samples[] = { 0.3f, -1.0f, 7.0f, std::numeric_limits<float>::denorm_min() };
        // Copied before processing, which overwrites the samples.
        const auto original = std::vector<float> (std::begin (samples), std::end (samples));
        stage.process (samples, std::size (samples));
        for (size_t i = 0; i < std::size (samples); ++i)
            EXPECT_EQ (samples[i], original[i]);
    }

    TubeStage stage (monoStageConstants);
    stage.setDrive (0.1f);
    EXPECT_TRUE (stage.isActive());
}

TEST (TubeStage, SilenceStaysSilentAndPositiveHalfWavesComeOutLarger)
{
    for (const auto* constants : { &monoStageConstants, &midStageConstants, &sideStageConstants })
        for (auto drive : { 0.1f, 50.0f, 100.0f })
        {
            EXPECT_EQ (shapeOne (*constants, drive, 0.0f), 0.0f);
            // The negative half-wave's output is negated to compare magnitudes, as in 0.830729
            // against 0.653491 for the mono stage at drive 100 and x of 0.5.
            EXPECT_GT (shapeOne (*constants, drive, 0.7f), -shapeOne (*constants, drive, -0.7f));
        }
}

// The block path runs the same tanh and blend as the per-sample formula, whatever its
// vector width and the block's length: the same bits.
TEST (TubeStage, BlockPathMatchesThePerSampleFormula)
{
    juce::Random random (99);
    // An odd length leaves a remainder after full vectors of any even width, so the tail is
    // compared too.
    std::vector<float> input (100003);
    // Mixes inputs within 0.05 of zero with ones reaching 3, covering the nearly straight and the
    // strongly bent parts of the curve.
    for (auto& x : input)
        x = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 0.05f : 3.0f);

    for (const auto* constants : { &monoStageConstants, &midStageConstants, &sideStageConstants })
        for (auto drive : { 0.1f, 37.3f, 100.0f })
        {
            TubeStage stage (*constants);
            stage.setDrive (drive);
            auto output = input;
            stage.process (output.data(), output.size());

            // Keeping only the largest difference gives one failure per setting instead of one per
            // sample.
            auto worst = 0;
            for (size_t i = 0; i < input.size(); ++i)
                worst = std::max (worst, ulpsBetween (output[i], stage.processSample (input[i])));
            EXPECT_EQ (worst, 0) << "drive " << drive;
        }
}
