#include "FloatBits.h"
#include "Tanh.h"
#include "TubeStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// The tube stage's tanh: within 2 ulps of the exact value, and the same bits from the
// scalar form, every vector width and either floating-point mode. tools/tanh-accuracy
// checks every float; these check a sweep and the places where things change.

namespace
{
/** How far a result is from tanh (x), in units of the float spacing at the exact value. */
double ulpsFromExact (float x, float result)
{
    const auto exact = std::tanh (static_cast<double> (x));
    return std::abs (static_cast<double> (result) - exact) / ulpAt (exact);
}

/** Every 1021st bit pattern, both signs, NaNs included: 4.2 million floats with their low bits all over. */
std::vector<float> sweep()
{
    std::vector<float> inputs;
    for (uint64_t bits = 0; bits <= std::numeric_limits<uint32_t>::max(); bits += 1021)
        inputs.push_back (fromBits (static_cast<uint32_t> (bits)));
    return inputs;
}

std::vector<VectorWidth> widthsThisCpuRuns()
{
    std::vector<VectorWidth> widths;
    for (auto width : { VectorWidth::four, VectorWidth::eight, VectorWidth::sixteen })
        if (canRun (width))
            widths.push_back (width);
    return widths;
}

/** Inputs that tanh rounds to themselves: zero, denormals, the smallest normals, the largest float below 2^-12. */
const float tinyAndSpecial[] = {
    0.0f,
    std::numeric_limits<float>::denorm_min(),
    1.0e-40f,
    std::numeric_limits<float>::min(),
    1.0e-30f,
    std::nextafter (0x1p-12f, 0.0f),
};
} // namespace

TEST (Tanh, StaysWithinTwoUlpsOverASweepOfTheWholeRange)
{
    auto worst = 0.0;
    float worstInput = 0.0f;
    for (auto x : sweep())
    {
        if (std::isnan (x))
            continue;
        const auto ulps = ulpsFromExact (x, tanhFloat (x));
        if (ulps > worst)
        {
            worst = ulps;
            worstInput = x;
        }
    }
    EXPECT_LE (worst, 2.0) << "at " << worstInput;
}

TEST (Tanh, StaysWithinTwoUlpsAndBelowOneWhereTheSlotsAndTheSaturationBegin)
{
    // Slot edges, the saturation (tanh rounds to 1 from 9.0109 on) and the clamp at 9.125.
    const float edges[] = { 0x1p-12f, 0.5f, 1.0f, 2.0f, 3.0f, 5.0f, 7.0f, 9.0f, 9.0109f, 9.125f };
    for (auto edge : edges)
    {
        auto x = edge;
        for (int i = 0; i < 64; ++i)
            x = std::nextafter (x, 0.0f);
        for (int i = 0; i < 128; ++i, x = std::nextafter (x, 100.0f))
        {
            SCOPED_TRACE (testing::Message() << "x = " << x);
            const auto result = tanhFloat (x);
            EXPECT_LE (ulpsFromExact (x, result), 2.0);
            EXPECT_LE (result, 1.0f);
        }
    }
}

TEST (Tanh, GivesExactlyOneFromTheSaturationOn)
{
    const float large[] = { 9.02f, 9.125f, 9.2f, 20.0f, 1.0e6f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity() };
    for (auto x : large)
    {
        EXPECT_EQ (tanhFloat (x), 1.0f) << x;
        EXPECT_EQ (tanhFloat (-x), -1.0f) << x;
    }
}

TEST (Tanh, IsOddToTheBit)
{
    // NaNs too: they come back as they are.
    for (auto x : sweep())
        ASSERT_EQ (toBits (tanhFloat (-x)), toBits (tanhFloat (x)) ^ 0x80000000u) << x;
}

