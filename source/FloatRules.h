#pragma once

#include <cfloat>

/*
    Every file of the signal path includes this. The output has the same bits on every
    machine only while each float operation rounds once, to single precision, in the order
    the code writes it. The build sees to that with -ffp-contract=off (no fused
    multiply-adds; a test holds it), and these refuse the flags that would undo it
    without a word: a -ffast-math in a distribution's CXXFLAGS reorders sums and drops the
    checks for NaN and infinity, and an x87 build rounds in extended precision.
*/
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
    #error "Korvanell's signal path must not be built with -ffast-math or -ffinite-math-only: the output would depend on the compiler."
#endif

#if ! defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
    #error "Korvanell's signal path needs float arithmetic evaluated in float (FLT_EVAL_METHOD 0), as SSE and NEON do."
#endif

// The vector paths are written for x86-64 (SSE2 and up) and ARM64 (NEON); every other
// machine takes the plain paths, which give the same bits.
#if defined(__x86_64__) || defined(__aarch64__)
    #define KORVANELL_VECTOR_PATHS 1
#else
    #define KORVANELL_VECTOR_PATHS 0
#endif

/** JUCE's rule for tiny values, the same on every CPU: 1e-8 (-160 dB) or less in magnitude, and NaN, become zero. */
inline float snappedToZero (float x) noexcept
{
    return x < -1.0e-8f || x > 1.0e-8f ? x : 0.0f;
}
