#include "Oversampler.h"

#include "CpuFeatures.h"

#if defined(__x86_64__)
    #include <emmintrin.h>

namespace
{
// SSE2's four-float register and the operations the vector path is written with.
using Lanes = __m128;

inline Lanes lanesOf (float a, float b, float c, float d) noexcept { return _mm_setr_ps (a, b, c, d); }
inline Lanes load (const float* source) noexcept { return _mm_loadu_ps (source); }
inline void store (float* destination, Lanes a) noexcept { _mm_storeu_ps (destination, a); }
inline Lanes add (Lanes a, Lanes b) noexcept { return _mm_add_ps (a, b); }
inline Lanes sub (Lanes a, Lanes b) noexcept { return _mm_sub_ps (a, b); }
inline Lanes mul (Lanes a, Lanes b) noexcept { return _mm_mul_ps (a, b); }
inline Lanes lowHalves (Lanes a, Lanes b) noexcept { return _mm_movelh_ps (a, b); }
inline Lanes highHalves (Lanes a, Lanes b) noexcept { return _mm_movehl_ps (b, a); }
inline Lanes evenLanes (Lanes a, Lanes b) noexcept { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)); }
inline Lanes oddLanes (Lanes a, Lanes b) noexcept { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)); }
inline Lanes interleaveLow (Lanes a, Lanes b) noexcept { return _mm_unpacklo_ps (a, b); }
inline Lanes interleaveHigh (Lanes a, Lanes b) noexcept { return _mm_unpackhi_ps (a, b); }

inline Lanes lowHalfFrom (Lanes low, Lanes high) noexcept
{
    return _mm_castpd_ps (_mm_move_sd (_mm_castps_pd (high), _mm_castps_pd (low)));
}

template <int n>
inline float lane (Lanes a) noexcept
{
    return _mm_cvtss_f32 (_mm_shuffle_ps (a, a, _MM_SHUFFLE (n, n, n, n)));
}

// The same path twice: for SSE2, which every x86-64 has, and in AVX's encodings, whose
// three operands spare the register copies SSE2 needs and make it faster. The operations
// and their order are the same, so are the bits.
namespace Sse2
{
    #include "OversamplerVector.h"
}

    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx")
    #endif
namespace Avx
{
    #include "OversamplerVector.h"
}
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
} // namespace

const Oversampler::VectorPath& Oversampler::vectorPathFor (Path path) noexcept
{
    static constexpr VectorPath sse2 { { Sse2::up<false, VectorStages>, Sse2::up<true, VectorStages> },
                                       { Sse2::down<false, VectorStages>, Sse2::down<true, VectorStages> } };
    static constexpr VectorPath avx { { Avx::up<false, VectorStages>, Avx::up<true, VectorStages> },
                                      { Avx::down<false, VectorStages>, Avx::down<true, VectorStages> } };
    return path == Path::best && cpuFeatures().avx ? avx : sse2;
}
#endif
