/*
 * Worker threads draw chunks of the non-negative float bit patterns from a shared atomic counter
 * until all 2^31 are taken. For each chunk, checkChunk computes scalar results first and uses them
 * as the reference for the vector widths, the negated inputs and the flushed-denormals run, then
 * measures the scalar results themselves against double tanh. Each thread gathers into its own
 * Findings and merges it into the total under a mutex as it ends. The report and exit code read
 * the total only after every thread is joined.
 */
#include "FloatBits.h"
#include "Tanh.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// Every float through tanhFloat and every vector width this CPU runs: the worst error
// against double tanh in ulps of the exact value, and whether all forms, both signs and
// flushing denormals to zero agree to the bit. Exits 1 if anything fails or the error
// passes 2 ulps.

namespace
{
constexpr uint32_t signBit = 0x80000000u;
constexpr size_t chunkLength = 1 << 16;

struct Findings
{
    double worstUlps = 0.0;
    float worstInput = 0.0f;
    uint64_t overOneUlp = 0, formMismatches = 0, asymmetries = 0, flushMismatches = 0, badSpecials = 0, nonMonotonic = 0, overOne = 0;
    uint32_t firstFailure = 0;
    bool failed = false;

    // The count is one of this object's own counters, passed by reference. Only the first call
    // records its bits, so call order within a thread decides which input is kept.
    void fail (uint64_t& count, uint32_t bits)
    {
        if (! failed)
            firstFailure = bits;
        failed = true;
        ++count;
    }

    void add (const Findings& other)
    {
        if (other.worstUlps > worstUlps)
        {
            worstUlps = other.worstUlps;
            worstInput = other.worstInput;
        }
        overOneUlp += other.overOneUlp;
        formMismatches += other.formMismatches;
        asymmetries += other.asymmetries;
        flushMismatches += other.flushMismatches;
        badSpecials += other.badSpecials;
        nonMonotonic += other.nonMonotonic;
        overOne += other.overOne;
        // Each thread kept its own first failure, so the lowest pattern wins here, whatever order
        // the threads finish in. Negative inputs carry the top bit and so sort after all
        // non-negative ones.
        if (other.failed && (! failed || other.firstFailure < firstFailure))
            firstFailure = other.firstFailure;
        failed = failed || other.failed;
    }
};

/** The non-negative bit patterns [start, start + length), one before the start too for the monotony check, and their negatives. */
void checkChunk (uint32_t start, size_t length, const std::vector<VectorWidth>& widths, Findings& findings)
{
    // Start 65536 gives first 65535 and a count of 65537. Pattern 0 has no predecessor, so its
    // chunk keeps the plain length.
    const auto first = start == 0 ? 0u : start - 1;
    const auto count = static_cast<size_t> (start - first) + length;

    std::vector<float> x (count), negated (count), scalar (count), vector (count), flushed (count);
    for (size_t i = 0; i < count; ++i)
    {
        x[i] = fromBits (first + static_cast<uint32_t> (i));
        negated[i] = fromBits ((first + static_cast<uint32_t> (i)) | signBit);
        scalar[i] = tanhFloat (x[i]);
    }

    // Lengths that are not whole vectors, so each width's padded tail runs too.
    const auto compareWidth = [&] (VectorWidth width, const std::vector<float>& input, const std::vector<float>& expected, uint64_t& mismatches)
    {
        // A count of 65536 splits into 43686 and 21850, which leave 6 and 10 over in 16 lanes, 6
        // and 2 in 8, and 2 and 2 in 4.
        const auto split = count - count / 3 - 5;
        tanhFloats (input.data(), vector.data(), split, width);
        tanhFloats (input.data() + split, vector.data() + split, count - split, width);
        // Comparing bits as integers tells -0 from 0, lets equal NaNs match, and is unaffected by
        // the denormal mode set further down.
        for (size_t i = 0; i < count; ++i)
            if (toBits (vector[i]) != toBits (expected[i]))
                findings.fail (mismatches, toBits (input[i]));
    };

    std::vector<float> negatedScalar (count);
    for (size_t i = 0; i < count; ++i)
    {
        negatedScalar[i] = tanhFloat (negated[i]);
        if (toBits (negatedScalar[i]) != (toBits (scalar[i]) ^ signBit) && ! std::isnan (x[i]))
            findings.fail (findings.asymmetries, toBits (x[i]));
    }

    for (auto width : widths)
    {
        compareWidth (width, x, scalar, findings.formMismatches);
        compareWidth (width, negated, negatedScalar, findings.formMismatches);
    }

    {
        // The expected values were computed before this scope, so any result that depends on the
        // denormal mode shows up as a mismatch. The widest width is used, as the list is in
        // ascending order; it must not be empty.
        const juce::ScopedNoDenormals flushToZero;
        compareWidth (widths.back(), x, scalar, findings.flushMismatches);
        compareWidth (widths.back(), negated, negatedScalar, findings.flushMismatches);
    }

    // Skips the extra leading pattern, which the previous chunk measures; it serves only as the
    // neighbour for the first comparison.
    for (size_t i = static_cast<size_t> (start - first); i < count; ++i)
    {
        const auto input = x[i];
        const auto result = scalar[i];
        // Counted without fail, so a step down does not change the exit code.
        if (i > 0 && ! std::isnan (input) && result < scalar[i - 1])
            ++findings.nonMonotonic;

        // A NaN must come back with its bits unchanged. It has no meaningful error, so the rest of
        // the loop is skipped.
        if (std::isnan (input))
        {
            if (toBits (result) != toBits (input))
                findings.fail (findings.badSpecials, toBits (input));
            continue;
        }

        // Tanh falls below x by about x^3/3, which under 2^-12 is less than a third of 2^-24 of x.
        // That is under half an ulp, so x itself is the nearest float.
        if (std::isinf (input) ? result != 1.0f : (input < 0x1p-12f && result != input))
            findings.fail (findings.badSpecials, toBits (input));

        if (result > 1.0f)
            findings.fail (findings.overOne, toBits (input));

        // At input 0 the ulp is clamped to the denormal spacing, 2^-149, so the division is still
        // defined.
        const auto exact = std::tanh (static_cast<double> (input));
        const auto ulps = std::abs (static_cast<double> (result) - exact) / ulpAt (exact);
        if (ulps > 1.0)
            ++findings.overOneUlp;
        if (ulps > findings.worstUlps)
        {
            findings.worstUlps = ulps;
            findings.worstInput = input;
        }
    }
}

const char* nameOf (VectorWidth width)
{
    switch (width)
    {
        case VectorWidth::four:
            return "4 lanes";
        case VectorWidth::eight:
            return "8 lanes";
        case VectorWidth::sixteen:
            return "16 lanes";
    }
    return "";
}
} // namespace

