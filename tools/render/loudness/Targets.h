#pragma once

#include "loudness/Levels.h"

#include <optional>

namespace KorvanellRender
{
/** The output gain a target chose, and which bound decided it. */
struct GainChoice
{
    float gainDb = 0.0f;
    bool ceilingDecided = false; // the true-peak ceiling held the gain below the one the loudness asked for
};

/**
    The output gain, on the knob's 0.1 dB steps, that brings an output measured at unity
    gain to the target's loudness, lowered as far as the ceiling needs. Fails, naming
    `what` ("cannot match the loudness of 'mix.wav'"), when the output is silent or the
    gain lies beyond the knob's range.
*/
juce::Result chooseGain (const Levels& atUnity, const Target& target, const juce::String& what, GainChoice& choice);

/** The factor the processor multiplies its output by at this output gain, read from the knob as the processor reads it. */
float outputGainFactor (float gainDb);
} // namespace KorvanellRender
