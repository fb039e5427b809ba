#pragma once

#include "FloatRules.h"

#include <cstddef>

/*
    A float tanh that gives the same bits on every CPU and at every vector width: within
    2 ulps of the exact value for every float, odd to the bit, exactly +-1 from about
    +-9.01 and at infinity, NaN for NaN, and x itself for |x| < 2^-12, with denormals
    flushed to zero or not. TanhKernel.h has the arithmetic.
*/

/** How many lanes the tanh runs side by side; every width gives the same bits. */
enum class TanhWidth
{
    four,   // SSE2 on x86-64, NEON on ARM64: every CPU
    eight,  // AVX2
    sixteen // AVX-512F
};

/** True when this CPU can run the given width. */
bool canRunTanh (TanhWidth width) noexcept;

/**
    The width the tube stages run at: the widest this CPU runs, but sixteen lanes only where
    512-bit arithmetic keeps the core's full clock (see CpuFeatures).
*/
TanhWidth preferredTanh() noexcept;

/** tanh of one float, through the four-lane kernel. */
float tanhFloat (float x) noexcept;

/** t[i] = tanh (x[i]) at the given width (one this CPU runs); a tail shorter than a vector runs padded. */
void tanhFloats (const float* x, float* t, size_t numSamples, TanhWidth width) noexcept;
