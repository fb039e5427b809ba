#include "RateAnalysis.h"
#include "rate/RateConverter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace
{
using namespace KorvanellRender;
using KorvanellMeasure::Channels;

constexpr int allRates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };

struct RatePair
{
    int from, to;

    int lower() const { return std::min (from, to); }
    double passband() const { return lower() * 20000.0 / 44100.0; }
};

std::vector<RatePair> everyConversion()
{
    std::vector<RatePair> pairs;
    for (const auto from : allRates)
        for (const auto to : allRates)
            if (from != to)
                pairs.push_back ({ from, to });
    return pairs;
}

std::string nameOf (const testing::TestParamInfo<RatePair>& info)
{
    return std::to_string (info.param.from) + "To" + std::to_string (info.param.to);
}

int latencyOf (RatePair pair)
{
    RateConverter converter;
    converter.prepare (1, pair.from, pair.to);
    return converter.getLatency();
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1.0e-30));
}

/** A sum of sines, amplitude and frequency each, at a rate: samples [0, length). */
std::vector<float> tones (const std::vector<std::pair<double, double>>& sines, double rate, int length, double phase = 0.0)
{
    std::vector<float> samples (static_cast<size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        auto sum = 0.0;
        for (const auto& [amplitude, frequency] : sines)
            sum += amplitude * std::sin (2.0 * M_PI * frequency * n / rate + phase);
        samples[static_cast<size_t> (n)] = static_cast<float> (sum);
    }
    return samples;
}

/** Where the output is measured: past the filters' start-up, and the frames the input must give for it. */
struct Stretch
{
    int start, length, inputFrames;
};

Stretch stretchFor (RatePair pair)
{
    constexpr int length = 16384;
    const auto start = latencyOf (pair) + 64;
    const auto outputFrames = start + length + start;
    return { start, length, static_cast<int> (static_cast<juce::int64> (outputFrames) * pair.from / pair.to) + 1 };
}

class Conversion : public testing::TestWithParam<RatePair>
{
};

// Tones across the passband, from 1 % of its edge to the edge itself, come out at the
// level they went in (Kaiser's windows leave a ripple of 1e-9 in the passband).
TEST_P (Conversion, KeepsThePassbandFlat)
{
    const auto pair = GetParam();
    const auto stretch = stretchFor (pair);
    const auto frequencies = KorvanellMeasure::passbandFrequencies (pair.passband());
    std::vector<std::pair<double, double>> sines;
    for (const auto frequency : frequencies)
        sines.push_back ({ 0.1, frequency });

    const auto output = KorvanellMeasure::convertWhole ({ tones (sines, pair.from, stretch.inputFrames) }, pair.from, pair.to, 4096);
    ASSERT_GE (output[0].size(), static_cast<size_t> (stretch.start + stretch.length));
    const auto measured = KorvanellMeasure::windowedTones (output[0].data() + stretch.start, stretch.length, frequencies, pair.to);
    for (size_t t = 0; t < frequencies.size(); ++t)
        EXPECT_NEAR (decibels (std::abs (measured[t]) / 0.1), 0.0, 1.0e-5) << frequencies[t] << " Hz";
}

// Every output sample is the band-limited input at its time: tones in the passband come
// out as the same sines sampled at the new rate, with nothing else: no images of them
// (going up), nor the aliases of tones between half the new rate and half the old one
// (going down). What is left is the float samples' own rounding, near -160 dB.
TEST_P (Conversion, LeavesNoImagesOrAliases)
{
    const auto pair = GetParam();
    const auto stretch = stretchFor (pair);
    const std::vector<std::pair<double, double>> passing { { 0.25, 0.25 * pair.passband() }, { 0.25, pair.passband() } };
    auto sines = passing;
    if (pair.from > pair.to)
        for (const auto share : { 0.501, 0.55, 0.75, 0.995 })
            sines.push_back ({ 0.125, share * 0.5 * pair.from + (1.0 - share) * 0.5 * pair.to });

    const auto output = KorvanellMeasure::convertWhole ({ tones (sines, pair.from, stretch.inputFrames) }, pair.from, pair.to, 4096);
    ASSERT_GE (output[0].size(), static_cast<size_t> (stretch.start + stretch.length));
    const auto expected = tones (passing, pair.to, stretch.start + stretch.length);
    std::vector<float> residue;
    for (int n = stretch.start; n < stretch.start + stretch.length; ++n)
        residue.push_back (output[0][static_cast<size_t> (n)] - expected[static_cast<size_t> (n)]);
    EXPECT_LT (decibels (KorvanellMeasure::rmsOf (residue.data(), stretch.length)), -150.0);
}

