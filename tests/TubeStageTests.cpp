#include "ExpectedValues.h"
#include "TubeStage.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ios>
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

int ulpsBetween (float a, float b)
{
    int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (a));
    std::memcpy (&ib, &b, sizeof (b));
    return std::abs (ia - ib);
}

/** The stage a table of expected values names. */
const TubeStageConstants& constantsNamed (const char* stage)
{
    if (std::strcmp (stage, "mono") == 0)
        return monoStageConstants;
    return std::strcmp (stage, "mid") == 0 ? midStageConstants : sideStageConstants;
}
} // namespace

// The values pin the sound (tests/ExpectedValues.h): six digits worked out independently
// of this code, and the exact floats, which any change to the formula, its constants or
// its arithmetic order changes.
TEST (TubeStage, GivesTheReferenceValues)
{
    for (const auto& c : expected::tubeValues)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << ", x " << c.x);
        struct Stage
        {
            const TubeStageConstants& constants;
            double sixDigits;
            float exact;
        };
        const Stage stages[] = { { monoStageConstants, c.mono, c.exactMono }, { midStageConstants, c.mid, c.exactMid }, { sideStageConstants, c.side, c.exactSide } };
        for (const auto& stage : stages)
        {
            const auto shaped = shapeOne (stage.constants, c.drive, c.x);
            expectSixDigits (shaped, stage.sixDigits);
            EXPECT_EQ (ulpsBetween (shaped, stage.exact), 0) << std::hexfloat << "the stage gives " << shaped << ", not " << stage.exact;
        }
    }
}

TEST (TubeStage, SmallSignalSlopeFollowsTheDrive)
{
    for (const auto& c : expected::stageSlopes)
    {
        SCOPED_TRACE (testing::Message() << c.stage << " at drive " << c.drive << ", slope " << c.slope);
        const auto x = 1.0e-4f;
        EXPECT_NEAR (shapeOne (constantsNamed (c.stage), c.drive, x) / x, c.slope, 2.0e-4);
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
