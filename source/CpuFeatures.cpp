/*
 * Asks the CPU for its vector features once, keeps the answer in a function-local static, and
 * derives from it which widths can run and which one to use.
 */
#include "CpuFeatures.h"

namespace
{
CpuFeatures findCpuFeatures() noexcept
{
    CpuFeatures features;
#if defined(__x86_64__)
    // On other architectures this block drops out, the flags stay false and preferredWidth gives
    // four.
    __builtin_cpu_init();
    features.avx2 = __builtin_cpu_supports ("avx2");
    features.avx512 = __builtin_cpu_supports ("avx512f");
    features.avx512AtFullClock = features.avx512 && __builtin_cpu_supports ("avx512vbmi2") && __builtin_cpu_supports ("avx512bitalg");
#endif
    return features;
}
} // namespace

const CpuFeatures& cpuFeatures() noexcept
{
    static const CpuFeatures features = findCpuFeatures();
    return features;
}

bool canRun (VectorWidth width) noexcept
{
    switch (width)
    {
        case VectorWidth::four:
            return true;
        case VectorWidth::eight:
            return cpuFeatures().avx2;
        case VectorWidth::sixteen:
            return cpuFeatures().avx512;
    }
    return false;
}

VectorWidth preferredWidth() noexcept
{
    // A CPU with avx512 alone passes canRun for sixteen but still gets eight here, if it has avx2.
    if (cpuFeatures().avx512AtFullClock)
        return VectorWidth::sixteen;
    return canRun (VectorWidth::eight) ? VectorWidth::eight : VectorWidth::four;
}
