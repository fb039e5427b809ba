#pragma once

#include "RateStage.h"

#include <vector>

namespace KorvanellRender
{
/**
    Converts a master between 44.1, 48, 88.2, 96, 176.4 and 192 kHz, in a chain of
    polyphase stages (RateStage) around one sharp stage between the lower rate and the
    other rate's family: 44.1 and 48 kHz meet at 7.056 MHz, 160 x 44.1 = 147 x 48, so
    48 -> 44.1 kHz is one stage of 147 up and 160 down, and 96 -> 44.1 kHz halves the
    rate first; within a family the sharp stage is an octave. Octaves on the higher side
    of the sharp stage, before it going down and after it going up, have wide transition
    bands and short filters, since the sharp stage guards the band they may fold into.

    Every filter is linear in phase and flat to 20 kHz at 44.1 kHz, 0.4535 of the lower
    rate in general (sox's "very high" keeps 0.475 of it), with 180 dB of rejection from
    half the lower rate up (RateFilter). The stages' centres are placed so that the delay
    of each is a whole number of its output samples, and that of the chain of the output
    rate: getLatency(). The output depends on the input alone, not on how it is cut into
    calls, and its bits are the same on every CPU.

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
    /** The stages' largest call, in input frames of the first: longer calls are cut into these. */
    static constexpr int blockFrames = 1024;

    int numChannels = 0;
    int latency = 0, flushFrames = 0;
    std::vector<RateStage> stages;

    // Two buffers per channel, each stage reading one and writing the other.
    std::vector<double> buffers[2][2];
};
} // namespace KorvanellRender
