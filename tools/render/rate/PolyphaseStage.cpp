#include "rate/PolyphaseStage.h"

#include "Simd.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace KorvanellRender
{
namespace
{
/** The kernel's columns of partial sums, at every width: two registers of AVX-512, so that two chains of additions overlap. */
constexpr int columns = 16;

/** The columns' sum, in a fixed tree. */
[[gnu::always_inline]] inline double sumOfColumns (const double (&c)[columns]) noexcept
{
    double pairs[8];
    for (int j = 0; j < 8; ++j)
        pairs[j] = c[j] + c[j + 8];
    return ((pairs[0] + pairs[1]) + (pairs[2] + pairs[3])) + ((pairs[4] + pairs[5]) + (pairs[6] + pairs[7]));
}

/** What the kernel reads and moves on. */
struct Pass
{
    const double* phases;
    int length, up, down;
    const double* const* history;
    int filled;
    int& newest;
    int& phase;
    double* const* output;
    int count = 0;
};

/** Every output due from the samples in the history: both channels share each load of the taps. */
template <int numChannels>
struct PolyphaseRun
{
    template <typename Floats>
    [[gnu::always_inline]] static void run (Pass& pass) noexcept
    {
        using Doubles = typename Simd::DoublesOf<Floats>::Type;
        constexpr int lanes = sizeof (Doubles) / sizeof (double);
        constexpr int registers = columns / lanes;

        while (pass.newest < pass.filled)
        {
            const auto* taps = pass.phases + static_cast<size_t> (pass.phase) * static_cast<size_t> (pass.length);
            const auto oldest = pass.newest - (pass.length - 1);
            Doubles sums[numChannels][registers] {};
            for (int k = 0; k < pass.length; k += columns)
                for (int r = 0; r < registers; ++r)
                {
                    const auto tap = Simd::load<Doubles> (taps + k + r * lanes);
                    for (int c = 0; c < numChannels; ++c)
                        sums[c][r] = sums[c][r] + tap * Simd::load<Doubles> (pass.history[c] + oldest + k + r * lanes);
                }

            for (int c = 0; c < numChannels; ++c)
            {
                double column[columns];
                std::memcpy (column, sums[c], sizeof (column));
                pass.output[c][pass.count] = sumOfColumns (column);
            }
            ++pass.count;

            // down is at most three times up: no division needed.
            for (pass.phase += pass.down; pass.phase >= pass.up; pass.phase -= pass.up)
                ++pass.newest;
        }
    }
};
} // namespace

PolyphaseStage::PolyphaseStage (int upFactor, int downFactor, const std::vector<double>& filter, int channels, int maximumInputFrames)
    : up (upFactor), down (downFactor), numChannels (channels), maximumInput (maximumInputFrames)
{
    jassert (up >= 1 && down >= 1 && juce::jmax (up, down) <= 3 * juce::jmin (up, down) && (numChannels == 1 || numChannels == 2));
    const auto taps = static_cast<int> (filter.size());
    length = ((taps + up - 1) / up + columns - 1) / columns * columns;

    // Row p meets the samples oldest first: its tap m is h[p + (length - 1 - m) up].
    phases.assign (static_cast<size_t> (up) * static_cast<size_t> (length), 0.0);
    for (int p = 0; p < up; ++p)
        for (int m = 0; m < length; ++m)
            if (const auto tap = p + (length - 1 - m) * up; tap < taps)
                phases[static_cast<size_t> (p * length + m)] = filter[static_cast<size_t> (tap)];

    // Room for the taps' reach and a call's input.
    history.assign (static_cast<size_t> (numChannels), std::vector<double> (static_cast<size_t> (length - 1 + maximumInput)));
    reset();
}

void PolyphaseStage::reset() noexcept
{
    for (auto& samples : history)
        std::fill (samples.begin(), samples.end(), 0.0);
    filled = length - 1;
    newest = length - 1;
    phase = 0;
}

int PolyphaseStage::maximumOutputFor (int numInputFrames) const noexcept
{
    // The outputs of a call are the multiples of down in an interval numInputFrames * up long.
    return static_cast<int> ((static_cast<juce::int64> (numInputFrames) * up + down - 1) / down);
}

int PolyphaseStage::process (const double* const* input, int numInputFrames, double* const* output) noexcept
{
    jassert (numInputFrames <= maximumInput);
    const double* samples[2] {};
    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = history[static_cast<size_t> (c)];
        std::copy (input[c], input[c] + numInputFrames, channel.begin() + filled);
        samples[c] = channel.data();
    }
    filled += numInputFrames;

    Pass pass { phases.data(), length, up, down, samples, filled, newest, phase, output };
    if (numChannels == 2)
        Simd::runAtWidth<PolyphaseRun<2>> (preferredWidth(), pass);
    else
        Simd::runAtWidth<PolyphaseRun<1>> (preferredWidth(), pass);

    // Keep the samples from the oldest the next output needs.
    if (const auto drop = newest - (length - 1); drop > 0)
    {
        for (auto& channel : history)
            std::memmove (channel.data(), channel.data() + drop, static_cast<size_t> (filled - drop) * sizeof (double));
        filled -= drop;
        newest -= drop;
    }
    return pass.count;
}
} // namespace KorvanellRender
