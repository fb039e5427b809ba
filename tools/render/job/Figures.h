#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>

namespace KorvanellRender
{
/** What a signal's level was over a whole file; silence and too short a file measure as minus infinity. */
struct Levels
{
    double integratedLufs = -HUGE_VAL; // EBU R128 / ITU-R BS.1770 integrated loudness
    double rangeLu = 0.0;              // loudness range
    double truePeakDb = -HUGE_VAL;     // dBTP, from the signal interpolated 4x below 96 kHz, 2x below 192 kHz
    double samplePeakDb = -HUGE_VAL;   // dBFS
    juce::int64 overs = 0;             // samples beyond full scale
};

/** What a render's output gain is chosen for: a loudness, and a true peak the output must not cross. */
struct Target
{
    double loudnessLufs = 0.0;
    std::optional<double> truePeakMax; // dBTP
    bool inputsOwn = false;            // the loudness is the input's, which --match-loudness keeps
};
} // namespace KorvanellRender
