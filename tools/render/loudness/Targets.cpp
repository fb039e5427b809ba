#include "loudness/Targets.h"

#include "Parameters.h"

namespace KorvanellRender
{
juce::Result chooseGain (const Levels& atUnity, const Target& target, const juce::String& what, GainChoice& choice)
{
    const auto& range = ParameterRanges::gain;

    if (! std::isfinite (target.loudnessLufs) || ! std::isfinite (atUnity.integratedLufs))
        return juce::Result::fail (what + ": it is silent or shorter than the 0.4 s loudness is measured over");

    const auto toSteps = [&] (double decibels)
    {
        return decibels / static_cast<double> (range.step);
    };
    choice.gainDb = static_cast<float> (juce::roundToInt (toSteps (target.loudnessLufs - atUnity.integratedLufs))) * range.step;
    choice.ceilingDecided = false;

    // The gain is linear, so the true peak moves with it decibel for decibel; a hair of
    // slack keeps a peak that lands on a step from being read as just above it.
    if (target.truePeakMax.has_value() && std::isfinite (atUnity.truePeakDb))
    {
        const auto highest = static_cast<float> (std::floor (toSteps (*target.truePeakMax - atUnity.truePeakDb) + 1.0e-6)) * range.step;
        if (choice.gainDb > highest)
        {
            choice.gainDb = highest;
            choice.ceilingDecided = true;
        }
    }

    if (choice.gainDb < range.start || choice.gainDb > range.end)
        return juce::Result::fail (what + ": it needs an output gain of " + ParameterText::fromGain (choice.gainDb, 0)
                                   + (choice.ceilingDecided ? " to stay under the true-peak ceiling" : "") + ", beyond "
                                   + ParameterText::fromGain (range.start, 0) + " to " + ParameterText::fromGain (range.end, 0));

    return juce::Result::ok();
}

float outputGainFactor (float gainDb)
{
    const auto knob = ParameterRanges::gain.snapped (gainDb);
    return changesLevel (knob) ? decibelsToGain (knob) : 1.0f;
}
} // namespace KorvanellRender
