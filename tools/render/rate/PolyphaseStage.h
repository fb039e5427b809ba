#pragma once

#include "rate/RateStage.h"

#include <vector>

namespace KorvanellRender
{
/**
    A stage of the rate converter that sums each output directly: output sample n is the
    sum over the inputs i of x[i] h[n down - i up], so each output needs only the taps of
    one phase, (n down) mod up, and the input samples up to (n down) / up: it is given as
    soon as that sample is in, and nothing is held back.

    The samples and the sums are doubles. Each output is sixteen columns of partial sums
    in a fixed order, added up in a fixed tree at the end: the same arithmetic whatever
    the width of the CPU's vector registers, so the same bits everywhere.
*/
class PolyphaseStage final : public RateStage
{
public:
    /** Up and down a reduced fraction, neither more than three times the other, the filter's taps at the input rate times up, for the channels (1 or 2) and calls of at most maximumInput frames. Allocates. */
    PolyphaseStage (int up, int down, const std::vector<double>& filter, int numChannels, int maximumInput);

    void reset() noexcept override;
    int maximumOutputFor (int numInputFrames) const noexcept override;
    int heldBack() const noexcept override { return 0; }
    int process (const double* const* input, int numInputFrames, double* const* output) noexcept override;

private:
    int up, down, numChannels, maximumInput;
    int length;                               // taps per phase, padded with zeros to whole rows of the kernel's columns
    std::vector<double> phases;               // up rows of `length` taps, each in the order of the samples they meet, oldest first
    std::vector<std::vector<double>> history; // per channel: the samples still needed, then room for a call's input
    int filled = 0;                           // samples in history
    int newest = 0;                           // the history index of the newest sample the next output needs
    int phase = 0;                            // the next output's phase
};
} // namespace KorvanellRender
