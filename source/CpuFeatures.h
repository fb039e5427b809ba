#pragma once

/**
    What this CPU's vector units offer, asked of the CPU once: every vector path (the
    tanh's widths, the oversampler's instruction set) chooses by it, so that one place
    says which machines run which code. On ARM64, NEON is every CPU's, and nothing wider
    is used.
*/
struct CpuFeatures
{
    bool avx = false;    // 256-bit float arithmetic: the oversampler's AVX build
    bool avx2 = false;   // 256-bit integer arithmetic too: the tanh's eight lanes
    bool avx512 = false; // AVX-512F: the tanh's sixteen lanes can run
    // 512-bit arithmetic at the core's full clock: Intel's Ice Lake and later and AMD's
    // Zen 4 and later, the ones with AVX-512's VBMI2 and BITALG. Heavy 512-bit work lowers
    // the clock of the whole core on Skylake-SP, Cascade Lake and Cooper Lake, and every
    // plug-in in the host pays for it.
    bool avx512AtFullClock = false;
};

/** This CPU's features, found on the first call; safe from any thread. */
const CpuFeatures& cpuFeatures() noexcept;
