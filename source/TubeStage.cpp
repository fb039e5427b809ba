#include "TubeStage.h"

#include "TanhKernel.h"

#include <cstring>
#include <utility>

template <typename Value>
inline Value TubeStage::blend (Value x, Value t) const noexcept
{
    const auto t2 = t * t;
    const auto t3 = t * t2;
    const auto harm = t2 * constants.c2 + t3 * constants.c3;
    const auto lin = x * dry + wet * t;
    return ((harm * d) * constants.h + lin) * norm;
}

/** The block paths at each width: the tanh and the blend in one loop, a short tail padded to a whole vector. */
struct TubeStage::Lanes
{
    using Run = void (*) (const TubeStage& stage, float* samples, size_t numSamples) noexcept;
    using RunMidSide = void (*) (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept;

    template <typename Floats>
    [[gnu::always_inline]] static Floats shape (const TubeStage& stage, Floats x) noexcept
    {
        return stage.active ? stage.blend (x, TanhKernel::tanh (stage.g * x)) : x;
    }

    /**
        Loads a vector of each channel, lets step change them, and stores them back: whole
        vectors, then the tail, zero-padded. Every lambda here is inlined too.
    */
    template <typename Floats, size_t numChannels, typename Step>
    [[gnu::always_inline]] static void forEachVector (float* const (&channels)[numChannels], size_t numSamples, Step&& step) noexcept
    {
        constexpr auto lanes = sizeof (Floats) / sizeof (float);
        auto apply = [&] (size_t offset, size_t count) __attribute__ ((always_inline))
        {
            Floats x[numChannels] {};
            for (size_t c = 0; c < numChannels; ++c)
                std::memcpy (&x[c], channels[c] + offset, count * sizeof (float));
            step (x);
            for (size_t c = 0; c < numChannels; ++c)
                std::memcpy (channels[c] + offset, &x[c], count * sizeof (float));
        };

        size_t i = 0;
        for (; i + lanes <= numSamples; i += lanes)
            apply (i, lanes);
        if (i < numSamples)
            apply (i, numSamples - i);
    }

    template <typename Floats>
    [[gnu::always_inline]] static void run (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        float* const channels[] = { samples };
        forEachVector<Floats> (channels, numSamples, [&] (Floats (&x)[1]) __attribute__ ((always_inline)) { x[0] = shape (stage, x[0]); });
    }

    // Mid and side are formed, shaped and decoded in one pass over the samples.
    template <typename Floats>
    [[gnu::always_inline]] static void runMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
    {
        float* const channels[] = { left, right };
        forEachVector<Floats> (channels, numSamples, [&] (Floats (&x)[2]) __attribute__ ((always_inline))
                               {
                                   const auto m = shape (mid, (x[0] + x[1]) * 0.5f);
                                   const auto s = shape (side, (x[0] - x[1]) * 0.5f);
                                   x[0] = m + s;
                                   x[1] = m - s;
                               });
    }

    static void four (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        run<TanhKernel::Floats4> (stage, samples, numSamples);
    }

    static void fourMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
    {
        runMidSide<TanhKernel::Floats4> (mid, side, left, right, numSamples);
    }

#if defined(__x86_64__)
    __attribute__ ((target ("avx2"))) static void eight (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        run<TanhKernel::Floats8> (stage, samples, numSamples);
    }

    __attribute__ ((target ("avx2"))) static void eightMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
    {
        runMidSide<TanhKernel::Floats8> (mid, side, left, right, numSamples);
    }

    __attribute__ ((target ("avx512f"))) static void sixteen (const TubeStage& stage, float* samples, size_t numSamples) noexcept
    {
        run<TanhKernel::Floats16> (stage, samples, numSamples);
    }

    __attribute__ ((target ("avx512f"))) static void sixteenMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
    {
        runMidSide<TanhKernel::Floats16> (mid, side, left, right, numSamples);
    }
#endif

    /** The runs built for a width, or for four lanes where the CPU lacks it. */
    static std::pair<Run, RunMidSide> forWidth ([[maybe_unused]] TanhWidth width) noexcept
    {
#if defined(__x86_64__)
        if (canRunTanh (width) && width == TanhWidth::sixteen)
            return { sixteen, sixteenMidSide };
        if (canRunTanh (width) && width == TanhWidth::eight)
            return { eight, eightMidSide };
#endif
        return { four, fourMidSide };
    }

    static const std::pair<Run, RunMidSide> preferred;
};

// Chosen once at load time, never on the audio thread.
const std::pair<TubeStage::Lanes::Run, TubeStage::Lanes::RunMidSide> TubeStage::Lanes::preferred = TubeStage::Lanes::forWidth (preferredTanh());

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
        Lanes::preferred.first (*this, samples, numSamples);
}

void TubeStage::process (float* samples, size_t numSamples, TanhWidth width) const noexcept
{
    if (active)
        Lanes::forWidth (width).first (*this, samples, numSamples);
}

void TubeStage::processMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept
{
    Lanes::preferred.second (mid, side, left, right, numSamples);
}

void TubeStage::processMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples, TanhWidth width) noexcept
{
    Lanes::forWidth (width).second (mid, side, left, right, numSamples);
}
