/*
 * Shapes samples by blending each with its tanh and that tanh's square and cube. setDrive turns a
 * drive into the factors blend reads, so it must run before the processing calls. The scalar path
 * and the vector kernel share blend and the same tanh arithmetic, which keeps their results equal
 * to the bit. Mid/side processing encodes, shapes and decodes in one loop.
 */
#include "TubeStage.h"

#include "Tanh.h"
#include "TanhKernel.h"

template <typename Value>
inline Value TubeStage::blend (Value x, Value t) const noexcept
{
    // The square has the same sign for x and -x, so its term makes the curve asymmetric; the cube
    // keeps the sign.
    const auto t2 = t * t;
    const auto t3 = t * t2;
    const auto harm = t2 * constants.c2 + t3 * constants.c3;
    const auto lin = x * dry + wet * t;
    return ((harm * d) * constants.h + lin) * norm;
}

/** The block paths: the tanh and the blend in one loop, one stage or mid and side together. */
struct TubeStage::Kernel
{
    template <typename Floats>
    [[gnu::always_inline]] static Floats shape (const TubeStage& stage, Floats x) noexcept
    {
        // Tested per stage, since mid may be active while side is not.
        return stage.active ? stage.blend (x, TanhKernel::tanh (stage.g * x)) : x;
    }

    template <typename Floats>
    [[gnu::always_inline]] static void run (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        float* const channels[] = { samples };
        Simd::forEachVector<Floats> (channels, channels, numSamples, [&] (Floats (&x)[1]) __attribute__ ((always_inline)) { x[0] = shape (stage, x[0]); });
    }

    // Mid and side are formed, shaped and decoded in one pass over the samples.
    template <typename Floats>
    [[gnu::always_inline]] static void run (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
    {
        float* const channels[] = { left, right };
        Simd::forEachVector<Floats> (channels, channels, numSamples, [&] (Floats (&x)[2]) __attribute__ ((always_inline))
                                     {
                                         const auto m = shape (mid, (x[0] + x[1]) * 0.5f);
                                         const auto s = shape (side, (x[0] - x[1]) * 0.5f);
                                         x[0] = m + s;
                                         x[1] = m - s;
                                     });
    }
};

namespace
{
// Chosen once at load time, never on the audio thread.
const VectorWidth preferred = preferredWidth();
} // namespace

void TubeStage::setDrive (float drivePercent) noexcept
{
    // A NaN drive fails this comparison and leaves the stage inactive, so the factors below go
    // unused. For the mono constants at 50 percent: d = 0.5, g = 2.25, dry = 0.8, wet = 0.4, norm
    // = 1 / 1.25 = 0.8.
    active = drivePercent >= 0.1f;
    d = drivePercent / 100.0f;
    g = constants.k * d + 1.0f;
    dry = (-constants.a) * d + 1.0f;
    wet = constants.b * d;
    norm = 1.0f / (constants.n * d + 1.0f);
}

float TubeStage::processSample (float x) const noexcept
{
    return active ? blend (x, tanhFloat (g * x)) : x;
}

void TubeStage::process (float* samples, size_t numSamples) const noexcept
{
    process (samples, numSamples, preferred);
}

void TubeStage::process (float* samples, size_t numSamples, VectorWidth width) const noexcept
{
    if (active)
        Simd::runAtWidth<Kernel> (width, *this, samples, numSamples);
}

void TubeStage::processMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
{
    processMidSide (mid, side, left, right, numSamples, preferred);
}

void TubeStage::processMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples, VectorWidth width) noexcept
{
    // Runs even with both stages inactive: left and right still go through the sum and difference,
    // whose rounding can alter their last bits.
    Simd::runAtWidth<Kernel> (width, mid, side, left, right, numSamples);
}
