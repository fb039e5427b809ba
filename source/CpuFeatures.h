#pragma once

/**
    What this CPU's vector units offer, asked of the CPU once: every vector path chooses
    its width by it (VectorWidth), so that one place says which machines run which code.
    On ARM64, NEON is every CPU's, and nothing wider is used.
*/
struct CpuFeatures
{
    bool avx2 = false;   // 256-bit float and integer arithmetic: eight lanes
    bool avx512 = false; // AVX-512F: sixteen lanes can run
    // 512-bit arithmetic at the core's full clock: Intel's Ice Lake and later and AMD's
    // Zen 4 and later, the ones with AVX-512's VBMI2 and BITALG. Heavy 512-bit work lowers
    // the clock of the whole core on Skylake-SP, Cascade Lake and Cooper Lake, and every
    // plug-in in the host pays for it.
    bool avx512AtFullClock = false;
};

/** This CPU's features, found on the first call; safe from any thread. */
const CpuFeatures& cpuFeatures() noexcept;

/**
    How many lanes (floats side by side in one register) a vector path runs, and so which
    instruction set it is built for: four is SSE2 on x86-64 and NEON on ARM64 (every CPU
    of either), eight is AVX2, sixteen AVX-512F. Every width gives the same bits.
*/
enum class VectorWidth
{
    four,
    eight,
    sixteen
};

/** True when this CPU can run the given width. */
bool canRun (VectorWidth width) noexcept;

/** The width the signal path runs at: the widest this CPU runs, sixteen only where 512-bit arithmetic keeps the full clock. */
VectorWidth preferredWidth() noexcept;