int main()
{
    std::vector<VectorWidth> widths;
    for (auto width : { VectorWidth::four, VectorWidth::eight, VectorWidth::sixteen })
        if (canRun (width))
            widths.push_back (width);

    // hardware_concurrency may return 0 when the count is unknown, and at least one worker is
    // needed.
    const auto numThreads = std::max (1u, std::thread::hardware_concurrency());
    std::printf ("Every float through tanhFloat and the %zu widths this CPU runs (", widths.size());
    for (size_t i = 0; i < widths.size(); ++i)
        std::printf ("%s%s", i == 0 ? "" : ", ", nameOf (widths[i]));
    std::printf (") on %u threads of %s\n", numThreads, juce::SystemStats::getCpuModel().toRawUTF8());

    const auto started = std::chrono::steady_clock::now();
    // Half of the 32-bit patterns, those with a clear sign bit: zero, denormals, normals, infinity
    // and NaNs. checkChunk derives the negatives.
    constexpr uint64_t numPatterns = uint64_t { 1 } << 31;
    std::atomic<uint64_t> nextChunk { 0 };
    Findings total;
    std::mutex totalLock;

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < numThreads; ++t)
        threads.emplace_back ([&]
                              {
                                  Findings findings;
                                  // The increment claims a chunk for one thread alone. There are
                                  // 2^31 / 2^16 = 32768 chunks, so the last starts at 0x7fff0000
                                  // and fits the cast; 64 bits leave room for each thread's final
                                  // claim past the end.
                                  for (uint64_t chunk; (chunk = nextChunk++) * chunkLength < numPatterns;)
                                      checkChunk (static_cast<uint32_t> (chunk * chunkLength), chunkLength, widths, findings);

                                  const std::scoped_lock lock (totalLock);
                                  total.add (findings);
                              });
    for (auto& thread : threads)
        thread.join();

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto worst = total.worstInput;
    std::printf ("worst error: %.4f ulps at x = %.9g (%a): tanhFloat gives %.9g, tanh is %.12g\n",
                 total.worstUlps,
                 static_cast<double> (worst),
                 static_cast<double> (worst),
                 static_cast<double> (tanhFloat (worst)),
                 std::tanh (static_cast<double> (worst)));
    std::printf ("non-negative inputs over 1 ulp: %llu\n", static_cast<unsigned long long> (total.overOneUlp));
    std::printf ("widths differing from tanhFloat: %llu, with denormals flushed: %llu\n",
                 static_cast<unsigned long long> (total.formMismatches),
                 static_cast<unsigned long long> (total.flushMismatches));
    std::printf ("tanh (-x) != -tanh (x): %llu; wrong NaN, infinity or tiny results: %llu\n",
                 static_cast<unsigned long long> (total.asymmetries),
                 static_cast<unsigned long long> (total.badSpecials));
    std::printf ("results above 1: %llu; steps down between neighbouring floats (allowed, within the error): %llu\n",
                 static_cast<unsigned long long> (total.overOne),
                 static_cast<unsigned long long> (total.nonMonotonic));
    if (total.failed)
        std::printf ("first failing input: %a\n", static_cast<double> (fromBits (total.firstFailure)));
    std::printf ("%.0f s\n", seconds);

    return total.failed || total.worstUlps > 2.0 ? 1 : 0;
}
