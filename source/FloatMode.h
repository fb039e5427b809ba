#pragma once

#include "FloatRules.h"

#include <juce_core/juce_core.h>

#if defined(__x86_64__)
    #include <xmmintrin.h>
#endif

/**
    Puts the calling thread's float unit, for this object's lifetime, in the one mode the
    processor's output is defined in, whatever the host left there, and gives the host's
    back after: round to nearest, exceptions masked, and gradual underflow (no
    flush-to-zero, no denormals-are-zero).

    Why no flush-to-zero: x86 flushes a result that is tiny after rounding, ARM one that is
    tiny before, so a product whose exact value lies just below the smallest normal float
    (2^-126) becomes 2^-126 on one and 0 on the other. With gradual underflow both round
    every result as IEEE 754 says, to the same bits, and nothing else in the chain depends
    on the CPU. Denormal arithmetic is slow on x86, so the processor keeps denormals rare
    rather than flushing them: it rounds input samples and the filters' states of 1e-8 or
    less to zero (snappedToZero), which leaves only the filters' few hundred samples of
    ringing down to silence.
*/
class ScopedFloatMode
{
public:
#if defined(__x86_64__)
    ScopedFloatMode() noexcept : saved (_mm_getcsr())
    {
        _mm_setcsr (0x1f80); // MXCSR: every exception masked, round to nearest, no FTZ, no DAZ
    }

    ~ScopedFloatMode() { _mm_setcsr (saved); }

private:
    unsigned int saved;
#elif defined(__aarch64__)
    ScopedFloatMode() noexcept
    {
        asm volatile("mrs %0, fpcr"
                     : "=r"(saved));
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(uint64_t { 0 })); // round to nearest, no FZ, no default NaN, no traps
    }

    ~ScopedFloatMode() { asm volatile("msr fpcr, %0"
                                      :
                                      : "r"(saved)); }

private:
    uint64_t saved;
#endif

    JUCE_DECLARE_NON_COPYABLE (ScopedFloatMode)
};
