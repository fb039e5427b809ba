#include "Oversampler.h"

namespace
{
// Branch lengths (direct, delayed) of each stage, up then down, that the SSE2 path is
// built for: what JUCE's FilterDesign gives for the processor's figures.
constexpr size_t upLengths[Oversampler::numStages][2] = { { 4, 3 }, { 3, 2 }, { 2, 2 }, { 2, 2 }, { 2, 1 } };
constexpr size_t downLengths[Oversampler::numStages][2] = { { 3, 3 }, { 2, 2 }, { 2, 1 }, { 2, 1 }, { 1, 1 } };
} // namespace

#if KORVANELL_OVERSAMPLER_SSE2
    #include <emmintrin.h>

namespace
{
/** Lanes 0 and 1 of low, lanes 2 and 3 of high. */
inline __m128 lowHalfFrom (__m128 low, __m128 high) noexcept
{
    return _mm_castpd_ps (_mm_move_sd (_mm_castps_pd (high), _mm_castps_pd (low)));
}

/**
    One direction of a 2x stage, held in registers: the lanes are left and right of the
    direct branch, then left and right of the delayed branch, which is also the order of
    two stereo frames. Each lane runs JUCE's arithmetic in JUCE's order. A direct branch one
    section longer than the delayed one runs its last section alone.
*/
template <size_t numDirect, size_t numDelayed>
struct VectorHalfBand
{
    static_assert (numDelayed == numDirect || numDelayed + 1 == numDirect);

    VectorHalfBand (const Oversampler::HalfBandFilter& filter, const float* lanes) noexcept
    {
        for (size_t n = 0; n < numDirect; ++n)
        {
            const auto delayed = n < numDelayed ? filter.delayed[n] : 0.0f;
            alpha[n] = _mm_setr_ps (filter.direct[n], filter.direct[n], delayed, delayed);
            state[n] = _mm_loadu_ps (lanes + 4 * n);
        }
    }

    /** Writes the states back to where the plain path keeps them. */
    void store (float* lanes) const noexcept
    {
        for (size_t n = 0; n < numDirect; ++n)
            _mm_storeu_ps (lanes + 4 * n, state[n]);
    }

    /** Runs one input per lane through its branch. */
    __m128 process (__m128 input) noexcept
    {
        for (size_t n = 0; n < numDirect; ++n)
        {
            const auto output = _mm_add_ps (_mm_mul_ps (alpha[n], input), state[n]);
            state[n] = _mm_sub_ps (input, _mm_mul_ps (alpha[n], output));
            input = n < numDelayed ? output : lowHalfFrom (output, input);
        }
        return input;
    }

    __m128 alpha[numDirect], state[numDirect];
};

template <size_t s>
using UpStage = VectorHalfBand<upLengths[s][0], upLengths[s][1]>;

template <size_t s>
using DownStage = VectorHalfBand<downLengths[s][0], downLengths[s][1]>;

/**
    A down stage on an even and an odd frame: the output frame, in lanes 0 and 1, is the mean
    of the direct branch's output and the delayed branch's output of the step before.
*/
template <typename Stage>
inline __m128 downStep (Stage& stage, __m128& previous, __m128 frames) noexcept
{
    const auto output = stage.process (frames);
    const auto result = _mm_mul_ps (_mm_add_ps (_mm_movehl_ps (previous, previous), output), _mm_set1_ps (0.5f));
    previous = output;
    return result;
}

/** Two down steps, in order, with their output frames in one register. */
template <typename Stage>
inline __m128 downPair (Stage& stage, __m128& previous, __m128 first, __m128 second) noexcept
{
    const auto a = downStep (stage, previous, first);
    const auto b = downStep (stage, previous, second);
    return _mm_movelh_ps (a, b);
}

/**
    The two frames of a register, each repeated, for an up stage to take one after the
    other: its direct branch gives the even output frame, its delayed branch the odd one.
*/
inline __m128 evenFrame (__m128 frames) noexcept { return _mm_movelh_ps (frames, frames); }
inline __m128 oddFrame (__m128 frames) noexcept { return _mm_movehl_ps (frames, frames); }
inline __m128 frameOf (__m128 frames, size_t odd) noexcept { return odd != 0 ? oddFrame (frames) : evenFrame (frames); }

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
} // namespace