// A linear-phase filter's impulse response is symmetric about its peak. An impulse on an
// input sample that falls on an output sample must peak there, after the latency is
// dropped, and its two sides must match to the float output's rounding.
TEST_P (Conversion, IsLinearInPhase)
{
    const auto pair = GetParam();
    const auto period = pair.from / std::gcd (pair.from, pair.to); // input samples between shared instants
    const auto at = period * (512 / period + 1);
    const auto peak = static_cast<size_t> (static_cast<juce::int64> (at) * pair.to / pair.from);
    std::vector<float> impulse (static_cast<size_t> (2 * at), 0.0f);
    impulse[static_cast<size_t> (at)] = 1.0f;

    const auto output = KorvanellMeasure::convertWhole ({ impulse }, pair.from, pair.to, 4096)[0];
    const auto loudest = std::max_element (output.begin(), output.end(), [] (float a, float b)
                                           {
                                               return std::abs (a) < std::abs (b);
                                           });
    ASSERT_EQ (static_cast<size_t> (loudest - output.begin()), peak);

    const auto span = std::min (peak, output.size() - 1 - peak);
    auto worst = 0.0f;
    for (size_t m = 1; m <= span; ++m)
        worst = std::max (worst, std::abs (output[peak + m] - output[peak - m]));
    EXPECT_LT (worst, 1.0e-6f * output[peak]);
}

// After the latency is dropped, output sample k is the input's signal at k / outputRate:
// a low sine lines up with the same sine computed at the new rate. An error of 1e-6 is
// a thousandth of a sample at 192 kHz for this sine, and a tap's width of the finest
// filter's grid would be hundreds of times that.
TEST_P (Conversion, LinesUpWithTheInput)
{
    const auto pair = GetParam();
    const auto stretch = stretchFor (pair);
    const std::vector<std::pair<double, double>> sine { { 0.5, 997.0 } };
    const auto output = KorvanellMeasure::convertWhole ({ tones (sine, pair.from, stretch.inputFrames, 0.7) }, pair.from, pair.to, 4096)[0];
    ASSERT_GE (output.size(), static_cast<size_t> (stretch.start + stretch.length));
    const auto expected = tones (sine, pair.to, stretch.start + stretch.length, 0.7);
    auto worst = 0.0f;
    for (int n = stretch.start; n < stretch.start + stretch.length; ++n)
        worst = std::max (worst, std::abs (output[static_cast<size_t> (n)] - expected[static_cast<size_t> (n)]));
    EXPECT_LT (worst, 1.0e-6f);
}

// The zeros inputFramesToFlush asks for bring out every output sample up to the input's
// length at the new rate, and they are no more than 50 ms of the input: the filters'
// latency and the blocks an FFT stage holds back.
TEST_P (Conversion, FlushesEveryOutputSample)
{
    const auto pair = GetParam();
    RateConverter converter;
    converter.prepare (2, pair.from, pair.to);
    for (const auto length : { 1, 2, 7, 160, 1001, 4410 })
    {
        SCOPED_TRACE (length);
        converter.reset();
        const auto total = length + converter.inputFramesToFlush();
        std::vector<float> zeros (static_cast<size_t> (total)), left (static_cast<size_t> (converter.maximumOutputFor (total))), right (left.size());
        const float* input[] = { zeros.data(), zeros.data() };
        float* output[] = { left.data(), right.data() };
        const auto given = converter.process (input, total, output);
        const auto wanted = converter.getLatency() + static_cast<int> ((static_cast<juce::int64> (length) * pair.to + pair.from - 1) / pair.from);
        EXPECT_GE (given, wanted);
    }
    EXPECT_LE (converter.inputFramesToFlush(), pair.from / 20);
}

INSTANTIATE_TEST_SUITE_P (RenderRateConverter, Conversion, testing::ValuesIn (everyConversion()), nameOf);

/** Noise of integer arithmetic, the same everywhere, on each channel. */
Channels noise (int numChannels, int length)
{
    juce::Random random (4242);
    Channels channels (static_cast<size_t> (numChannels));
    for (auto& channel : channels)
        for (int n = 0; n < length; ++n)
            channel.push_back (random.nextFloat() * 1.6f - 0.8f);
    return channels;
}

bool sameBits (const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
            return false;
    return true;
}

