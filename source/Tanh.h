#pragma once

#include "CpuFeatures.h"
#include "FloatRules.h"

#include <cstddef>

/*
    A float tanh that gives the same bits on every CPU and at every vector width: within
    2 ulps of the exact value for every float, odd to the bit, exactly +-1 from about
    +-9.01 and at infinity, NaN for NaN, and x itself for |x| < 2^-12, with denormals
    flushed to zero or not. TanhKernel.h has the arithmetic.
*/

/** tanh of one float, through the four-lane kernel. */
float tanhFloat (float x) noexcept;

/** t[i] = tanh (x[i]) at the given width (four lanes if this CPU lacks it); x and t may be the same. */
void tanhFloats (const float* x, float* t, size_t numSamples, VectorWidth width) noexcept;
