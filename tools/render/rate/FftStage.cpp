#include "rate/FftStage.h"

#include "Simd.h"
#include "rate/RateFilter.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace KorvanellRender
{
namespace
{
/** Complex numbers, a register of each part. */
template <typename Doubles>
struct Complex
{
    Doubles re, im;

    [[gnu::always_inline]] static Complex load (const double* re, const double* im, size_t at) noexcept
    {
        return { Simd::load<Doubles> (re + at), Simd::load<Doubles> (im + at) };
    }

    [[gnu::always_inline]] void store (double* toRe, double* toIm, size_t at) const noexcept
    {
        Simd::store (toRe + at, re);
        Simd::store (toIm + at, im);
    }

    [[gnu::always_inline]] Complex operator* (Complex w) const noexcept { return { re * w.re - im * w.im, re * w.im + im * w.re }; }
    [[gnu::always_inline]] Complex operator+ (Complex b) const noexcept { return { re + b.re, im + b.im }; }
    [[gnu::always_inline]] Complex operator- (Complex b) const noexcept { return { re - b.re, im - b.im }; }
};

/**
    The transform's passes, in groups of 2 half points, each point k of the first half
    with point k of the second and the twiddle e^(-pi i k / half). Decimation in frequency
    takes the points in order and leaves the spectrum in bit-reversed order; decimation in
    time takes them so and leaves them in order: a convolution needs no reordering. Two
    passes whose halves fill whole registers run together over each group of 4 quarter
    points, a register at a time, to move the points through memory once; the passes of
    halves narrower than a register run in the widest narrower register they fill, down
    to a butterfly at a time. Each butterfly is the same arithmetic whichever way, so the
    width does not change the bits.
*/
template <bool inFrequency>
struct Passes
{
    template <typename Doubles>
    [[gnu::always_inline]] static void butterfly (Complex<Doubles>& x, Complex<Doubles>& y, Complex<Doubles> w) noexcept
    {
        if constexpr (inFrequency)
        {
            const auto difference = x - y;
            x = x + y;
            y = difference * w;
        }
        else
        {
            const auto turned = y * w;
            y = x - turned;
            x = x + turned;
        }
    }

    /** The pass of one half: its twiddles start at half - 1. */
    template <typename Doubles>
    [[gnu::always_inline]] static void pass (double* xr, double* xi, const double* wr, const double* wi, size_t half, size_t size) noexcept
    {
        using C = Complex<Doubles>;
        constexpr size_t lanes = sizeof (Doubles) / sizeof (double);
        for (size_t start = 0; start < size; start += 2 * half)
            for (size_t k = 0; k < half; k += lanes)
            {
                auto x = C::load (xr, xi, start + k), y = C::load (xr, xi, start + half + k);
                butterfly (x, y, C::load (wr + half - 1, wi + half - 1, k));
                x.store (xr, xi, start + k);
                y.store (xr, xi, start + half + k);
            }
    }

    /** The passes of halves 2 quarter and quarter, in the transform's order. */
    template <typename Doubles>
    [[gnu::always_inline]] static void twoPasses (double* xr, double* xi, const double* wr, const double* wi, size_t quarter, size_t size) noexcept
    {
        using C = Complex<Doubles>;
        constexpr size_t lanes = sizeof (Doubles) / sizeof (double);
        const auto* outerRe = wr + 2 * quarter - 1;
        const auto* outerIm = wi + 2 * quarter - 1;
        for (size_t start = 0; start < size; start += 4 * quarter)
            for (size_t k = 0; k < quarter; k += lanes)
            {
                const auto at = start + k;
                auto a = C::load (xr, xi, at), b = C::load (xr, xi, at + quarter);
                auto c = C::load (xr, xi, at + 2 * quarter), d = C::load (xr, xi, at + 3 * quarter);
                const auto inner = C::load (wr + quarter - 1, wi + quarter - 1, k);
                const auto outerFirst = C::load (outerRe, outerIm, k), outerSecond = C::load (outerRe, outerIm, k + quarter);
                if constexpr (inFrequency)
                {
                    butterfly (a, c, outerFirst);
                    butterfly (b, d, outerSecond);
                    butterfly (a, b, inner);
                    butterfly (c, d, inner);
                }
                else
                {
                    butterfly (a, b, inner);
                    butterfly (c, d, inner);
                    butterfly (a, c, outerFirst);
                    butterfly (b, d, outerSecond);
                }
                a.store (xr, xi, at);
                b.store (xr, xi, at + quarter);
                c.store (xr, xi, at + 2 * quarter);
                d.store (xr, xi, at + 3 * quarter);
            }
    }

    template <typename Floats>
    [[gnu::always_inline]] static void run (double* xr, double* xi, const double* wr, const double* wi, size_t size) noexcept
    {
        using Doubles = typename Simd::DoublesOf<Floats>::Type;
        using One = double __attribute__ ((vector_size (sizeof (double))));
        constexpr size_t lanes = sizeof (Doubles) / sizeof (double);
        auto single = [&](size_t half) __attribute__ ((always_inline))
        {
            if (half >= lanes)
                pass<Doubles> (xr, xi, wr, wi, half, size);
            else if (half >= 4)
                pass<Simd::Doubles4> (xr, xi, wr, wi, half, size);
            else if (half >= 2)
                pass<Simd::Doubles2> (xr, xi, wr, wi, half, size);
            else
                pass<One> (xr, xi, wr, wi, half, size);
        };

        // Halves from size / 2 down in frequency, from 1 up in time.
        if constexpr (inFrequency)
            for (auto half = size / 2; half >= 1;)
            {
                if (half / 2 >= lanes)
                {
                    twoPasses<Doubles> (xr, xi, wr, wi, half / 2, size);
                    half /= 4;
                }
                else
                {
                    single (half);
                    half /= 2;
                }
            }
        else
            for (size_t half = 1; half < size;)
            {
                if (half >= lanes && 2 * half < size)
                {
                    twoPasses<Doubles> (xr, xi, wr, wi, half, size);
                    half *= 4;
                }
                else
                {
                    single (half);
                    half *= 2;
                }
            }
    }
};
} // namespace

FftStage::FftStage (int upFactor, int downFactor, const std::vector<double>& filter, int channels)
    : up (upFactor), down (downFactor), numChannels (channels), taps (static_cast<int> (filter.size()))
{
    jassert (up * down <= 2 && (numChannels == 1 || numChannels == 2));

    // Four times the filter's length, at least: half or more of each block is new samples.
    size = 1;
    while (size < 4 * taps)
        size *= 2;
    step = (size - taps + 1) / 2 * 2;

    for (int half = 1; half < size; half *= 2)
        for (int k = 0; k < half; ++k)
        {
            const auto turn = static_cast<double> (k) / static_cast<double> (half);
            twiddleRe.push_back (sinPi (0.5 - turn));
            twiddleIm.push_back (-sinPi (turn));
        }

    // The filter's spectrum, with the inverse transform's 1 / size (exact: a power of two).
    filterRe.assign (static_cast<size_t> (size), 0.0);
    filterIm.assign (static_cast<size_t> (size), 0.0);
    std::copy (filter.begin(), filter.end(), filterRe.begin());
    transform (filterRe.data(), filterIm.data(), true);
    for (int k = 0; k < size; ++k)
    {
        filterRe[static_cast<size_t> (k)] /= size;
        filterIm[static_cast<size_t> (k)] /= size;
    }

    re.resize (static_cast<size_t> (size));
    im.resize (static_cast<size_t> (size));
    for (auto& channel : history)
        channel.resize (static_cast<size_t> (size));
    reset();
}

void FftStage::reset() noexcept
{
    for (auto& channel : history)
        std::fill (channel.begin(), channel.end(), 0.0);
    filled = 0;
}

int FftStage::maximumOutputFor (int numInputFrames) const noexcept
{
    // The blocks the held-back samples and these can fill, each giving step / down outputs.
    const auto blocks = (static_cast<juce::int64> (step) - 1 + static_cast<juce::int64> (numInputFrames) * up) / step;
    return static_cast<int> (blocks * (step / down));
}

int FftStage::heldBack() const noexcept
{
    return (step - 1 + up - 1) / up;
}

int FftStage::process (const double* const* input, int numInputFrames, double* const* output) noexcept
{
    auto count = 0;
    for (int i = 0; i < numInputFrames;)
    {
        // As many frames as the block has room for; going up, each is followed by a zero.
        const auto frames = std::min (numInputFrames - i, (step - filled) / up);
        for (int c = 0; c < numChannels; ++c)
        {
            auto* to = history[static_cast<size_t> (c)].data() + (taps - 1) + filled;
            for (int n = 0; n < frames; ++n)
            {
                to[n * up] = input[c][i + n];
                if (up == 2)
                    to[n * up + 1] = 0.0;
            }
        }
        filled += frames * up;
        i += frames;
        if (filled == step)
            count = runBlock (output, count);
    }
    return count;
}

int FftStage::runBlock (double* const* output, int count) noexcept
{
    std::copy (history[0].begin(), history[0].end(), re.begin());
    if (numChannels == 2)
        std::copy (history[1].begin(), history[1].end(), im.begin());
    else
        std::fill (im.begin(), im.end(), 0.0);
    transform (re.data(), im.data(), true);

    // Times the filter's spectrum (both in bit-reversed order), conjugated: the forward
    // transform of the conjugate is the conjugate of the inverse transform, times size.
    for (size_t k = 0; k < static_cast<size_t> (size); ++k)
    {
        const auto r = re[k] * filterRe[k] - im[k] * filterIm[k];
        const auto i = re[k] * filterIm[k] + im[k] * filterRe[k];
        re[k] = r;
        im[k] = -i;
    }
    transform (re.data(), im.data(), false);

    // The circular convolution is the linear one from tap taps - 1 on; the block starts
    // on an even sample at the taps' rate, so going down the outputs are its even ones.
    for (int t = 0; t < step; t += down)
    {
        const auto n = static_cast<size_t> (taps - 1 + t);
        output[0][count] = re[n];
        if (numChannels == 2)
            output[1][count] = -im[n];
        ++count;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = history[static_cast<size_t> (c)];
        std::copy (channel.begin() + step, channel.begin() + step + (taps - 1), channel.begin());
    }
    filled = 0;
    return count;
}

void FftStage::transform (double* xr, double* xi, bool toBitReversed) const noexcept
{
    if (toBitReversed)
        Simd::runAtWidth<Passes<true>> (preferredWidth(), xr, xi, twiddleRe.data(), twiddleIm.data(), static_cast<size_t> (size));
    else
        Simd::runAtWidth<Passes<false>> (preferredWidth(), xr, xi, twiddleRe.data(), twiddleIm.data(), static_cast<size_t> (size));
}
} // namespace KorvanellRender
