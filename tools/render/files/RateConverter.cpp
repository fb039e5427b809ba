#include "RateConverter.h"

#include "RateFilter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <numeric>
#include <optional>

namespace KorvanellRender
{
namespace
{
/** A rate the converter takes: a family's base rate times 1, 2 or 4. */
struct Rate
{
    int base;   // 44100 or 48000
    int octave; // 0, 1 or 2

    int hertz() const noexcept { return base << octave; }
};

std::optional<Rate> rateOf (double hertz)
{
    for (const int base : { 44100, 48000 })
        for (int octave = 0; octave <= 2; ++octave)
            if (hertz == static_cast<double> (base << octave))
                return Rate { base, octave };
    return std::nullopt;
}

/** The passband's edge as a share of the lower rate: 20 kHz at 44.1 kHz. */
constexpr double passbandShare = 20000.0 / 44100.0;

/**
    The rates a conversion passes through: halvings down to the sharp stage's input, the
    sharp stage, then doublings up to the output. The sharp stage runs between the lowest
    rate of each family that is not below the lower of the two rates, or, within a family,
    between the lower rate and its octave.
*/
std::vector<int> chainOf (Rate input, Rate output)
{
    const auto lower = std::min (input.hertz(), output.hertz());
    auto lowestFrom = [lower] (Rate rate)
    {
        while (rate.octave > 0 && (rate.base << (rate.octave - 1)) >= lower)
            --rate.octave;
        return rate;
    };
    auto from = lowestFrom (input), to = lowestFrom (output);
    if (from.hertz() == to.hertz())
        ++(input.hertz() < output.hertz() ? to : from).octave;

    std::vector<int> rates;
    for (auto rate = input; rate.octave > from.octave; --rate.octave)
        rates.push_back (rate.hertz());
    rates.push_back (from.hertz());
    for (auto rate = to; rate.octave <= output.octave; ++rate.octave)
        rates.push_back (rate.hertz());
    return rates;
}
} // namespace

bool RateConverter::canConvert (double inputRate, double outputRate)
{
    return rateOf (inputRate).has_value() && rateOf (outputRate).has_value();
}

void RateConverter::prepare (int channels, double inputRate, double outputRate)
{
    jassert (canConvert (inputRate, outputRate) && (channels == 1 || channels == 2));
    numChannels = channels;
    stages.clear();
    latency = 0;

    const auto input = *rateOf (inputRate), output = *rateOf (outputRate);
    const auto rates = input.hertz() == output.hertz() ? std::vector<int> {} : chainOf (input, output);
    const auto lower = static_cast<double> (std::min (input.hertz(), output.hertz()));

    // The delay so far, in samples of the stage's input (the impulse at input sample 0
    // comes out centred on an output sample of each stage in turn).
    juce::int64 delay = 0;
    auto frames = blockFrames;
    auto longest = blockFrames;
    for (size_t s = 0; s + 1 < rates.size(); ++s)
    {
        const auto from = rates[s], to = rates[s + 1];
        const auto common = std::gcd (from, to);
        const auto up = to / common, down = from / common;

        // Filtered where the signal may fold into the band below half the lower rate.
        LowPassSpec spec;
        spec.tapRate = static_cast<double> (from) * up;
        spec.passband = passbandShare * lower;
        spec.stopband = static_cast<double> (std::min (from, to)) - 0.5 * lower;
        spec.gain = up;

        // The centre, in taps, brings the delay to a whole number of output samples.
        auto centre = static_cast<juce::int64> (minimumHalfLength (spec));
        centre += ((-(delay * up + centre)) % down + down) % down;
        delay = (delay * up + centre) / down;

        stages.emplace_back (up, down, designLowPass (spec, static_cast<int> (centre)), numChannels, frames);
        frames = stages.back().maximumOutputFor (frames);
        longest = std::max (longest, frames);
    }
    latency = static_cast<int> (delay);

    // Each stage gives at least ceil (its input x up / down) outputs from its start, so
    // the whole chain at least (input) x outputRate / inputRate: this many more reach
    // latency + ceil (input x outputRate / inputRate).
    const juce::int64 in = input.hertz(), out = output.hertz();
    flushFrames = static_cast<int> (((latency + 1) * in + out - 1) / out);
    if (stages.empty())
        flushFrames = 0;

    for (auto& pair : buffers)
        for (auto& buffer : pair)
            buffer.assign (static_cast<size_t> (longest), 0.0);
}

void RateConverter::reset()
{
    for (auto& stage : stages)
        stage.reset();
}

int RateConverter::getLatency() const
{
    return latency;
}

int RateConverter::inputFramesToFlush() const
{
    return flushFrames;
}

int RateConverter::maximumOutputFor (int numInputFrames) const
{
    auto total = 0;
    for (auto start = 0; start < numInputFrames; start += blockFrames)
    {
        auto frames = std::min (blockFrames, numInputFrames - start);
        for (const auto& stage : stages)
            frames = stage.maximumOutputFor (frames);
        total += frames;
    }
    return total;
}

int RateConverter::process (const float* const* input, int numInputFrames, float* const* output)
{
    auto written = 0;
    for (auto start = 0; start < numInputFrames; start += blockFrames)
    {
        auto frames = std::min (blockFrames, numInputFrames - start);
        double* from[2] {};
        double* to[2] {};
        for (int c = 0; c < numChannels; ++c)
        {
            from[c] = buffers[0][c].data();
            to[c] = buffers[1][c].data();
            std::copy (input[c] + start, input[c] + start + frames, from[c]);
        }

        for (auto& stage : stages)
        {
            frames = stage.process (from, frames, to);
            std::swap (from, to);
        }

        for (int c = 0; c < numChannels; ++c)
            std::transform (from[c], from[c] + frames, output[c] + written, [] (double x)
                            {
                                return static_cast<float> (x);
                            });
        written += frames;
    }
    return written;
}
} // namespace KorvanellRender
