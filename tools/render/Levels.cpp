/*
 * Measures loudness, range and peaks through one libebur128 state and counts overs itself. prepare
 * starts afresh and must return true before add or getLevels is called, since both use the state
 * without checking it. add interleaves each stretch and passes it on at once, so getLevels covers
 * everything added so far.
 */
#include "Levels.h"

namespace KorvanellRender
{
void LevelMeter::Destroy::operator() (ebur128_state* s) const
{
    ebur128_destroy (&s);
}

LevelMeter::LevelMeter() = default;
LevelMeter::~LevelMeter() = default;

bool LevelMeter::prepare (int channels, double sampleRate, int maximumBlockSize)
{
    constexpr auto modes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;

    numChannels = channels;
    overs = 0;
    // Replacing the state frees the previous one, so a meter can be prepared again. The rate is
    // cut to a whole number: 44100.5 is measured as 44100.
    state.reset (channels > 0 ? ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate), modes) : nullptr);
    interleaved.assign (static_cast<size_t> (juce::jmax (0, channels * maximumBlockSize)), 0.0f);
    return state != nullptr;
}

void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // The buffer holds maximumBlockSize frames, and this check exists only in debug builds, so
    // callers must keep to that length.
    jassert (numSamples * numChannels <= static_cast<int> (interleaved.size()));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);
        for (int i = 0; i < numSamples; ++i)
        {
            // Counts samples, not frames: one frame beyond full scale in both stereo channels adds
            // two, and exactly 1.0 adds none.
            overs += std::abs (samples[i]) > 1.0f ? 1 : 0;
            interleaved[static_cast<size_t> (i * numChannels + channel)] = samples[i];
        }
    }

    ebur128_add_frames_float (state.get(), interleaved.data(), static_cast<size_t> (numSamples));
}

Levels LevelMeter::getLevels() const
{
    Levels levels;
    levels.overs = overs;

    double value = 0.0;
    if (ebur128_loudness_global (state.get(), &value) == EBUR128_SUCCESS)
        levels.integratedLufs = value;

    if (ebur128_loudness_range (state.get(), &value) == EBUR128_SUCCESS)
        levels.rangeLu = value;

    double truePeak = 0.0, samplePeak = 0.0;
    for (unsigned int channel = 0; channel < static_cast<unsigned int> (numChannels); ++channel)
    {
        if (ebur128_true_peak (state.get(), channel, &value) == EBUR128_SUCCESS)
            truePeak = juce::jmax (truePeak, value);
        if (ebur128_sample_peak (state.get(), channel, &value) == EBUR128_SUCCESS)
            samplePeak = juce::jmax (samplePeak, value);
    }

    // Zero has no finite logarithm, so silence is set apart; a peak of 0.5 gives about -6.02.
    levels.truePeakDb = truePeak > 0.0 ? 20.0 * std::log10 (truePeak) : -HUGE_VAL;
    levels.samplePeakDb = samplePeak > 0.0 ? 20.0 * std::log10 (samplePeak) : -HUGE_VAL;
    return levels;
}

juce::String formatDecibels (double decibels)
{
    return std::isfinite (decibels) ? juce::String (decibels, 1) : juce::String ("-inf");
}
} // namespace KorvanellRender
