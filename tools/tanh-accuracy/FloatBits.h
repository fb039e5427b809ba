#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Float bit patterns and ulps, for the tanh's accuracy check and its tests.

/** The float with these bits. */
inline float fromBits (uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

/** The bits of a float. */
inline uint32_t toBits (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/** The spacing of floats at the exact value: 2^-24 just below 1, so coming out at 1 counts as half an ulp. */
inline double ulpAt (double exact)
{
    const auto exponent = std::max (std::ilogb (std::abs (exact)), std::numeric_limits<float>::min_exponent - 1);
    return std::ldexp (1.0, exponent - (std::numeric_limits<float>::digits - 1));
}
