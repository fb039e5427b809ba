#pragma once

#include "Simd.h"

/*
    The float tanh behind Tanh.h, written once in Simd.h's registers and run 4, 8 or 16
    lanes wide. Every lane runs the same IEEE single-precision operations in the same
    order (additions, multiplications, comparisons and selects, bit operations, table
    look-ups), so every width and every CPU gives the same bits.

    a = |x|, clamped to 9.125 (tanh rounds to 1 from about 9.0109), falls in one of seven
    slots by the exponent and top mantissa bit of a + 1: half octaves of a + 1, so the
    slots widen as tanh flattens: [0, 0.5), [0.5, 1), [1, 2), [2, 3), [3, 5), [5, 7) and
    [7, 9.125]. A table gives each slot's expansion point x0 and the coefficients of a
    degree-7 polynomial in t = a - x0, and the sign goes back on last. Inputs below 2^-12
    (and NaN) come back as they are: tanh x rounds to x there, and flushing denormals to
    zero must not change that. tools/tanh-accuracy has the Sollya script that made the
    table and the program that checks every float.
*/

namespace TanhKernel
{
/** One slot's expansion point and polynomial: c0 + (c1 t + t^2 (c2 + t (c3 + ... + t c7))) with t = a - x0. */
struct Slot
{
    float x0, c0, c1, c2, c3, c4, c5, c6, c7;
};

/** The slots by (bits of a + 1) >> 22, modulo 8, from tools/tanh-accuracy/tanh.sollya. */
inline constexpr Slot slots[8] = {
    { 0x1.8e7p0f, 0x1.d46538p-1f, 0x1.4dfba8p-3f, -0x1.318904p-3f, 0x1.50552ap-4f, -0x1.a0f1a8p-6f, -0x1.9c6022p-12f, 0x1.8a67eap-8f, -0x1.f5bcb8p-9f },      // a in [1, 2)
    { 0x1.38d8p1f, 0x1.f8577ep-1f, 0x1.e67616p-6f, -0x1.df2ee2p-6f, 0x1.35deeep-6f, -0x1.231b9p-7f, 0x1.964ef2p-9f, -0x1.7a8e12p-11f, 0x1.f04236p-15f },      // [2, 3)
    { 0x1.e79p1f, 0x1.ff7f3cp-1f, 0x1.016fb2p-9f, -0x1.012e6cp-9f, 0x1.557a14p-10f, -0x1.53bcd2p-11f, 0x1.16489p-12f, -0x1.7d2c78p-14f, 0x1.3329cp-16f },     // [3, 5)
    { 0x1.8d5p2f, 0x1.fffefp-1f, 0x1.0fec5ap-16f, -0x1.0febeap-16f, 0x1.6c7f36p-17f, -0x1.6bb1f2p-18f, 0x1.0c1ae6p-19f, -0x1.8c93bp-21f, 0x1.7d7064p-22f },   // [5, 7)
    { 0x1.fe28p2f, 0x1.fffff8p-1f, 0x1.00067ep-21f, -0x1.0030e2p-21f, 0x1.54d3d8p-22f, -0x1.511f0cp-23f, 0x1.14ff1p-24f, -0x1.a26128p-26f, 0x1.939a8ep-28f }, // a in [7, 9.125]
    {},                                                                                                                                                       // never reached
    { 0.0f, 0.0f, 0x1p0f, -0x1.e87642p-19f, -0x1.553118p-2f, -0x1.c7701p-10f, 0x1.254caap-3f, -0x1.be1824p-6f, -0x1.6cc83cp-6f },                             // [0, 0.5)
    { 0x1.82ep-1f, 0x1.46e7c4p-1f, 0x1.2f4674p-1f, -0x1.834668p-2f, 0x1.68af04p-5f, 0x1.9166bep-4f, -0x1.06542p-4f, -0x1.6a7ae8p-10f, 0x1.592998p-6f },       // [0.5, 1)
};

/** One coefficient of each lane's slot. */
template <typename Floats, typename Bits>
[[gnu::always_inline]] inline Floats lookup (float Slot::*coefficient, Bits slot) noexcept
{
    constexpr auto lanes = Simd::lanesOf<Floats>;
    Floats values;
#if defined(__GNUC__) && ! defined(__clang__)
    // One register permute (vpermps) at 8 and 16 lanes. At 4, GCC would branch on each
    // index, and clang (the sanitizer builds) has no variable shuffle: lane by lane there.
    if constexpr (lanes >= 8)
    {
        for (size_t i = 0; i < lanes; ++i)
            values[i] = slots[i % 8].*coefficient;
        return __builtin_shuffle (values, slot);
    }
#endif
    for (size_t i = 0; i < lanes; ++i)
        values[i] = slots[slot[i] % 8].*coefficient;
    return values;
}

/** tanh of every lane. */
template <typename Floats>
[[gnu::always_inline]] inline Floats tanh (Floats x) noexcept
{
    using Bits = typename Simd::BitsOf<Floats>::Type;
    const auto bits = (Bits) x;
    const auto sign = bits & 0x80000000u;
    const auto a = (Floats) (bits ^ sign);

    // Past the last slot tanh rounds to 1, which the last slot gives at 9.125; NaN stays NaN.
    const auto limit = Floats {} + 9.125f;
    const auto clamped = limit < a ? limit : a;
    const auto slot = (Bits) (clamped + 1.0f) >> 22;

    // Exact: x0 lies within a factor of two of every a in its slot.
    const auto t = clamped - lookup<Floats> (&Slot::x0, slot);
    auto high = lookup<Floats> (&Slot::c7, slot);
    high = high * t + lookup<Floats> (&Slot::c6, slot);
    high = high * t + lookup<Floats> (&Slot::c5, slot);
    high = high * t + lookup<Floats> (&Slot::c4, slot);
    high = high * t + lookup<Floats> (&Slot::c3, slot);
    high = high * t + lookup<Floats> (&Slot::c2, slot);
    // c0 apart, so that the first slot (c0 = 0, c1 = 1) is a + a^2 high, rounded once.
    const auto magnitude = lookup<Floats> (&Slot::c0, slot) + (lookup<Floats> (&Slot::c1, slot) * t + (t * t) * high);

    const auto result = (Floats) ((Bits) magnitude | sign);
    return a >= 0x1p-12f ? result : x;
}
} // namespace TanhKernel
