#include "rate/RateConverter.h"

#include "rate/FftStage.h"
#include "rate/PolyphaseStage.h"
#include "rate/RateFilter.h"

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
    int base;   // one of rateFamilies
    int octave; // below rateOctaves

    int hertz() const noexcept { return base << octave; }
};

std::optional<Rate> rateOf (double hertz)
{
    for (const int base : rateFamilies)
        for (int octave = 0; octave < rateOctaves; ++octave)
            if (hertz == static_cast<double> (base << octave))
                return Rate { base, octave };
    return std::nullopt;
}

/** The passband's edge as a share of the lower rate: 20 kHz at 44.1 kHz. */
constexpr double passbandShare = 20000.0 / 44100.0;

/**
    One stage of a conversion, and where it stands against the sharp stage, which filters
    the signal to half the lower rate: before it the signal may hold anything up to half
    its rate, after it nothing above half the lower rate but images.
*/
struct Step
{
    enum class Place
    {
        before,
        sharp,
        after
    };

    int from, to;
    Place place;
};

/**
    Where a stage's filter rejects from: half the lower rate at the sharp stage; before
    it, where the signal would fold below that at the stage's output rate; after it, where
    the images of the band below it begin, about the stage's input rate.
*/
double stopbandOf (Step::Place place, int from, int to, double lower)
{
    switch (place)
    {
        case Step::Place::before:
            return to - 0.5 * lower;
        case Step::Place::sharp:
            return 0.5 * lower;
        case Step::Place::after:
            break;
    }
    return from - 0.5 * lower;
}

/**
    The stages of a conversion. Within a family: halvings down to the lower rate's octave,
    the sharp stage down an octave or up one, then doublings. Across the families the
    sharp stage is cheapest at an integer ratio, by FFT, and the stage after it, into the
    other family, may be short: the sharp stage keeps the rate, or doubles it, at the
    lowest rate of the input's family at least 1.5 times the lower rate (reached by
    halvings), so that the images it leaves begin a lower rate above its passband.
*/
std::vector<Step> chainOf (Rate input, Rate output)
{
    const auto lower = std::min (input.hertz(), output.hertz());
    auto lowest = input;
    while (lowest.octave > 0 && (lowest.base << (lowest.octave - 1)) >= lower)
        --lowest.octave;
    const auto sameFamily = input.base == output.base;
    auto sharpRate = sameFamily ? lower : lowest.hertz();
    if (sameFamily || 2 * sharpRate < 3 * lower)
        sharpRate *= 2;

    std::vector<Step> steps;
    auto rate = input.hertz();
    auto step = [&] (int to, Step::Place place)
    {
        steps.push_back ({ rate, to, place });
        rate = to;
    };
    while (rate > sharpRate)
        step (rate / 2, Step::Place::before);
    if (sameFamily)
    {
        step (input.hertz() > output.hertz() ? lower : sharpRate, Step::Place::sharp);
        while (rate < output.hertz())
            step (rate * 2, Step::Place::after);
    }
    else
    {
        step (sharpRate, Step::Place::sharp);
        step (output.hertz(), Step::Place::after);
    }
    return steps;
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
    const auto steps = input.hertz() == output.hertz() ? std::vector<Step> {} : chainOf (input, output);
    const auto lower = static_cast<double> (std::min (input.hertz(), output.hertz()));

    // The delay so far, in samples of the stage's input (the impulse at input sample 0
    // comes out centred on an output sample of each stage in turn).
    juce::int64 delay = 0, heldFrames = 0;
    auto frames = blockFrames;
    auto longest = blockFrames;
    for (const auto& [from, to, place] : steps)
    {
        const auto common = std::gcd (from, to);
        const auto up = to / common, down = from / common;

        LowPassSpec spec;
        spec.tapRate = static_cast<double> (from) * up;
        spec.passband = passbandShare * lower;
        spec.stopband = stopbandOf (place, from, to, lower);
        spec.gain = up;

        // The centre, in taps, brings the delay to a whole number of output samples.
        auto centre = static_cast<juce::int64> (minimumHalfLength (spec));
        centre += ((-(delay * up + centre)) % down + down) % down;
        delay = (delay * up + centre) / down;

        // A long filter at an integer ratio is cheaper by FFT; the others sum each output.
        const auto filter = designLowPass (spec, static_cast<int> (centre));
        if (up * down <= 2 && filter.size() >= fftFromTaps)
            stages.push_back (std::make_unique<FftStage> (up, down, filter, numChannels));
        else
            stages.push_back (std::make_unique<PolyphaseStage> (up, down, filter, numChannels, frames));
        frames = stages.back()->maximumOutputFor (frames);
        longest = std::max (longest, frames);

        // Input frames, at the converter's input rate, that this stage may hold back.
        heldFrames += (static_cast<juce::int64> (stages.back()->heldBack()) * input.hertz() + from - 1) / from;
    }
    latency = static_cast<int> (delay);

    // A stage with h frames held back gives at least (its input - h) x up / down outputs
    // from its start, so the whole chain at least (input - its frames held back) x
    // outputRate / inputRate: this many more reach latency + ceil (input x outputRate /
    // inputRate).
    const juce::int64 in = input.hertz(), out = output.hertz();
    flushFrames = stages.empty() ? 0 : static_cast<int> (((latency + 1) * in + out - 1) / out + heldFrames);

    for (auto& pair : buffers)
        for (auto& buffer : pair)
            buffer.assign (static_cast<size_t> (longest), 0.0);
}

void RateConverter::reset()
{
    for (auto& stage : stages)
        stage->reset();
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
            frames = stage->maximumOutputFor (frames);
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
            frames = stage->process (from, frames, to);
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
