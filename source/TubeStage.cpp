#include "TubeStage.h"

#if defined(__x86_64__) && defined(__GLIBC__)
    #include <immintrin.h>

// glibc's vector tanhf (libmvec), 8 lanes wide, within 2 ulps of the scalar tanhf.
extern "C" __attribute__ ((target ("avx2"))) __m256 _ZGVdN8v_tanhf (__m256) noexcept;
#endif

namespace
{
using TanhScaled = void (*) (const float* x, float* t, size_t numSamples, float g) noexcept;

/** t = tanh (g x), with the same tanhf for every sample, so results never depend on block lengths. */
void tanhScaledScalar (const float* x, float* t, size_t numSamples, float g) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
        t[i] = std::tanh (g * x[i]);
}

#if defined(__x86_64__) && defined(__GLIBC__)
// A short tail goes through the vector function too, padded, so every sample sees the same tanhf.
__attribute__ ((target ("avx2"))) void tanhScaledAvx2 (const float* x, float* t, size_t numSamples, float g) noexcept
{
    const auto gain = _mm256_set1_ps (g);
    size_t i = 0;
    for (; i + 8 <= numSamples; i += 8)
        _mm256_storeu_ps (t + i, _ZGVdN8v_tanhf (_mm256_mul_ps (gain, _mm256_loadu_ps (x + i))));

    if (i < numSamples)
    {
        float in[8] = {}, out[8];
        std::copy (x + i, x + numSamples, in);
        _mm256_storeu_ps (out, _ZGVdN8v_tanhf (_mm256_mul_ps (gain, _mm256_loadu_ps (in))));
        std::copy (out, out + (numSamples - i), t + i);
    }
}

// Chosen once at load time, never on the audio thread.
const TanhScaled tanhScaled = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? tanhScaledAvx2 : tanhScaledScalar;
}();
#else
const TanhScaled tanhScaled = tanhScaledScalar;
#endif
} // namespace

void TubeStage::setDrive (float drivePercent) noexcept
{
    active = drivePercent >= 0.1f;
    d = drivePercent / 100.0f;
    g = constants.k * d + 1.0f;
    dry = (-constants.a) * d + 1.0f;
    wet = constants.b * d;
    norm = 1.0f / (constants.n * d + 1.0f);
}

void TubeStage::process (float* samples, size_t numSamples) const noexcept
{
    if (! active)
        return;

    // tanh for a run of samples at once, then the blend in a loop the compiler vectorises.
    constexpr size_t runLength = 256;
    float t[runLength];

    for (size_t start = 0; start < numSamples; start += runLength)
    {
        const auto length = std::min (runLength, numSamples - start);
        auto* x = samples + start;
        tanhScaled (x, t, length, g);

        for (size_t i = 0; i < length; ++i)
            x[i] = blend (x[i], t[i]);
    }
}
