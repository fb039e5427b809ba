#include "Oversampler.h"

#if defined(__aarch64__)
    #include <arm_neon.h>

namespace
{
// NEON's four-float register and the operations the vector path is written with. The
// multiplies and adds stay apart, as in the plain path: a fused multiply-add rounds once
// and would give other bits than JUCE's. GCC sees vmulq_f32 as a plain multiply, which
// the build's -ffp-contract=off keeps from being fused with the add that follows.
using Lanes = float32x4_t;

inline Lanes lanesOf (float a, float b, float c, float d) noexcept
{
    const float lanes[] = { a, b, c, d };
    return vld1q_f32 (lanes);
}

inline Lanes load (const float* source) noexcept { return vld1q_f32 (source); }
inline void store (float* destination, Lanes a) noexcept { vst1q_f32 (destination, a); }
inline Lanes add (Lanes a, Lanes b) noexcept { return vaddq_f32 (a, b); }
inline Lanes sub (Lanes a, Lanes b) noexcept { return vsubq_f32 (a, b); }
inline Lanes mul (Lanes a, Lanes b) noexcept { return vmulq_f32 (a, b); }
inline Lanes lowHalves (Lanes a, Lanes b) noexcept { return vcombine_f32 (vget_low_f32 (a), vget_low_f32 (b)); }
inline Lanes highHalves (Lanes a, Lanes b) noexcept { return vcombine_f32 (vget_high_f32 (a), vget_high_f32 (b)); }
inline Lanes lowHalfFrom (Lanes low, Lanes high) noexcept { return vcombine_f32 (vget_low_f32 (low), vget_high_f32 (high)); }
inline Lanes evenLanes (Lanes a, Lanes b) noexcept { return vuzp1q_f32 (a, b); }
inline Lanes oddLanes (Lanes a, Lanes b) noexcept { return vuzp2q_f32 (a, b); }
inline Lanes interleaveLow (Lanes a, Lanes b) noexcept { return vzip1q_f32 (a, b); }
inline Lanes interleaveHigh (Lanes a, Lanes b) noexcept { return vzip2q_f32 (a, b); }

template <int n>
inline float lane (Lanes a) noexcept
{
    return vgetq_lane_f32 (a, n);
}

namespace Neon
{
    #include "OversamplerVector.h"
}
} // namespace

// Every ARM64 has NEON: it is the best path and the baseline.
const Oversampler::VectorPath& Oversampler::vectorPathFor (Path) noexcept
{
    static constexpr VectorPath neon { { Neon::up<false, VectorStages>, Neon::up<true, VectorStages> },
                                       { Neon::down<false, VectorStages>, Neon::down<true, VectorStages> } };
    return neon;
}
#endif
