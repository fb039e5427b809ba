#pragma once

#include <vector>

namespace KorvanellRender
{
/**
    The low-pass filters of the rate converter's stages: Kaiser-windowed sincs, odd in
    length and symmetric about their centre tap, so linear in phase, designed for 180 dB
    of rejection (sox's "very high" quality aims at 175).

    The taps are computed when the converter is prepared, and must come out the same on
    every CPU: libm's sin and Bessel functions differ in their last bits from one platform
    to another, so these compute sin (pi x) and I0 from their power series with +, -, *
    and / alone, and the window's argument with sqrt, each correctly rounded in IEEE
    double arithmetic in the order written (the build keeps multiplies and adds apart).
*/
struct LowPassSpec
{
    double tapRate = 0.0;  // Hz: the rate the taps are spaced at
    double passband = 0.0; // Hz: flat up to here
    double stopband = 0.0; // Hz: rejected from here up
    double gain = 1.0;     // the gain at DC: an interpolator's up factor keeps the level
};

/** The design's rejection, in dB, over the stopband (and its ripple in the passband, as a ratio, is the same). */
inline constexpr double designRejectionDb = 180.0;

/** The fewest taps on each side of the centre that reach the design's rejection over the transition band. */
int minimumHalfLength (const LowPassSpec& spec);

/** The 2 halfLength + 1 taps, centred on tap halfLength, which must be at least minimumHalfLength. */
std::vector<double> designLowPass (const LowPassSpec& spec, int halfLength);

/** sin (pi x), from its power series after an exact reduction to |x| <= 1/2: within 2 ulp of the true value, the same everywhere. */
double sinPi (double x) noexcept;

/** The modified Bessel function of the first kind, of order 0, from its power series. */
double besselI0 (double x) noexcept;
} // namespace KorvanellRender
