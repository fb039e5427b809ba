#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace KorvanellRender
{
/**
    The true peak of every channel, as ITU-R BS.1770 defines it: the highest magnitude of
    the signal interpolated 4x below 96 kHz and 2x below 192 kHz, and read as it is above,
    as libebur128 does. So it is read at 4 times the input's rate below 96 kHz (176.4 kHz
    at 44.1 kHz, 32 kHz at 8 kHz), and at 192 kHz or more from there up. Each point
    between samples comes from a polyphase FIR interpolator.

    The filter is a 49-tap Hann-windowed sinc cut at the input's Nyquist frequency, the
    design libebur128 uses, rather than the 48-tap table of BS.1770-4 Annex 2: an odd
    length puts one phase on the samples themselves, so the samples are on the grid and
    that phase costs nothing, and one formula serves 2x as well as 4x, where the Annex
    gives a 4x filter only. The peaks then read as libebur128's true-peak mode reads them.

    Eight outputs are summed at a time, in the compiler's vector types. Like libebur128,
    points between the last samples and the silence after them are not interpolated;
    the samples themselves always count.
*/
class TruePeakMeter
{
public:
    /** Sets the channel count and rate and starts a new measurement; allocates. */
    void prepare (int numChannels, double sampleRate);

    /** Starts a new measurement with the same channels and rate. */
    void reset();

    /** Adds a stretch of every channel, of any length. */
    void process (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** The highest true peak of a channel so far as a gain (1 is 0 dBTP); 0 before any signal. */
    float getPeak (int channel) const;

private:
    template <int rateFactor>
    void processChannel (int channel, const float* samples, int numSamples);

    // Each channel runs through this in turn: its history, then up to a chunk of new samples.
    static constexpr int chunkSize = 1024;

    int numChannels = 0, factor = 1, historyLength = 0;
    std::vector<float> coefficients; // [phase - 1][tap][lane], tap 0 on the newest sample
    std::vector<float> history;      // [channel][historyLength], oldest first
    std::vector<float> window;
    std::vector<float> peaks;
};
} // namespace KorvanellRender
