#include "chain/DemoSignal.h"

namespace KorvanellRender
{
namespace
{
struct Note
{
    double frequency;
    float pan; // 0 is hard left, 1 hard right
};

// A major, spread across the stereo field.
constexpr Note chord[] = { { 110.0, 0.5f }, { 164.81, 0.3f }, { 220.0, 0.7f }, { 277.18, 0.15f }, { 329.63, 0.85f } };

// Beats alternate loud and soft so the tube stage sees changing levels.
constexpr float accents[] = { 1.0f, 0.45f, 0.7f, 0.45f };
constexpr double beatSeconds = 0.5;
constexpr double decaySeconds = 0.3;
constexpr double attackSeconds = 0.005;
constexpr float crescendoStartDb = -20.0f;

constexpr double sweepStartHz = 50.0;
constexpr double sweepEndHz = 10000.0;
constexpr float sweepLevel = 0.15f;

constexpr double fadeOutSeconds = 0.05;
constexpr float peakLevel = 0.8f;

// Equal-power panning keeps a note equally loud wherever it sits.
float leftGain (float pan) { return std::cos (pan * juce::MathConstants<float>::halfPi); }
float rightGain (float pan) { return std::sin (pan * juce::MathConstants<float>::halfPi); }

// A few falling harmonics, so the chord is richer than sines but still clean.
double harmonics (double phase)
{
    return std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.33 * std::sin (3.0 * phase);
}
} // namespace

juce::AudioBuffer<float> makeDemoSignal()
{
    const auto numSamples = static_cast<int> (demoSeconds * demoSampleRate);
    juce::AudioBuffer<float> buffer (2, numSamples);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    double sweepPhase = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto time = i / demoSampleRate;
        const auto progress = time / demoSeconds;

        const auto beat = static_cast<int> (time / beatSeconds);
        const auto sinceBeat = time - beat * beatSeconds;
        const auto envelope = static_cast<float> (juce::jmin (1.0, sinceBeat / attackSeconds) * std::exp (-sinceBeat / decaySeconds))
                            * accents[static_cast<size_t> (beat) % std::size (accents)]
                            * juce::Decibels::decibelsToGain (crescendoStartDb * static_cast<float> (1.0 - progress));

        float l = 0.0f, r = 0.0f;

        for (const auto& note : chord)
        {
            const auto sample = envelope * static_cast<float> (harmonics (juce::MathConstants<double>::twoPi * note.frequency * time));
            l += sample * leftGain (note.pan);
            r += sample * rightGain (note.pan);
        }

        // A logarithmic sweep, moving across the stereo field as it rises.
        const auto sweepFrequency = sweepStartHz * std::pow (sweepEndHz / sweepStartHz, progress);
        sweepPhase += juce::MathConstants<double>::twoPi * sweepFrequency / demoSampleRate;
        const auto sweep = sweepLevel * static_cast<float> (std::sin (sweepPhase));
        l += sweep * leftGain (static_cast<float> (progress));
        r += sweep * rightGain (static_cast<float> (progress));

        left[i] = l;
        right[i] = r;
    }

    const auto fadeOutSamples = static_cast<int> (fadeOutSeconds * demoSampleRate);
    buffer.applyGainRamp (numSamples - fadeOutSamples, fadeOutSamples, 1.0f, 0.0f);
    buffer.applyGain (peakLevel / buffer.getMagnitude (0, numSamples));
    return buffer;
}
} // namespace KorvanellRender
