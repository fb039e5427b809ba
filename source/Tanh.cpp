/*
 * Runs the shared tanh kernel on one float or a whole array, with the same operations in every
 * lane, so both routes agree bit for bit.
 */
#include "Tanh.h"

#include "TanhKernel.h"

namespace
{
struct TanhRun
{
    template <typename Floats>
    [[gnu::always_inline]] static void run (const float* x, float* t, size_t numSamples) noexcept
    {
        const float* const from[] = { x };
        float* const to[] = { t };
        Simd::forEachVector<Floats> (
            from, to, numSamples, [](Floats (&v)[1]) __attribute__ ((always_inline)) { v[0] = TanhKernel::tanh (v[0]); });
    }
};
} // namespace

float tanhFloat (float x) noexcept
{
    // Every lane holds x, so any would do; lane 0 is read.
    return TanhKernel::tanh (Simd::Floats4 { x, x, x, x })[0];
}

void tanhFloats (const float* x, float* t, size_t numSamples, VectorWidth width) noexcept
{
    Simd::runAtWidth<TanhRun> (width, x, t, numSamples);
}