TEST (RenderRateConverter, TakesTheSixRatesAndNoOthers)
{
    for (const auto from : allRates)
        for (const auto to : allRates)
            EXPECT_TRUE (RateConverter::canConvert (from, to)) << from << " to " << to;

    for (const auto odd : { 0.0, -44100.0, 22050.0, 32000.0, 44100.5, 47999.0, 352800.0, 384000.0 })
    {
        EXPECT_FALSE (RateConverter::canConvert (odd, 48000.0)) << odd;
        EXPECT_FALSE (RateConverter::canConvert (44100.0, odd)) << odd;
    }
}

// The same rate in and out changes nothing and delays nothing.
TEST (RenderRateConverter, PassesTheSameRateThroughUntouched)
{
    const auto input = noise (2, 5000);
    for (const auto rate : allRates)
    {
        SCOPED_TRACE (rate);
        RateConverter converter;
        converter.prepare (2, rate, rate);
        EXPECT_EQ (converter.getLatency(), 0);
        EXPECT_EQ (converter.inputFramesToFlush(), 0);
        for (const auto callFrames : { 1, 3, 4096 })
            EXPECT_TRUE (sameBits (KorvanellMeasure::convertWhole (input, rate, rate, callFrames), input)) << "calls of " << callFrames;
    }
}

// The output depends on the input alone, not on how a caller cuts it into calls, and no
// call gives more than maximumOutputFor promised.
TEST (RenderRateConverter, GivesTheSameOutputForEveryCallSize)
{
    const RatePair pairs[] = { { 48000, 44100 }, { 44100, 48000 }, { 96000, 44100 }, { 44100, 192000 }, { 192000, 48000 }, { 48000, 96000 }, { 88200, 48000 }, { 176400, 192000 } };
    for (const auto numChannels : { 1, 2 })
    {
        const auto input = noise (numChannels, 6000);
        for (const auto pair : pairs)
        {
            SCOPED_TRACE (std::to_string (pair.from) + " to " + std::to_string (pair.to) + ", channels: " + std::to_string (numChannels));
            const auto whole = KorvanellMeasure::convertWhole (input, pair.from, pair.to, 1 << 20);
            for (const auto callFrames : { 1, 3, 4096 })
                EXPECT_TRUE (sameBits (KorvanellMeasure::convertWhole (input, pair.from, pair.to, callFrames), whole)) << "calls of " << callFrames;

            // Calls of changing sizes, each held to its bound, then the flush.
            RateConverter converter;
            converter.prepare (numChannels, pair.from, pair.to);
            auto padded = input;
            for (auto& channel : padded)
                channel.resize (channel.size() + static_cast<size_t> (converter.inputFramesToFlush()), 0.0f);
            const auto length = static_cast<int> (padded[0].size());
            Channels pieces (static_cast<size_t> (numChannels));
            for (int start = 0, call = 0; start < length; ++call)
            {
                const auto frames = std::min ((call * 977) % 1500 + 1, length - start);
                Channels output (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (converter.maximumOutputFor (frames))));
                const float* from[] = { padded[0].data() + start, padded.back().data() + start };
                float* to[] = { output[0].data(), output.back().data() };
                const auto count = converter.process (from, frames, to);
                ASSERT_LE (count, converter.maximumOutputFor (frames));
                for (size_t c = 0; c < pieces.size(); ++c)
                    pieces[c].insert (pieces[c].end(), output[c].begin(), output[c].begin() + count);
                start += frames;
            }
            for (size_t c = 0; c < pieces.size(); ++c)
            {
                ASSERT_GE (pieces[c].size(), whole[c].size() + static_cast<size_t> (converter.getLatency()));
                EXPECT_TRUE (std::equal (whole[c].begin(), whole[c].end(), pieces[c].begin() + converter.getLatency()));
            }
        }
    }
}

// After reset, as after prepare, the converter knows nothing of what it was given before.
TEST (RenderRateConverter, ForgetsItsInputOnReset)
{
    const auto input = noise (2, 3000);
    RateConverter fresh, used;
    fresh.prepare (2, 96000, 44100);
    used.prepare (2, 44100, 192000);
    used.prepare (2, 96000, 44100);

    auto run = [&input] (RateConverter& converter)
    {
        Channels output (2, std::vector<float> (static_cast<size_t> (converter.maximumOutputFor (3000))));
        const float* from[] = { input[0].data(), input[1].data() };
        float* to[] = { output[0].data(), output[1].data() };
        for (auto& channel : output)
            channel.resize (static_cast<size_t> (converter.process (from, 3000, to)));
        return output;
    };
    const auto expected = run (fresh);
    run (used);
    used.reset();
    EXPECT_TRUE (sameBits (run (used), expected));
}
} // namespace
