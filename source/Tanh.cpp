#include "Tanh.h"

#include "CpuFeatures.h"
#include "TanhKernel.h"

#include <cstring>

namespace
{
/** The loop of every width: whole vectors, then the tail in one zero-padded vector. */
template <typename Floats>
[[gnu::always_inline]] inline void tanhLoop (const float* x, float* t, size_t numSamples) noexcept
{
    constexpr auto lanes = sizeof (Floats) / sizeof (float);
    size_t i = 0;
    for (; i + lanes <= numSamples; i += lanes)
    {
        Floats v;
        std::memcpy (&v, x + i, sizeof (v));
        v = TanhKernel::tanh (v);
        std::memcpy (t + i, &v, sizeof (v));
    }

    if (i < numSamples)
    {
        Floats v {};
        std::memcpy (&v, x + i, (numSamples - i) * sizeof (float));
        v = TanhKernel::tanh (v);
        std::memcpy (t + i, &v, (numSamples - i) * sizeof (float));
    }
}

void tanhFour (const float* x, float* t, size_t numSamples) noexcept
{
    tanhLoop<TanhKernel::Floats4> (x, t, numSamples);
}

#if defined(__x86_64__)
__attribute__ ((target ("avx2"))) void tanhEight (const float* x, float* t, size_t numSamples) noexcept
{
    tanhLoop<TanhKernel::Floats8> (x, t, numSamples);
}

__attribute__ ((target ("avx512f"))) void tanhSixteen (const float* x, float* t, size_t numSamples) noexcept
{
    tanhLoop<TanhKernel::Floats16> (x, t, numSamples);
}
#endif
} // namespace

bool canRunTanh (TanhWidth width) noexcept
{
    switch (width)
    {
        case TanhWidth::four:
            return true;
        case TanhWidth::eight:
            return cpuFeatures().avx2;
        case TanhWidth::sixteen:
            return cpuFeatures().avx512;
    }
    return false;
}

TanhWidth preferredTanh() noexcept
{
    if (cpuFeatures().avx512AtFullClock)
        return TanhWidth::sixteen;
    return canRunTanh (TanhWidth::eight) ? TanhWidth::eight : TanhWidth::four;
}

float tanhFloat (float x) noexcept
{
    return TanhKernel::tanh (TanhKernel::Floats4 { x, x, x, x })[0];
}

void tanhFloats (const float* x, float* t, size_t numSamples, TanhWidth width) noexcept
{
    switch (width)
    {
#if defined(__x86_64__)
        case TanhWidth::sixteen:
            return tanhSixteen (x, t, numSamples);
        case TanhWidth::eight:
            return tanhEight (x, t, numSamples);
#else
        case TanhWidth::sixteen:
        case TanhWidth::eight:
#endif
        case TanhWidth::four:
            return tanhFour (x, t, numSamples);
    }
}
