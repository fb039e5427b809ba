#include "loudness/Levels.h"

namespace KorvanellRender
{
// ebur128_destroy wants the address of the pointer and sets it to null; here that is the
// parameter's own copy.
void LevelMeter::Destroy::operator() (ebur128_state* s) const
{
    ebur128_destroy (&s);
}

LevelMeter::LevelMeter() = default;
LevelMeter::~LevelMeter() = default;
LevelMeter::LevelMeter (LevelMeter&&) noexcept = default;
LevelMeter& LevelMeter::operator= (LevelMeter&&) noexcept = default;

// Clears all counts, so a meter can be used again. No channels, or a refusal by libebur128, leaves
// the state null and returns false; add and getLevels must not be called then.
bool LevelMeter::prepare (int channels, double sampleRate, bool dualMono)
{
    constexpr auto modes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK;

    numChannels = channels;
    numFrames = 0;
    overs = 0;
    state.reset (channels > 0 ? ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate), modes) : nullptr);
    interleaved.assign (static_cast<size_t> (juce::jmax (0, channels * framesPerCall)), 0.0f);
    truePeakMeter.prepare (juce::jmax (0, channels), sampleRate);
    // If the dual-mono setting is refused the state is dropped, so the caller gets a failure
    // instead of a reading 3 dB too low.
    if (state != nullptr && dualMono && channels == 1 && ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO) != EBUR128_SUCCESS)
        state.reset();
    return state != nullptr;
}

// Stretches need not match the buffer: with 8000 frames waiting, 500 more are split into 192,
// which fill it and flush it, and 308 that wait.
void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    truePeakMeter.process (buffer, startSample, numSamples);

    for (int done = 0; done < numSamples;)
    {
        const auto length = juce::jmin (numSamples - done, framesPerCall - numFrames);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel, startSample + done);
            // Frames lie one after another with their channels side by side: in stereo with 100
            // frames waiting, channel 1 starts at index 201 and moves on by 2.
            auto* frames = interleaved.data() + numFrames * numChannels + channel;
            overs += countOvers (samples, length);
            for (int i = 0; i < length; ++i)
                frames[i * numChannels] = samples[i];
        }

        numFrames += length;
        done += length;
        if (numFrames == framesPerCall)
            flush();
    }
}

// A part-filled buffer may be handed over at any time, since libebur128 carries its measurement
// from call to call; adding can go on after the levels were read.
void LevelMeter::flush()
{
    if (numFrames > 0)
        ebur128_add_frames_float (state.get(), interleaved.data(), static_cast<size_t> (numFrames));
    numFrames = 0;
}

// Not const, because it flushes. A figure libebur128 refuses keeps its default from Levels.
Levels LevelMeter::getLevels()
{
    flush();

    Levels levels;
    levels.overs = overs;

    double value = 0.0;
    if (ebur128_loudness_global (state.get(), &value) == EBUR128_SUCCESS)
        levels.integratedLufs = value;

    if (ebur128_loudness_range (state.get(), &value) == EBUR128_SUCCESS)
        levels.rangeLu = value;

    double truePeak = 0.0, samplePeak = 0.0;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        truePeak = juce::jmax (truePeak, static_cast<double> (truePeakMeter.getPeak (channel)));
        if (ebur128_sample_peak (state.get(), static_cast<unsigned int> (channel), &value) == EBUR128_SUCCESS)
            samplePeak = juce::jmax (samplePeak, value);
    }

    // The peaks are linear, the highest of all channels: 1.0 gives 0 dB and 0.5 about -6.0. Zero
    // is kept away from the logarithm.
    levels.truePeakDb = truePeak > 0.0 ? 20.0 * std::log10 (truePeak) : -HUGE_VAL;
    levels.samplePeakDb = samplePeak > 0.0 ? 20.0 * std::log10 (samplePeak) : -HUGE_VAL;
    return levels;
}

// Every meter must have been prepared successfully. A failure in libebur128 reads as minus
// infinity, the same as silence.
double LevelMeter::integratedLoudnessOf (const std::vector<LevelMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (auto* meter : meters)
    {
        meter->flush();
        states.push_back (meter->state.get());
    }

    double loudness = 0.0;
    return ebur128_loudness_global_multiple (states.data(), states.size(), &loudness) == EBUR128_SUCCESS ? loudness : -HUGE_VAL;
}

// Exactly 1.0 or -1.0 is not over, and a sample that is not a number is not counted, as its
// comparison is false.
juce::int64 countOvers (const float* samples, int numSamples)
{
    juce::int64 count = 0;
    for (int i = 0; i < numSamples; ++i)
        count += std::abs (samples[i]) > 1.0f ? 1 : 0;
    return count;
}

// Whatever is not finite prints as "-inf"; -14.26 prints as "-14.3".
juce::String formatDecibels (double decibels)
{
    return std::isfinite (decibels) ? juce::String (decibels, 1) : juce::String ("-inf");
}
} // namespace KorvanellRender
