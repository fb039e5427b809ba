#pragma once

#include "rate/RateStage.h"

#include <array>
#include <iterator>
#include <memory>
#include <vector>

namespace KorvanellRender
{
/** The lowest rates of the two families the converter works in, the CD's and video's. */
inline constexpr int rateFamilies[] = { 44100, 48000 };

/** How many octaves of each family it takes: the lowest rate, its double and its quadruple. */
inline constexpr int rateOctaves = 3;

/** Every rate it takes, lowest first, each octave of the families in turn: 44100, 48000, 88200, 96000, 176400 and 192000. */
inline constexpr auto convertibleRates = []
{
    constexpr auto families = std::size (rateFamilies);
    std::array<int, families * rateOctaves> rates {};
    for (size_t i = 0; i < rates.size(); ++i)
        rates[i] = rateFamilies[i % families] << (i / families);
    return rates;
}();

/**
    Converts a master between 44.1, 48, 88.2, 96, 176.4 and 192 kHz, in a chain of
    stages (RateStage) around one sharp stage, which filters the signal to half the lower
    rate at an integer ratio, by FFT (FftStage). Within a family the sharp stage is the
    octave between the lower rate and its double, with halvings before it or doublings
    after. Across the families (44.1 and 48 kHz meet at 7.056 MHz, 160 x 44.1 = 147 x 48)
    it runs at an octave of the input's family at least 1.5 times the lower rate, and one
    polyphase stage (PolyphaseStage) takes it to the output: 48 -> 44.1 kHz is the sharp
    stage up to 96 kHz, then 147 up and 320 down. Only the sharp stage's filter is long:
    before it a stage need only keep what would fold below half the lower rate, and after
    it the images begin well above the passband.

    Every filter is linear in phase and flat to 20 kHz at 44.1 kHz, 0.4535 of the lower
    rate in general (sox's "very high" keeps 0.475 of it), with 180 dB of rejection
    (RateFilter). The stages' centres are placed so that the delay of each is a whole
    number of its output samples, and that of the chain of the output rate: getLatency().
    The output depends on the input alone, not on how it is cut into calls, and its bits
    are the same on every CPU.

    The same rate in and out passes the samples through untouched.
*/
class RateConverter
{
public:
    /** True when the converter takes this pair of rates (any two of 44.1, 48, 88.2, 96, 176.4 and 192 kHz, or a rate to itself). */
    static bool canConvert (double inputRate, double outputRate);

    /** Sets up for the channels (1 or 2) and rates, which canConvert takes; forgets all input. Allocates. */
    void prepare (int numChannels, double inputRate, double outputRate);

    /** Forgets all input, as after prepare. */
    void reset();

    /** Output samples, a whole number, by which the output lags the input's timeline; drop these from the start. */
    int getLatency() const;

    /** Zero input frames to feed after the last so that the output holds every sample up to ceil(inputFrames × outputRate / inputRate) after the latency is dropped. */
    int inputFramesToFlush() const;

    /** The most output frames process() can give for this many input frames. */
    int maximumOutputFor (int numInputFrames) const;

    /** Takes numInputFrames of each channel and writes the output frames now due into `output` (one pointer per channel, each with room for maximumOutputFor(numInputFrames)); returns how many. */
    int process (const float* const* input, int numInputFrames, float* const* output);

private:
    /** The first stage's largest call: longer calls are cut into these. */
    static constexpr int blockFrames = 1024;

    /** The filter length from which a stage at an integer ratio convolves by FFT. */
    static constexpr size_t fftFromTaps = 128;

    int numChannels = 0;
    int latency = 0, flushFrames = 0;
    std::vector<std::unique_ptr<RateStage>> stages;

    // Two buffers per channel, each stage reading one and writing the other.
    std::vector<double> buffers[2][2];
};
} // namespace KorvanellRender
