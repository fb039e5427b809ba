#include "loudness/TruePeakMeter.h"

#include <cstring>

namespace KorvanellRender
{
namespace
{
// The filter's length less one; its taps are shared out over the phases.
constexpr int order = 48;

constexpr int tapsPerPhase (int factor)
{
    return factor > 1 ? order / factor : 1;
}

// Four floats in one register, SSE2 or NEON, written once for either.
using Lanes = float __attribute__ ((vector_size (16)));
using LaneBits = std::int32_t __attribute__ ((vector_size (16)));
constexpr int width = 4;

// Outputs computed side by side: enough registers of them to hide the adds' latency.
constexpr int group = 2;

inline Lanes load (const float* source) noexcept
{
    Lanes lanes;
    std::memcpy (&lanes, source, sizeof (lanes));
    return lanes;
}

/** |lanes|, with the lanes outside `keep` set to zero, which cannot raise a peak. */
inline Lanes magnitude (Lanes lanes, LaneBits keep) noexcept
{
    return reinterpret_cast<Lanes> (reinterpret_cast<LaneBits> (lanes) & 0x7fffffff & keep);
}

inline Lanes larger (Lanes a, Lanes b) noexcept
{
    return a > b ? a : b;
}
} // namespace

void TruePeakMeter::prepare (int channels, double sampleRate)
{
    numChannels = channels;
    factor = sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1);

    const auto taps = tapsPerPhase (factor);
    historyLength = taps - 1;

    // Phase 0 is the sample itself: the sinc is zero at every other multiple of the
    // factor. Each coefficient is stored once per lane, ready to load.
    coefficients.resize (static_cast<size_t> ((factor - 1) * taps * width));
    for (int phase = 1; phase < factor; ++phase)
    {
        for (int k = 0; k < taps; ++k)
        {
            const auto j = phase + factor * k;
            const auto x = juce::MathConstants<double>::pi * (j - order / 2) / factor;
            const auto hann = 0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * j / order));
            const auto at = coefficients.begin() + ((phase - 1) * taps + k) * width;
            std::fill (at, at + width, static_cast<float> (std::sin (x) / x * hann));
        }
    }

    history.resize (static_cast<size_t> (numChannels * historyLength));
    // The last group of a chunk reads past its end; those lanes are masked off.
    window.resize (static_cast<size_t> (historyLength + chunkSize + group * width));
    peaks.resize (static_cast<size_t> (numChannels));
    reset();
}

void TruePeakMeter::reset()
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (peaks.begin(), peaks.end(), 0.0f);
}

void TruePeakMeter::process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);
        switch (factor)
        {
            case 4:
                processChannel<4> (channel, samples, numSamples);
                break;
            case 2:
                processChannel<2> (channel, samples, numSamples);
                break;
            default:
                processChannel<1> (channel, samples, numSamples);
                break;
        }
    }
}

template <int rateFactor>
void TruePeakMeter::processChannel (int channel, const float* samples, int numSamples)
{
    constexpr int taps = tapsPerPhase (rateFactor);
    constexpr int phases = rateFactor - 1;
    constexpr LaneBits laneIndex { 0, 1, 2, 3 };

    auto* past = history.data() + channel * historyLength;
    auto* x = window.data() + historyLength;
    const auto* c = coefficients.data();
    Lanes peak[group] {};

    for (int done = 0; done < numSamples;)
    {
        const auto length = std::min (chunkSize, numSamples - done);
        std::copy (past, past + historyLength, window.data());
        std::copy (samples + done, samples + done + length, x);

        for (int n = 0; n < length; n += group * width)
        {
            // Each phase's point after sample n + lane: the taps run back from that sample.
            Lanes sums[phases > 0 ? phases : 1][group] {};
            for (int k = 0; k < taps; ++k)
            {
                for (int g = 0; g < group; ++g)
                {
                    const auto input = load (x + n + g * width - k);
                    for (int p = 0; p < phases; ++p)
                        sums[p][g] += load (c + (p * taps + k) * width) * input;
                }
            }

            for (int g = 0; g < group; ++g)
            {
                const auto keep = laneIndex + g * width < LaneBits {} + (length - n);
                peak[g] = larger (peak[g], magnitude (load (x + n + g * width), keep));
                for (int p = 0; p < phases; ++p)
                    peak[g] = larger (peak[g], magnitude (sums[p][g], keep));
            }
        }

        std::copy (x + length - historyLength, x + length, past);
        done += length;
    }

    auto& channelPeak = peaks[static_cast<size_t> (channel)];
    for (int g = 0; g < group; ++g)
        for (int lane = 0; lane < width; ++lane)
            channelPeak = std::max (channelPeak, peak[g][lane]);
}

float TruePeakMeter::getPeak (int channel) const
{
    return peaks[static_cast<size_t> (channel)];
}
} // namespace KorvanellRender
