#include "Oversampler.h"

#if KORVANELL_VECTOR_PATHS
    #include "Simd.h"

/*
    The oversampler's vector path, in Simd.h's registers of four lanes: left and right of a
    stage's direct branch, then left and right of its delayed branch, which is also the
    order of two stereo frames. It needs no wider register and is built once, for the
    instruction set every CPU of the architecture has (SSE2, NEON): built again for AVX2 it
    ran slower (docs/performance.md).
*/
namespace
{
using Simd::Floats4;

inline Floats4 load (const float* source) noexcept { return Simd::load<Floats4> (source); }
inline void store (float* destination, Floats4 a) noexcept { Simd::store (destination, a); }

/** a0 a1 b0 b1 */
inline Floats4 lowHalves (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 0, 1, 4, 5); }
/** a2 a3 b2 b3 */
inline Floats4 highHalves (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 2, 3, 6, 7); }
/** low0 low1 high2 high3 */
inline Floats4 lowHalfFrom (Floats4 low, Floats4 high) noexcept { return __builtin_shufflevector (low, high, 0, 1, 6, 7); }
/** a0 a2 b0 b2 */
inline Floats4 evenLanes (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 0, 2, 4, 6); }
/** a1 a3 b1 b3 */
inline Floats4 oddLanes (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 1, 3, 5, 7); }
/** a0 b0 a1 b1 */
inline Floats4 interleaveLow (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 0, 4, 1, 5); }
/** a2 b2 a3 b3 */
inline Floats4 interleaveHigh (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 2, 6, 3, 7); }

/**
    One direction of a 2x stage, held in registers, each lane running JUCE's arithmetic in
    JUCE's order. A direct branch one section longer than the delayed one runs its last
    section alone.
*/
template <size_t numDirect, size_t numDelayed>
struct VectorHalfBand
{
    static_assert (numDelayed == numDirect || numDelayed + 1 == numDirect);

    VectorHalfBand (const Oversampler::HalfBandFilter& filter, const float* sections) noexcept
    {
        for (size_t n = 0; n < numDirect; ++n)
        {
            const auto delayed = n < numDelayed ? filter.delayed[n] : 0.0f;
            alpha[n] = Floats4 { filter.direct[n], filter.direct[n], delayed, delayed };
            state[n] = load (sections + 4 * n);
        }
    }

    /** Writes the states back to where the plain path keeps them. */
    void save (float* sections) const noexcept
    {
        for (size_t n = 0; n < numDirect; ++n)
            store (sections + 4 * n, state[n]);
    }

    /** Runs one input per lane through its branch. */
    Floats4 process (Floats4 input) noexcept
    {
        for (size_t n = 0; n < numDirect; ++n)
        {
            const auto output = alpha[n] * input + state[n];
            state[n] = input - alpha[n] * output;
            input = n < numDelayed ? output : lowHalfFrom (output, input);
        }
        return input;
    }

    Floats4 alpha[numDirect], state[numDirect];
};

template <size_t s>
using UpStage = VectorHalfBand<Oversampler::vectorUpLengths[s][0], Oversampler::vectorUpLengths[s][1]>;

template <size_t s>
using DownStage = VectorHalfBand<Oversampler::vectorDownLengths[s][0], Oversampler::vectorDownLengths[s][1]>;

/**
    A down stage on an even and an odd frame: the output frame, in lanes 0 and 1, is the mean
    of the direct branch's output and the delayed branch's output of the step before.
*/
template <typename Stage>
inline Floats4 downStep (Stage& stage, Floats4& previous, Floats4 frames) noexcept
{
    const auto output = stage.process (frames);
    const auto result = (highHalves (previous, previous) + output) * 0.5f;
    previous = output;
    return result;
}

/** Two down steps, in order, with their output frames in one register. */
template <typename Stage>
inline Floats4 downPair (Stage& stage, Floats4& previous, Floats4 first, Floats4 second) noexcept
{
    const auto a = downStep (stage, previous, first);
    const auto b = downStep (stage, previous, second);
    return lowHalves (a, b);
}

