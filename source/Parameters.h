#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's three parameters: their IDs, ranges and value texts. */
namespace ParameterIDs
{
inline constexpr auto drive = "drive";
inline constexpr auto inputGain = "inputGain";
inline constexpr auto outputGain = "outputGain";
} // namespace ParameterIDs

/** A parameter's real range: values are clamped to start and end and snapped to the step. */
struct ParameterRange
{
    float start, end, step;

    /** Where a value lies in the range, 0 at the start and 1 at the end. */
    constexpr float proportionOf (float value) const { return (value - start) / (end - start); }

    /** The range as the parameter's knob has it, linear, so that the parameter and whatever works out its values snap them alike. */
    juce::NormalisableRange<float> normalisable() const { return { start, end, step, 1.0f }; }

    /** The value the knob holds once a host sets it to this one: within the range and on a step. */
    float snapped (float value) const { return normalisable().snapToLegalValue (value); }
};

namespace ParameterRanges
{
inline constexpr ParameterRange drive { 0.0f, 100.0f, 0.1f };  // percent
inline constexpr ParameterRange gain { -30.0f, 30.0f, 0.1f };  // decibels, for both gains
} // namespace ParameterRanges

/**
    The linear gain for a gain knob's value in decibels, the same float on every machine:
    worked out in double and rounded once, so that no float pow of the C library's, whose
    last bit differs between its FMA and plain forms, decides it.
*/
float decibelsToGain (float decibels) noexcept;

/** Whether a gain knob's value moves the level at all: within a hundredth of a decibel of 0 dB the processor leaves the signal alone, so that a knob at rest is bit-exact. */
inline bool changesLevel (float decibels) noexcept { return std::abs (decibels) > 0.01f; }

namespace ParameterText
{
/** Shows a drive value as the host and the value box see it, e.g. "37.5%". */
juce::String fromDrive (float value, int maximumLength);

/** Shows a gain value as the host and the value box see it, e.g. "-4.5 dB". */
juce::String fromGain (float value, int maximumLength);

/** The text a typed drive value is left with once its "%" signs are removed and it is trimmed. */
juce::String stripDriveUnit (const juce::String& text);

/** The text a typed gain value is left with once its "dB" and "db" are removed and it is trimmed. */
juce::String stripGainUnit (const juce::String& text);

/** Reads a typed drive text: the leading number, or 0 when there is none. */
float toDrive (const juce::String& text);

/** Reads a typed gain text in decibels: the leading number, or 0 when there is none. */
float toGain (const juce::String& text);
} // namespace ParameterText
