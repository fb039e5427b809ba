#pragma once

#include "CpuFeatures.h"

#include <cstddef>

/** The seven constants that set one tube stage's character. */
struct TubeStageConstants
{
    float k;  // pre-gain slope: g = 1 + k d
    float a;  // dry attenuation: dry = 1 - a d
    float b;  // weight of the saturated copy: wet = b d
    float c2; // weight of t^2 in the harmonic sum
    float c3; // weight of t^3 in the harmonic sum
    float h;  // weight of the harmonic sum, further scaled by d
    float n;  // normaliser slope: norm = 1 / (1 + n d)
};

inline constexpr TubeStageConstants monoStageConstants { 2.5f, 0.4f, 0.8f, 0.25f, 0.12f, 0.6f, 0.5f };
inline constexpr TubeStageConstants midStageConstants { 2.2f, 0.35f, 0.75f, 0.28f, 0.1f, 0.55f, 0.45f };
inline constexpr TubeStageConstants sideStageConstants { 2.8f, 0.4f, 0.82f, 0.2f, 0.15f, 0.62f, 0.5f };

/**
    A memoryless tube waveshaper: the sample blended with a tanh-saturated copy and
    its second and third powers, weighted by the drive and normalised.
*/
class TubeStage
{
public:
    explicit TubeStage (const TubeStageConstants& stageConstants) noexcept : constants (stageConstants) {}

    /** Computes the per-block values for a drive in percent; below 0.1 the stage passes samples untouched. */
    void setDrive (float drivePercent) noexcept;

    /** True when the current drive makes the stage change the signal. */
    bool isActive() const noexcept { return active; }

    /** Shapes one sample: the reference the block path is held to, bit for bit. */
    float processSample (float x) const noexcept;

    /** Shapes a run of samples in place, at the width preferredWidth gives; does nothing while inactive. */
    void process (float* samples, size_t numSamples) const noexcept;

    /** Shapes a run of samples in place at the given width (four lanes if this CPU lacks it); every width gives the same bits. */
    void process (float* samples, size_t numSamples, VectorWidth width) const noexcept;

    /**
        Forms mid = (left + right) / 2 and side = (left - right) / 2, shapes each with its
        stage, and writes left = mid + side and right = mid - side back, in one pass, at the
        width preferredWidth gives. Inactive stages leave their signal as formed.
    */
    static void processMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples) noexcept;

    /** The same at the given width (four lanes if this CPU lacks it); every width gives the same bits. */
    static void processMidSide (const TubeStage& mid, const TubeStage& side, float* left, float* right, size_t numSamples, VectorWidth width) noexcept;

private:
    struct Kernel; // the block paths, written once for every width

    /**
        Blends samples with their saturated copies t = tanh (g x), one float or a vector of
        them; the order of operations fixes the float result. Always inlined: a vector passed
        by value to a function built for another width would arrive in other registers.
    */
    template <typename Value>
    [[gnu::always_inline]] inline Value blend (Value x, Value t) const noexcept;

    TubeStageConstants constants;
    bool active = false;
    float d = 0.0f, g = 1.0f, dry = 1.0f, wet = 0.0f, norm = 1.0f;
};