/**
    The two frames of a register, each repeated, for an up stage to take one after the
    other: its direct branch gives the even output frame, its delayed branch the odd one.
*/
inline Floats4 evenFrame (Floats4 frames) noexcept { return lowHalves (frames, frames); }
inline Floats4 oddFrame (Floats4 frames) noexcept { return highHalves (frames, frames); }
inline Floats4 frameOf (Floats4 frames, size_t odd) noexcept { return odd != 0 ? oddFrame (frames) : evenFrame (frames); }

/**
    Runs the passes of a block of n host samples through the five-stage pipeline: four
    passes longer than the block, so that every stage sees every sample. Only the first and
    last four passes have stages with nothing to do; the rest run without asking.
*/
template <typename Pass>
inline void runPasses (size_t n, Pass&& pass) noexcept
{
    constexpr size_t fill = Oversampler::numStages - 1;
    size_t i = 0;
    for (; i < fill; ++i)
        pass (i, false);
    for (; i < n; ++i)
        pass (i, std::true_type {});
    for (; i < n + fill; ++i)
        pass (i, false);
}

// Every stage works one host sample behind the stage before it, so that the feedback loops
// of all five stages in one pass are independent of each other and can overlap.
template <bool stereo, typename Stages>
void up (const Stages& stages, const float* inLeft, const float* inRight, float* outLeft, float* outRight, size_t numSamples) noexcept
{
    UpStage<0> s1 (*stages.filters[0], stages.sections[0]);
    UpStage<1> s2 (*stages.filters[1], stages.sections[1]);
    UpStage<2> s3 (*stages.filters[2], stages.sections[2]);
    UpStage<3> s4 (*stages.filters[3], stages.sections[3]);
    UpStage<4> s5 (*stages.filters[4], stages.sections[4]);
    constexpr auto factor = static_cast<size_t> (Oversampler::factor);

    // Two frames per register, at 2x, 4x, 8x and 16x.
    Floats4 at2 {}, at4[2] {}, at8[4] {}, at16[8] {};

    // One pass: stage s works on host sample i - s, when there is one.
    auto pass = [&] (size_t i, auto everyStage)
    {
        const auto offset = factor * (i - 4);
        const bool runs[] = { everyStage || i < numSamples,
                              everyStage || (i >= 1 && i - 1 < numSamples),
                              everyStage || (i >= 2 && i - 2 < numSamples),
                              everyStage || (i >= 3 && i - 3 < numSamples),
                              everyStage || i >= 4 };

        // Each register is refilled right after it is used, so that the stages' steps
        // come mixed in the instruction stream and the CPU always has several to overlap.
    #pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k)
        {
            if (runs[4])
            {
                const auto a = s5.process (evenFrame (at16[k]));
                const auto b = s5.process (oddFrame (at16[k]));
                store (outLeft + offset + 4 * k, evenLanes (a, b));
                if constexpr (stereo)
                    store (outRight + offset + 4 * k, oddLanes (a, b));
            }

            if (runs[3])
                at16[k] = s4.process (frameOf (at8[k / 2], k % 2));

            if (k % 2 == 1)
            {
                const auto m = k / 2;
                if (runs[2])
                    at8[m] = s3.process (frameOf (at4[m / 2], m % 2));

                if (m % 2 == 1)
                {
                    const auto p = m / 2;
                    if (runs[1])
                        at4[p] = s2.process (frameOf (at2, p));

                    if (p == 1 && runs[0])
                        at2 = s1.process (Floats4 { inLeft[i], inRight[i], inLeft[i], inRight[i] });
                }
            }
        }
    };
    runPasses (numSamples, pass);

    s1.save (stages.sections[0]);
    s2.save (stages.sections[1]);
    s3.save (stages.sections[2]);
    s4.save (stages.sections[3]);
    s5.save (stages.sections[4]);
    juce::ignoreUnused (outRight);
}

