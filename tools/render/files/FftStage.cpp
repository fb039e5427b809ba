#include "FftStage.h"

#include "RateFilter.h"
#include "Simd.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace KorvanellRender
{
namespace
{
/**
    The transform's passes, in groups of 2 half points, each point k of the first half
    with point k of the second and the twiddle e^(-pi i k / half). Decimation in frequency
    takes the points in order and leaves the spectrum in bit-reversed order; decimation in
    time takes them so and leaves them in order: a convolution needs no reordering. Halves
    that fill whole registers run a register of butterflies at a time, the others one at a
    time, each butterfly the same arithmetic either way.
*/
template <bool inFrequency>
struct Passes
{
    template <typename Doubles>
    [[gnu::always_inline]] static void butterfly (double* ar, double* ai, double* br, double* bi, const double* wr, const double* wi) noexcept
    {
        const auto xr = Simd::load<Doubles> (ar), xi = Simd::load<Doubles> (ai);
        const auto yr = Simd::load<Doubles> (br), yi = Simd::load<Doubles> (bi);
        const auto cr = Simd::load<Doubles> (wr), ci = Simd::load<Doubles> (wi);
        if constexpr (inFrequency)
        {
            const auto dr = xr - yr, di = xi - yi;
            Simd::store (ar, xr + yr);
            Simd::store (ai, xi + yi);
            Simd::store (br, dr * cr - di * ci);
            Simd::store (bi, dr * ci + di * cr);
        }
        else
        {
            const auto tr = yr * cr - yi * ci;
            const auto ti = yr * ci + yi * cr;
            Simd::store (ar, xr + tr);
            Simd::store (ai, xi + ti);
            Simd::store (br, xr - tr);
            Simd::store (bi, xi - ti);
        }
    }

    template <typename Doubles>
    [[gnu::always_inline]] static void pass (double* xr, double* xi, const double* wr, const double* wi, size_t half, size_t size) noexcept
    {
        constexpr size_t lanes = sizeof (Doubles) / sizeof (double);
        for (size_t start = 0; start < size; start += 2 * half)
            for (size_t k = 0; k < half; k += lanes)
                butterfly<Doubles> (xr + start + k, xi + start + k, xr + start + half + k, xi + start + half + k, wr + k, wi + k);
    }

    template <typename Floats>
    [[gnu::always_inline]] static void run (double* xr, double* xi, const double* twiddleRe, const double* twiddleIm, size_t size) noexcept
    {
        using Doubles = typename Simd::DoublesOf<Floats>::Type;
        using One = double __attribute__ ((vector_size (sizeof (double))));
        constexpr size_t lanes = sizeof (Doubles) / sizeof (double);
        for (size_t p = 1; p < size; p *= 2)
        {
            // Halves from size / 2 down in frequency, up to it in time; half's twiddles start at half - 1.
            const auto half = inFrequency ? size / 2 / p : p;
            if (half >= lanes)
                pass<Doubles> (xr, xi, twiddleRe + half - 1, twiddleIm + half - 1, half, size);
            else
                pass<One> (xr, xi, twiddleRe + half - 1, twiddleIm + half - 1, half, size);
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
