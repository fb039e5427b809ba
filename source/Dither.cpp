/*
 * Adds each sample's fresh noise and takes off the one before, so a block's noise sums to its last
 * value minus the incoming lastNoise.
 */
#include "Dither.h"

void addDither (float* samples, int numSamples, juce::Random& random, float& lastNoise) noexcept
{
    constexpr float scale = 1.52587890625e-05f; // 2^-16

    for (int i = 0; i < numSamples; ++i)
    {
        const auto u1 = random.nextFloat() * 2.0f - 1.0f;
        const auto u2 = random.nextFloat() * 2.0f - 1.0f;
        const auto noise = (u1 + u2) * 0.5f * scale;
        samples[i] = (samples[i] + noise) - lastNoise;
        lastNoise = noise;
    }
}
