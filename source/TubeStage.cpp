#include "TubeStage.h"

#include "TanhKernel.h"

#include <cstring>

template <typename Value>
inline Value TubeStage::blend (Value x, Value t) const noexcept
{
    const auto t2 = t * t;
    const auto t3 = t * t2;
    const auto harm = t2 * constants.c2 + t3 * constants.c3;
    const auto lin = x * dry + wet * t;
    return ((harm * d) * constants.h + lin) * norm;
}

/** The block path at each width: the tanh and the blend in one loop, a short tail padded to a whole vector. */
struct TubeStage::Lanes
{
    using Run = void (*) (const TubeStage& stage, float* samples, size_t numSamples) noexcept;

    template <typename Floats>
    [[gnu::always_inline]] static Floats shape (const TubeStage& stage, Floats x) noexcept
    {
        return stage.blend (x, TanhKernel::tanh (stage.g * x));
    }

    template <typename Floats>
    [[gnu::always_inline]] static void run (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        constexpr auto lanes = sizeof (Floats) / sizeof (float);
        size_t i = 0;
        for (; i + lanes <= numSamples; i += lanes)
        {
            Floats x;
            std::memcpy (&x, samples + i, sizeof (x));
            x = shape (stage, x);
            std::memcpy (samples + i, &x, sizeof (x));
        }

        if (i < numSamples)
        {
            Floats x {};
            std::memcpy (&x, samples + i, (numSamples - i) * sizeof (float));
            x = shape (stage, x);
            std::memcpy (samples + i, &x, (numSamples - i) * sizeof (float));
        }
    }

    static void four (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        run<TanhKernel::Floats4> (stage, samples, numSamples);
    }

#if defined(__x86_64__)
    __attribute__ ((target ("avx2"))) static void eight (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        run<TanhKernel::Floats8> (stage, samples, numSamples);
    }

    __attribute__ ((target ("avx512f"))) static void sixteen (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        run<TanhKernel::Floats16> (stage, samples, numSamples);
    }
#endif

    static Run forWidth ([[maybe_unused]] TanhWidth width) noexcept
    {
#if defined(__x86_64__)
        if (width == TanhWidth::sixteen)
            return sixteen;
        if (width == TanhWidth::eight)
            return eight;
#endif
        return four;
    }

    static const Run widest;
};

// Chosen once at load time, never on the audio thread.
const TubeStage::Lanes::Run TubeStage::Lanes::widest = TubeStage::Lanes::forWidth (widestTanh());

void TubeStage::setDrive (float drivePercent) noexcept
{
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
    if (active)
        Lanes::widest (*this, samples, numSamples);
}

void TubeStage::process (float* samples, size_t numSamples, TanhWidth width) const noexcept
{
    if (active)
        Lanes::forWidth (canRunTanh (width) ? width : TanhWidth::four) (*this, samples, numSamples);
}
