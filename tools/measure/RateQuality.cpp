#include "RateQuality.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace KorvanellMeasure
{
namespace
{
double decibels (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1.0e-15));
}

/** A frequency folded into the band from 0 to half the rate, as sampling at the rate folds it. */
double folded (double frequency, double rate)
{
    const auto f = std::fmod (std::abs (frequency), rate);
    return f > 0.5 * rate ? rate - f : f;
}

constexpr int stretch = 65536;

/** The tones' levels in the output, in dB re amplitude, over a stretch a quarter of a second in. */
std::vector<double> levels (const Channels& output, const std::vector<double>& frequencies, double amplitude, int rate)
{
    const auto start = rate / 4;
    if (output[0].size() < static_cast<size_t> (start + stretch))
        throw std::runtime_error ("output too short");
    std::vector<double> result;
    for (const auto& tone : windowedTones (output[0].data() + start, stretch, frequencies, rate))
        result.push_back (decibels (std::abs (tone) / amplitude));
    return result;
}
} // namespace

/** A sum of sines, amplitude and frequency each, over a number of seconds, with a phase. */
Channels tones (const std::vector<std::pair<double, double>>& sines, int rate, double seconds, double phase)
{
    std::vector<float> samples (static_cast<size_t> (seconds * rate));
    for (size_t n = 0; n < samples.size(); ++n)
    {
        auto sum = 0.0;
        for (const auto& [amplitude, frequency] : sines)
            sum += amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (n) / rate + phase);
        samples[n] = static_cast<float> (sum);
    }
    return { samples };
}

RateQuality measureQuality (const Converter& convert, RatePair pair)
{
    RateQuality quality;
    const auto frequencies = passbandFrequencies (pair.passband());
    std::vector<std::pair<double, double>> sines;
    for (const auto frequency : frequencies)
        sines.push_back ({ 0.1, frequency });
    const auto passband = levels (convert (tones (sines, pair.from, 2.0), pair.from, pair.to), frequencies, 0.1, pair.to);
    for (const auto level : passband)
        quality.passbandWorst = std::max (quality.passbandWorst, std::abs (level));
    quality.atPassbandEdge = passband.back();

    // Going down, tones between the new half rate and the old fold back; going up, tones
    // in the passband leave images about each multiple of the input rate (but those of
    // the output rate, which fall on the tone). The frequencies are detuned from simple
    // fractions of the rates, so that the float samples' rounding spreads as noise rather
    // than gathering in lines of its own where an image or an alias would be read.
    constexpr double detune = 1.0 + 0.0001 * M_SQRT2;
    std::vector<std::pair<double, double>> probes;
    std::vector<double> unwanted;
    if (pair.from > pair.to)
        for (const auto share : { 0.505, 0.55, 0.75, 0.995 })
        {
            probes.push_back ({ 0.25, detune * (share * 0.5 * pair.from + (1.0 - share) * 0.5 * pair.to) });
            unwanted.push_back (folded (probes.back().second, pair.to));
        }
    else
        for (const auto share : { 0.25, 0.9999 })
        {
            probes.push_back ({ 0.5, share * pair.passband() / detune });
            for (int k = 1; k * pair.from < pair.to + pair.from; ++k)
                if ((k * pair.from) % pair.to != 0)
                    for (const auto image : { k * pair.from - probes.back().second, k * pair.from + probes.back().second })
                        unwanted.push_back (folded (image, pair.to));
        }
    const auto rejected = levels (convert (tones (probes, pair.from, 2.0), pair.from, pair.to), unwanted, probes[0].first, pair.to);
    quality.rejection = *std::max_element (rejected.begin(), rejected.end());

    if (pair.from > pair.to)
    {
        // A linear sweep, faded in and out over 50 ms, from just above the new half rate to just below the old.
        // Faded in and out over 50 ms by half a cosine each, whose spectrum falls too fast to reach the band below; the fades are not measured.
        const auto seconds = 4.0, low = 0.5 * pair.to * 1.005, high = 0.5 * pair.from * 0.999;
        // Its rounding to float, scaled up by 2^20, is converted apart: what the sweep
        // itself gives is the difference (the conversion is linear), without the rounding's
        // own part below the new half rate, which is the input's and rightly comes out.
        std::vector<float> sweep (static_cast<size_t> (seconds * pair.from)), rounding (sweep.size());
        for (size_t n = 0; n < sweep.size(); ++n)
        {
            const auto t = static_cast<double> (n) / pair.from;
            const auto fade = 0.5 - 0.5 * std::cos (M_PI * std::min ({ 1.0, t / 0.05, (seconds - t) / 0.05 }));
            const auto exact = 0.5 * fade * std::sin (2.0 * M_PI * (low * t + 0.5 * (high - low) * t * t / seconds));
            sweep[n] = static_cast<float> (exact);
            rounding[n] = static_cast<float> ((static_cast<double> (sweep[n]) - exact) * 0x1p20);
        }
        const auto output = convert ({ sweep }, pair.from, pair.to)[0];
        const auto roundingOutput = convert ({ rounding }, pair.from, pair.to)[0];
        std::vector<float> aliases;
        for (size_t n = 0; n < std::min (output.size(), roundingOutput.size()); ++n)
            aliases.push_back (static_cast<float> (static_cast<double> (output[n]) - 0x1p-20 * roundingOutput[n]));

        auto loudest = [&pair] (const std::vector<float>& samples)
        {
            const auto window = static_cast<size_t> (pair.to / 20);
            auto worst = 0.0;
            for (auto start = window * 2; start + window * 3 <= samples.size(); start += window)
                worst = std::max (worst, rmsOf (samples.data() + start, static_cast<int> (window)));
            return decibels (worst / (0.5 / std::sqrt (2.0)));
        };
        quality.sweepOutput = loudest (output);
        quality.sweep = loudest (aliases);
    }

    // An impulse on an input sample that falls on an output sample.
    const auto period = pair.from / std::gcd (pair.from, pair.to);
    const auto at = period * (pair.from / 4 / period + 1);
    std::vector<float> impulse (static_cast<size_t> (2 * at), 0.0f);
    impulse[static_cast<size_t> (at)] = 1.0f;
    const auto response = convert ({ impulse }, pair.from, pair.to)[0];
    const auto peak = static_cast<size_t> (std::max_element (response.begin(), response.end()) - response.begin());
    quality.peakOffset = static_cast<double> (peak) - static_cast<double> (at) * pair.to / pair.from;
    auto worst = 0.0;
    for (size_t m = 1; m <= std::min (peak, response.size() - 1 - peak); ++m)
        worst = std::max (worst, static_cast<double> (std::abs (response[peak + m] - response[peak - m])));
    quality.asymmetry = decibels (worst / response[peak]);

    // A sine's phase against the same sine at the new rate, as a delay.
    const auto sine = convert (tones ({ { 0.5, 997.0 } }, pair.from, 2.0, 0.7), pair.from, pair.to);
    const auto start = pair.to / 4;
    const auto tone = windowedTones (sine[0].data() + start, stretch, { 997.0 }, pair.to)[0];
    const auto expected = 0.7 + 2.0 * M_PI * 997.0 * start / pair.to;
    quality.delay = std::remainder (expected - std::arg (tone), 2.0 * M_PI) / (2.0 * M_PI * 997.0 / pair.to);
    return quality;
}
} // namespace KorvanellMeasure
