#include "rate/RateFilter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace KorvanellRender
{
namespace
{
constexpr double pi = 3.141592653589793238;

/** The integer nearest to x (halves away from zero), by the exact conversion to an integer. */
double nearestInteger (double x) noexcept
{
    return static_cast<double> (static_cast<int64_t> (x < 0.0 ? x - 0.5 : x + 0.5));
}

/** Kaiser's beta for a rejection in dB (his formula for above 50 dB). */
double kaiserBeta (double rejectionDb) noexcept
{
    return 0.1102 * (rejectionDb - 8.7);
}

/** sin (pi x) / (pi x), 1 at 0. */
double sincPi (double x) noexcept
{
    return x == 0.0 ? 1.0 : sinPi (x) / (pi * x);
}
} // namespace

double sinPi (double x) noexcept
{
    // sin (pi x) has period 2 and sin (pi (1 - r)) = sin (pi r): reduce to |r| <= 1/2,
    // where the series converges fast. Both reductions are exact for the arguments here.
    auto r = x - 2.0 * nearestInteger (x * 0.5);
    if (r > 0.5)
        r = 1.0 - r;
    else if (r < -0.5)
        r = -1.0 - r;

    // x - x^3/3! + x^5/5! - ..., nested: the term after x^25/25! is below 1e-22 of the sum.
    const auto t = pi * r;
    const auto t2 = t * t;
    auto sum = 1.0;
    for (int k = 12; k >= 1; --k)
        sum = 1.0 - t2 / static_cast<double> ((2 * k) * (2 * k + 1)) * sum;
    return t * sum;
}

double besselI0 (double x) noexcept
{
    // The sum of ((x/2)^k / k!)^2, term by term until a term no longer changes the sum.
    const auto q = x * x * 0.25;
    auto term = 1.0, sum = 1.0;
    for (int k = 1; sum + term != sum; ++k)
    {
        term = term * q / static_cast<double> (k * k);
        sum = sum + term;
    }
    return sum;
}

int minimumHalfLength (const LowPassSpec& spec)
{
    // Kaiser's estimate of the order, (A - 7.95) / (2.285 * the transition's width in
    // radians per tap), falls short at this rejection: his length reaches 172 dB, and 3 %
    // more 179 dB (the test DesignsFiltersThatMeetTheirRejection measures it).
    const auto transition = 2.0 * pi * (spec.stopband - spec.passband) / spec.tapRate;
    const auto order = 1.03 * (designRejectionDb - 7.95) / (2.285 * transition);
    return static_cast<int> (order * 0.5) + 1;
}

std::vector<double> designLowPass (const LowPassSpec& spec, int halfLength)
{
    // The ideal low-pass cut halfway through the transition band, sampled at the tap rate,
    // under a Kaiser window as wide as the filter.
    const auto cutoff = (spec.passband + spec.stopband) / spec.tapRate; // twice the cutoff, in cycles per tap
    const auto beta = kaiserBeta (designRejectionDb);
    const auto windowScale = 1.0 / besselI0 (beta);
    std::vector<double> taps (static_cast<size_t> (2 * halfLength + 1));
    for (int n = -halfLength; n <= halfLength; ++n)
    {
        const auto position = static_cast<double> (n) / static_cast<double> (halfLength);
        const auto window = besselI0 (beta * std::sqrt (1.0 - position * position)) * windowScale;
        taps[static_cast<size_t> (n + halfLength)] = spec.gain * cutoff * sincPi (cutoff * static_cast<double> (n)) * window;
    }
    return taps;
}
} // namespace KorvanellRender