// Every stage works one host sample behind the stage before it, so that the feedback loops
// of all five stages in one pass are independent of each other and can overlap.
template <bool stereo>
void Oversampler::upVector (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    UpStage<0> s1 (filters[0].up, upStates[0].lanes.data());
    UpStage<1> s2 (filters[1].up, upStates[1].lanes.data());
    UpStage<2> s3 (filters[2].up, upStates[2].lanes.data());
    UpStage<3> s4 (filters[3].up, upStates[3].lanes.data());
    UpStage<4> s5 (filters[4].up, upStates[4].lanes.data());

    const auto numSamples = block.getNumSamples();
    const auto* inLeft = block.getChannelPointer (0);
    const auto* inRight = block.getChannelPointer (stereo ? 1 : 0);
    auto* outLeft = buffers.back().getWritePointer (0);
    auto* outRight = buffers.back().getWritePointer (stereo ? 1 : 0);

    // Two frames per register, at 2x, 4x, 8x and 16x.
    __m128 at2 = _mm_setzero_ps(), at4[2] = {}, at8[4] = {}, at16[8] = {};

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
                _mm_storeu_ps (outLeft + offset + 4 * k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
                if constexpr (stereo)
                    _mm_storeu_ps (outRight + offset + 4 * k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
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
                        at2 = s1.process (_mm_setr_ps (inLeft[i], inRight[i], inLeft[i], inRight[i]));
                }
            }
        }
    };
    runPasses (numSamples, pass);

    s1.store (upStates[0].lanes.data());
    s2.store (upStates[1].lanes.data());
    s3.store (upStates[2].lanes.data());
    s4.store (upStates[3].lanes.data());
    s5.store (upStates[4].lanes.data());
    juce::ignoreUnused (outRight);
}

// As going up, each stage works one host sample behind the stage before it, from 32x down.
template <bool stereo>
void Oversampler::downVector (juce::dsp::AudioBlock<float>& block) noexcept
{
    DownStage<0> s1 (filters[0].down, downStates[0].lanes.data());
    DownStage<1> s2 (filters[1].down, downStates[1].lanes.data());
    DownStage<2> s3 (filters[2].down, downStates[2].lanes.data());
    DownStage<3> s4 (filters[3].down, downStates[3].lanes.data());
    DownStage<4> s5 (filters[4].down, downStates[4].lanes.data());

    // Each stage's previous delayed-branch output, in lanes 2 and 3.
    __m128 previous[numStages];
    for (size_t s = 0; s < numStages; ++s)
        previous[s] = _mm_setr_ps (0.0f, 0.0f, downStates[s].delay[0], downStates[s].delay[1]);

    const auto numSamples = block.getNumSamples();
    const auto* inLeft = buffers.back().getReadPointer (0);
    const auto* inRight = buffers.back().getReadPointer (stereo ? 1 : 0);
    auto* outLeft = block.getChannelPointer (0);
    auto* outRight = block.getChannelPointer (stereo ? 1 : 0);

    // Two frames per register, at 16x, 8x, 4x and 2x.
    __m128 at16[8] = {}, at8[4] = {}, at4[2] = {}, at2 = _mm_setzero_ps();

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
                    _mm_store_ss (outLeft + i - 4, frame);
                    if constexpr (stereo)
                        _mm_store_ss (outRight + i - 4, _mm_shuffle_ps (frame, frame, _MM_SHUFFLE (1, 1, 1, 1)));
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
                const auto left = _mm_loadu_ps (inLeft + offset + 4 * k);
                const auto right = _mm_loadu_ps (inRight + offset + 4 * k);
                at16[k] = downPair (s5, previous[4], _mm_unpacklo_ps (left, right), _mm_unpackhi_ps (left, right));
            }
        }
    };
    runPasses (numSamples, pass);

    s1.store (downStates[0].lanes.data());
    s2.store (downStates[1].lanes.data());
    s3.store (downStates[2].lanes.data());
    s4.store (downStates[3].lanes.data());
    s5.store (downStates[4].lanes.data());

    for (size_t s = 0; s < numStages; ++s)
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, previous[s]);
        downStates[s].delay[0] = lanes[2];
        downStates[s].delay[1] = lanes[3];
    }
    juce::ignoreUnused (outRight);
}

template void Oversampler::upVector<true> (const juce::dsp::AudioBlock<const float>&) noexcept;
template void Oversampler::upVector<false> (const juce::dsp::AudioBlock<const float>&) noexcept;
template void Oversampler::downVector<true> (juce::dsp::AudioBlock<float>&) noexcept;
template void Oversampler::downVector<false> (juce::dsp::AudioBlock<float>&) noexcept;
#endif

bool Oversampler::fitsVectorPath (const Filters& stageFilters) noexcept
{
    auto fits = [] (const HalfBandFilter& filter, const size_t (&lengths)[2])
    {
        return filter.direct.size() == lengths[0] && filter.delayed.size() == lengths[1];
    };

    for (size_t s = 0; s < numStages; ++s)
        if (! fits (stageFilters[s].up, upLengths[s]) || ! fits (stageFilters[s].down, downLengths[s]))
            return false;
    return true;
}