TEST (Tanh, ReturnsTinyInputsAndNaNsAsTheyAre)
{
    std::vector<float> inputs (std::begin (tinyAndSpecial), std::end (tinyAndSpecial));
    for (auto x : tinyAndSpecial)
        inputs.push_back (-x);
    for (auto nan : { 0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7fc12345u })
        inputs.push_back (fromBits (nan));

    for (auto flushToZero : { false, true })
    {
        const auto noDenormals = flushToZero ? std::make_unique<juce::ScopedNoDenormals>() : nullptr;
        for (auto width : widthsThisCpuRuns())
        {
            std::vector<float> results (inputs.size());
            tanhFloats (inputs.data(), results.data(), inputs.size(), width);
            for (size_t i = 0; i < inputs.size(); ++i)
            {
                EXPECT_EQ (toBits (results[i]), toBits (inputs[i])) << inputs[i] << ", flushed " << flushToZero;
                EXPECT_EQ (toBits (tanhFloat (inputs[i])), toBits (inputs[i])) << inputs[i] << ", flushed " << flushToZero;
            }
        }
    }
}

TEST (Tanh, EveryWidthGivesTheScalarBitsWhateverTheLengthAlignmentAndMode)
{
    const auto inputs = sweep();
    std::vector<float> scalar (inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        scalar[i] = tanhFloat (inputs[i]);

    for (auto flushToZero : { false, true })
    {
        const auto noDenormals = flushToZero ? std::make_unique<juce::ScopedNoDenormals>() : nullptr;
        for (auto width : widthsThisCpuRuns())
        {
            // Runs of every length up to 40 at every misalignment, then the rest at once.
            std::vector<float> results (inputs.size());
            size_t start = 0;
            for (size_t length = 1; length <= 40; ++length)
            {
                tanhFloats (inputs.data() + start, results.data() + start, length, width);
                start += length;
            }
            tanhFloats (inputs.data() + start, results.data() + start, inputs.size() - start, width);

            for (size_t i = 0; i < inputs.size(); ++i)
                ASSERT_EQ (toBits (results[i]), toBits (scalar[i])) << "x = " << inputs[i] << ", width " << static_cast<int> (width) << ", flushed " << flushToZero;
        }
    }
}

TEST (Tanh, TubeStageGivesThePerSampleBitsAtEveryWidth)
{
    juce::Random random (7);
    std::vector<float> input (4099);
    for (auto& x : input)
        x = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 0.05f : 4.0f);

    for (const auto* constants : { &monoStageConstants, &midStageConstants, &sideStageConstants })
        for (auto drive : { 0.1f, 37.3f, 100.0f })
        {
            TubeStage stage (*constants);
            stage.setDrive (drive);
            for (auto width : widthsThisCpuRuns())
            {
                // From the second sample, so that the vectors start unaligned and the tail is short.
                auto output = input;
                stage.process (output.data() + 1, output.size() - 1, width);
                for (size_t i = 1; i < input.size(); ++i)
                    ASSERT_EQ (toBits (output[i]), toBits (stage.processSample (input[i])))
                        << "x = " << input[i] << ", drive " << drive << ", width " << static_cast<int> (width);
            }
        }
}

TEST (Tanh, MidSideStagesGiveThePerSampleBitsAtEveryWidth)
{
    juce::Random random (11);
    std::vector<float> left (2051), right (left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 0.05f : 4.0f);
        right[i] = (random.nextFloat() * 2.0f - 1.0f) * (random.nextBool() ? 0.05f : 4.0f);
    }

    // Drive 0 leaves the stages inactive, but mid and side are still formed and decoded.
    for (auto drive : { 0.0f, 0.1f, 63.8f, 100.0f })
    {
        TubeStage mid (midStageConstants), side (sideStageConstants);
        mid.setDrive (drive);
        side.setDrive (drive);
        for (auto width : widthsThisCpuRuns())
        {
            auto outLeft = left, outRight = right;
            TubeStage::processMidSide (mid, side, outLeft.data() + 1, outRight.data() + 1, left.size() - 1, width);
            for (size_t i = 1; i < left.size(); ++i)
            {
                const auto m = mid.processSample ((left[i] + right[i]) * 0.5f);
                const auto s = side.processSample ((left[i] - right[i]) * 0.5f);
                ASSERT_EQ (toBits (outLeft[i]), toBits (m + s)) << "sample " << i << ", drive " << drive << ", width " << static_cast<int> (width);
                ASSERT_EQ (toBits (outRight[i]), toBits (m - s)) << "sample " << i << ", drive " << drive << ", width " << static_cast<int> (width);
            }
        }
    }
}
