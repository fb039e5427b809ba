#include "rate/FftStage.h"
#include "rate/PolyphaseStage.h"
#include "rate/RateFilter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

// The rate converter's parts on their own: its filters' maths and design, and its two
// ways of filtering. RenderRateConverterTests holds the whole converter to its
// conversions.
namespace
{
using namespace KorvanellRender;

// The filters' own maths, from + - * / and sqrt alone, against libm's in long double
// (whose pi x keeps the argument exact enough to judge sinPi by).
TEST (RenderRateStages, ComputesSinesAndBesselFunctionsAsLibmDoes)
{
    const auto pi = 3.141592653589793238462643383279502884L;
    for (double x = -150.0; x <= 150.0; x += 0.0137)
        ASSERT_NEAR (sinPi (x), static_cast<double> (std::sin (pi * x)), 3.0e-16) << x;
    for (const auto x : { 0.5, 0.499999, 1.0, 2.0, -0.25, 1.0e-9, 1.0e-300 })
    {
        const auto exact = static_cast<double> (std::sin (pi * x));
        EXPECT_NEAR (sinPi (x), exact, std::max (2.0 * DBL_EPSILON * std::abs (exact), 1.0e-18)) << x; // 2 ulp
    }
    for (double x = 0.0; x <= 25.0; x += 0.01)
        ASSERT_NEAR (besselI0 (x) / std::cyl_bessel_i (0.0, x), 1.0, 1.0e-14) << x;
}

/** The filter's gain at a frequency, in double: it is symmetric, so its response is real. */
double responseOf (const std::vector<double>& taps, double frequency, double tapRate)
{
    const auto centre = static_cast<int> (taps.size() / 2);
    auto sum = taps[static_cast<size_t> (centre)];
    for (int n = 1; n <= centre; ++n)
        sum += 2.0 * taps[static_cast<size_t> (centre + n)] * std::cos (2.0 * M_PI * frequency * n / tapRate);
    return sum;
}

// The designs come within 3 dB of their rejection over the whole stopband (the long
// filters within 1 dB), past sox's 175 dB, and keep the passband within twice the same
// ratio of its gain: a sharp octave (48 to 96 kHz) and a wide one after it.
TEST (RenderRateStages, DesignsFiltersThatMeetTheirRejection)
{
    const auto passband = 48000.0 * 20000.0 / 44100.0;
    const LowPassSpec specs[] = { { 96000.0, passband, 24000.0, 2.0 }, { 192000.0, passband, 72000.0, 2.0 } };
    for (const auto& spec : specs)
    {
        SCOPED_TRACE (spec.stopband);
        const auto taps = designLowPass (spec, minimumHalfLength (spec));
        const auto ratio = std::pow (10.0, -designRejectionDb / 20.0);
        auto worstPass = 0.0, worstStop = 0.0;
        for (int k = 0; k <= 400; ++k)
            worstPass = std::max (worstPass, std::abs (responseOf (taps, spec.passband * k / 400, spec.tapRate) / spec.gain - 1.0));
        for (int k = 0; k <= 2000; ++k)
        {
            const auto frequency = spec.stopband + (0.5 * spec.tapRate - spec.stopband) * std::pow (k / 2000.0, 2.0);
            worstStop = std::max (worstStop, std::abs (responseOf (taps, frequency, spec.tapRate)) / spec.gain);
        }
        EXPECT_LT (worstPass, 2.0 * ratio);
        EXPECT_LT (20.0 * std::log10 (worstStop), -designRejectionDb + 3.0);
    }
}

/** A stage's whole output for stereo noise handed over in calls of a few sizes in turn, then flushed by a block of zeros. */
std::vector<std::vector<double>> runStage (RateStage& stage, int length)
{
    const auto total = length + 8192;
    std::vector<double> input[2];
    juce::Random random (99);
    for (auto& channel : input)
        for (int n = 0; n < total; ++n)
            channel.push_back (n < length ? random.nextDouble() - 0.5 : 0.0);

    std::vector<std::vector<double>> output (2);
    for (int start = 0, call = 0; start < total; ++call)
    {
        const auto frames = std::min ({ 1 + (call * 389) % 700, total - start, 1024 });
        std::vector<double> left (static_cast<size_t> (stage.maximumOutputFor (frames))), right (left.size());
        const double* from[] = { input[0].data() + start, input[1].data() + start };
        double* to[] = { left.data(), right.data() };
        const auto count = stage.process (from, frames, to);
        output[0].insert (output[0].end(), left.begin(), left.begin() + count);
        output[1].insert (output[1].end(), right.begin(), right.begin() + count);
        start += frames;
    }
    return output;
}

// Convolving by FFT gives the sums each output's taps give, to the rounding of doubles,
// up an octave, down one and at the same rate, left and right alike.
TEST (RenderRateStages, ConvolvesByFftAsBySums)
{
    const auto taps = designLowPass ({ 96000.0, 20000.0, 22050.0, 1.0 }, 1001);
    for (const auto& [up, down] : { std::pair { 2, 1 }, std::pair { 1, 2 }, std::pair { 1, 1 } })
    {
        SCOPED_TRACE (std::to_string (up) + " up, " + std::to_string (down) + " down");
        FftStage fft (up, down, taps, 2);
        PolyphaseStage sums (up, down, taps, 2, 1024);
        const auto byFft = runStage (fft, 20000), bySums = runStage (sums, 20000);
        for (size_t c = 0; c < 2; ++c)
        {
            const auto common = std::min (byFft[c].size(), bySums[c].size());
            ASSERT_GE (common, static_cast<size_t> (20000 * up / down));
            auto worst = 0.0;
            for (size_t n = 0; n < common; ++n)
                worst = std::max (worst, std::abs (byFft[c][n] - bySums[c][n]));
            EXPECT_LT (worst, 1.0e-14);
        }
    }
}
} // namespace
