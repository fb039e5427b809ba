#pragma once

#include "job/Figures.h"
#include "loudness/TruePeakMeter.h"

#include <ebur128.h>
#include <vector>

namespace KorvanellRender
{
/**
    Measures loudness, loudness range and sample peak with libebur128 (EBU R128 with
    ITU-R BS.1770), the true peak with a meter of our own that reads as libebur128's
    does at a fraction of its cost, and counts the samples beyond full scale, over
    everything added since it was prepared.
*/
class LevelMeter
{
public:
    LevelMeter();
    ~LevelMeter();
    LevelMeter (LevelMeter&&) noexcept;
    LevelMeter& operator= (LevelMeter&&) noexcept;

    /**
        Starts a new measurement; false when the channel count or rate cannot be measured.
        With `dualMono`, a mono signal counts as heard from two loudspeakers, 3 dB louder
        than from one, as ffmpeg's loudnorm and streaming services' meters can take it.
    */
    bool prepare (int numChannels, double sampleRate, bool dualMono = false);

    /** Adds a stretch of every channel, of any length. */
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** The figures for everything added so far. */
    Levels getLevels();

    /** The integrated loudness of everything several meters measured, gated as one programme, as EBU R128 measures an album. */
    static double integratedLoudnessOf (const std::vector<LevelMeter*>& meters);

private:
    struct Destroy
    {
        void operator() (ebur128_state* state) const;
    };

    /** Hands the frames gathered so far to libebur128. */
    void flush();

    // libebur128 is handed long runs of frames: each call has a cost of its own.
    static constexpr int framesPerCall = 8192;

    std::unique_ptr<ebur128_state, Destroy> state;
    TruePeakMeter truePeakMeter;
    std::vector<float> interleaved;
    int numChannels = 0, numFrames = 0;
    juce::int64 overs = 0;

    JUCE_DECLARE_NON_COPYABLE (LevelMeter)
};

/** How many samples lie beyond full scale. */
juce::int64 countOvers (const float* samples, int numSamples);

/** A level in decibels as the renderer prints it, one decimal, "-inf" for silence. */
juce::String formatDecibels (double decibels);
} // namespace KorvanellRender
