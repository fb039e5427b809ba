#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace KorvanellRender
{
inline constexpr double demoSampleRate = 48000.0;
inline constexpr double demoSeconds = 6.0;

/**
    The signal rendered when no input file is given: a stereo chord struck on every
    beat with accents and a slow crescendo, over a quiet sine sweep that travels from
    left to right. Always the same samples, peaking just below full scale.
*/
juce::AudioBuffer<float> makeDemoSignal();
} // namespace KorvanellRender
