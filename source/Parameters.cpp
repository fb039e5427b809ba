#include "Parameters.h"

namespace ParameterText
{
// One digit after the point, whatever the locale; the maximum length is ignored
// because hosts that truncate would otherwise show a different value.
static juce::String formatValue (float value)
{
    return juce::String (static_cast<double> (value), 1);
}

juce::String fromDrive (float value, int)
{
    return formatValue (value) + "%";
}

juce::String fromGain (float value, int)
{
    return formatValue (value) + " dB";
}

juce::String stripDriveUnit (const juce::String& text)
{
    return text.removeCharacters ("%").trim();
}

juce::String stripGainUnit (const juce::String& text)
{
    return text.replace ("dB", "").replace ("db", "").trim();
}

float toDrive (const juce::String& text)
{
    return stripDriveUnit (text).getFloatValue();
}

float toGain (const juce::String& text)
{
    return stripGainUnit (text).getFloatValue();
}
} // namespace ParameterText

float decibelsToGain (float decibels) noexcept
{
    // For every value on the knobs' steps the double lies far from where float rounding
    // changes (a test holds this), so any pow within a few double ulps gives this float.
    return static_cast<float> (std::pow (10.0, static_cast<double> (decibels) / 20.0));
}
