#pragma once

#include "CpuFeatures.h"
#include "FloatRules.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

/*
    The signal path's vector code, in one style: GCC's vector types (which clang shares),
    with C++ operators for lane-by-lane arithmetic and __builtin_shufflevector to move lanes.
    A lane is one float of a register; a VectorWidth says how many a register holds. Every
    operator is one IEEE single-precision operation per lane, rounded on its own (the build's
    -ffp-contract=off keeps a multiply and an add apart), so the bits do not depend on the
    instructions the compiler picks: SSE2 or AVX encodings, NEON, or plain floats.

    A kernel is written once, as a struct with a `template <typename Floats> static void
    run (...)`, and runAtWidth builds it inside one function per width, each built for that
    width's instruction set. Everything a kernel calls, lambdas included, is always_inline:
    a call the compiler left out of line would run code built for the baseline instruction
    set, and a vector passed by value to it would arrive in other registers. -Wpsabi warns
    of such calls; none is left, so the files holding kernels turn that warning off.
*/
namespace Simd
{
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef float Floats16 __attribute__ ((vector_size (64)));

/**
    Registers of doubles, for sums that need double precision, as wide as the registers of
    floats of each width. A kernel keeps its sums in a fixed number of columns, whatever
    the width, spread over as many registers as that width takes, so that each column runs
    the same arithmetic, and gives the same bits, on every CPU.
*/
typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
typedef double Doubles8 __attribute__ ((vector_size (64)));

/** The register of doubles as wide as a register of floats. */
template <typename Floats>
struct DoublesOf;

template <>
struct DoublesOf<Floats4>
{
    typedef Doubles2 Type;
};

template <>
struct DoublesOf<Floats8>
{
    typedef Doubles4 Type;
};

template <>
struct DoublesOf<Floats16>
{
    typedef Doubles8 Type;
};

/** The number of lanes of a register type. */
template <typename Floats>
inline constexpr size_t lanesOf = sizeof (Floats) / sizeof (float);

/** The unsigned integer register of the same lanes, for bit operations. */
template <typename Floats>
struct BitsOf;

template <>
struct BitsOf<Floats4>
{
    typedef uint32_t Type __attribute__ ((vector_size (16)));
};

template <>
struct BitsOf<Floats8>
{
    typedef uint32_t Type __attribute__ ((vector_size (32)));
};

template <>
struct BitsOf<Floats16>
{
    typedef uint32_t Type __attribute__ ((vector_size (64)));
};

/** The type of a register's lanes. */
template <typename Vector>
using LaneOf = std::remove_reference_t<decltype (std::declval<Vector&>()[0])>;

/** A register from memory, which need not be aligned. */
template <typename Vector, typename Lane>
[[gnu::always_inline]] inline Vector load (const Lane* source) noexcept
{
    static_assert (std::is_same_v<LaneOf<Vector>, Lane>);
    Vector v;
    std::memcpy (&v, source, sizeof (v));
    return v;
}

/** A register to memory, which need not be aligned. */
template <typename Vector, typename Lane>
[[gnu::always_inline]] inline void store (Lane* destination, Vector v) noexcept
{
    static_assert (std::is_same_v<LaneOf<Vector>, Lane>);
    std::memcpy (destination, &v, sizeof (v));
}

/**
    Walks channels a register at a time: loads a register from each of from[c], lets step
    change them, and stores them to to[c] (which may be from[c]); a tail shorter than a
    register runs zero-padded and only its own samples are stored.
*/
template <typename Floats, size_t numChannels, typename Source, typename Step>
[[gnu::always_inline]] inline void forEachVector (Source* const (&from)[numChannels], float* const (&to)[numChannels], size_t numSamples, Step&& step) noexcept
{
    auto apply = [&](size_t offset, size_t count) __attribute__ ((always_inline))
    {
        Floats x[numChannels] {};
        for (size_t c = 0; c < numChannels; ++c)
            std::memcpy (&x[c], from[c] + offset, count * sizeof (float));
        step (x);
        for (size_t c = 0; c < numChannels; ++c)
            std::memcpy (to[c] + offset, &x[c], count * sizeof (float));
    };

    size_t i = 0;
    for (; i + lanesOf<Floats> <= numSamples; i += lanesOf<Floats>)
        apply (i, lanesOf<Floats>);
    if (i < numSamples)
        apply (i, numSamples - i);
}

namespace Detail
{
template <typename Kernel, typename... Args>
void runFour (Args&&... args) noexcept
{
    Kernel::template run<Floats4> (std::forward<Args> (args)...);
}

#if defined(__x86_64__)
template <typename Kernel, typename... Args>
__attribute__ ((target ("avx2"))) void runEight (Args&&... args) noexcept
{
    Kernel::template run<Floats8> (std::forward<Args> (args)...);
}

template <typename Kernel, typename... Args>
__attribute__ ((target ("avx512f"))) void runSixteen (Args&&... args) noexcept
{
    Kernel::template run<Floats16> (std::forward<Args> (args)...);
}
#endif
} // namespace Detail

/** Runs Kernel::run<Floats> (args...) at the given width, built for its instruction set; at four lanes where this CPU lacks it. */
template <typename Kernel, typename... Args>
void runAtWidth ([[maybe_unused]] VectorWidth width, Args&&... args) noexcept
{
#if defined(__x86_64__)
    if (width == VectorWidth::sixteen && canRun (width))
        return Detail::runSixteen<Kernel> (std::forward<Args> (args)...);
    if (width == VectorWidth::eight && canRun (width))
        return Detail::runEight<Kernel> (std::forward<Args> (args)...);
#endif
    Detail::runFour<Kernel> (std::forward<Args> (args)...);
}
} // namespace Simd
