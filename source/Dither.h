#pragma once

#include "FloatRules.h"

#include <juce_core/juce_core.h>

/** The dither never moves a sample by more than this (before the output gain): two noise values of at most 2^-16 apart. */
inline constexpr float ditherPeak = 3.0517578125e-05f; // 2^-15

/**
    Adds very low-level dither to one channel in place: triangular noise at 2^-16 of
    full scale, shaped by a first difference so it vanishes at DC and rises towards
    Nyquist. The generator and the one-sample memory carry on across blocks.
*/
void addDither (float* samples, int numSamples, juce::Random& random, float& lastNoise) noexcept;