// As going up, each stage works one host sample behind the stage before it, from 32x down.
template <bool stereo, typename Stages>
void down (const Stages& stages, const float* inLeft, const float* inRight, float* outLeft, float* outRight, size_t numSamples) noexcept
{
    DownStage<0> s1 (*stages.filters[0], stages.sections[0]);
    DownStage<1> s2 (*stages.filters[1], stages.sections[1]);
    DownStage<2> s3 (*stages.filters[2], stages.sections[2]);
    DownStage<3> s4 (*stages.filters[3], stages.sections[3]);
    DownStage<4> s5 (*stages.filters[4], stages.sections[4]);
    constexpr auto factor = static_cast<size_t> (Oversampler::factor);
    constexpr auto numStages = static_cast<size_t> (Oversampler::numStages);

    // Each stage's previous delayed-branch output, in lanes 2 and 3.
    Floats4 previous[numStages];
    for (size_t s = 0; s < numStages; ++s)
        previous[s] = Floats4 { 0.0f, 0.0f, stages.delays[s][0], stages.delays[s][1] };

    // Two frames per register, at 16x, 8x, 4x and 2x.
    Floats4 at16[8] {}, at8[4] {}, at4[2] {}, at2 {};

    // One pass: stage s works on host sample i - (4 - s), when there is one.
    auto pass = [&] (size_t i, auto everyStage)
    {
        const auto offset = factor * i;
        const bool runs[] = { everyStage || i >= 4,
                              everyStage || (i >= 3 && i - 3 < numSamples),
                              everyStage || (i >= 2 && i - 2 < numSamples),
                              everyStage || (i >= 1 && i - 1 < numSamples),
                              everyStage || i < numSamples };

        // Each register is used before it is refilled, and the stages' steps come mixed
        // in the instruction stream so that the CPU always has several to overlap.
    #pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k)
        {
            if (k % 8 == 0)
            {
                if (runs[0])
                {
                    const auto frame = downStep (s1, previous[0], at2);
                    outLeft[i - 4] = frame[0];
                    if constexpr (stereo)
                        outRight[i - 4] = frame[1];
                }

                if (runs[1])
                    at2 = downPair (s2, previous[1], at4[0], at4[1]);
            }

            if (k % 4 == 0 && runs[2])
                at4[k / 4] = downPair (s3, previous[2], at8[k / 2], at8[k / 2 + 1]);

            if (k % 2 == 0 && runs[3])
                at8[k / 2] = downPair (s4, previous[3], at16[k], at16[k + 1]);

            if (runs[4])
            {
                const auto left = load (inLeft + offset + 4 * k);
                const auto right = load (inRight + offset + 4 * k);
                at16[k] = downPair (s5, previous[4], interleaveLow (left, right), interleaveHigh (left, right));
            }
        }
    };
    runPasses (numSamples, pass);

    s1.save (stages.sections[0]);
    s2.save (stages.sections[1]);
    s3.save (stages.sections[2]);
    s4.save (stages.sections[3]);
    s5.save (stages.sections[4]);

    for (size_t s = 0; s < numStages; ++s)
    {
        stages.delays[s][0] = previous[s][2];
        stages.delays[s][1] = previous[s][3];
    }
    juce::ignoreUnused (outRight);
}

} // namespace

void Oversampler::runVectorPath (bool goingUp, const float* left, const float* right, float* outLeft, float* outRight, size_t numSamples) noexcept
{
    const auto stages = stagesOf (goingUp ? upStates : downStates, goingUp);
    const auto run = goingUp ? (channels == 2 ? up<true, VectorStages> : up<false, VectorStages>)
                             : (channels == 2 ? down<true, VectorStages> : down<false, VectorStages>);
    run (stages, left, right, outLeft, outRight, numSamples);
}
#endif
