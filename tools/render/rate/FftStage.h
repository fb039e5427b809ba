#pragma once

#include "rate/RateStage.h"

#include <vector>

namespace KorvanellRender
{
/**
    A stage of the rate converter at an integer ratio (up 2, down 2, or the rate kept)
    whose filter is long: it convolves by FFT, overlap-save, at the taps' rate, where
    summing each output directly would cost the filter's length per sample. The input, with a zero after each sample
    going up, fills blocks at the taps' rate; each block's outputs, every other one going
    down, come out once it is full, so up to a block's worth of input is held back.

    Stereo rides in one complex transform, left in the real part and right in the
    imaginary, as the filter is real. The FFT is radix 2 in plain double arithmetic in a
    fixed order, its twiddles from sinPi, so its bits are the same on every CPU: each
    butterfly is one lane's arithmetic at every width.
*/
class FftStage final : public RateStage
{
public:
    /** Up and down 2 and 1, 1 and 2, or 1 and 1, the filter's taps at the input rate times up, for the channels (1 or 2). Allocates. */
    FftStage (int up, int down, const std::vector<double>& filter, int numChannels);

    void reset() noexcept override;
    int maximumOutputFor (int numInputFrames) const noexcept override;
    int heldBack() const noexcept override;
    int process (const double* const* input, int numInputFrames, double* const* output) noexcept override;

private:
    /** The FFT of re + i im, in place: X[k] = sum x[n] e^(-2 pi i n k / size), from points in order to a spectrum in bit-reversed order, or from bit-reversed points to an ordered spectrum. */
    void transform (double* re, double* im, bool toBitReversed) const noexcept;

    /** Filters the full block and writes its outputs from output[c] + count on. */
    int runBlock (double* const* output, int count) noexcept;

    int up, down, numChannels;
    int size;                                 // points of the transform, a power of two
    int taps;                                 // the filter's length
    int step;                                 // new samples at the taps' rate in each block: size - taps + 1, rounded down to even
    std::vector<double> filterRe, filterIm;   // the filter's spectrum, over size, in bit-reversed order
    std::vector<double> twiddleRe, twiddleIm; // e^(-pi i k / half) for k < half, for half = 1, 2, 4 ... size / 2 in turn
    std::vector<double> re, im;               // the transform's working block
    std::vector<double> history[2];           // per channel, at the taps' rate: the block's past taps - 1 samples, then its new ones
    int filled = 0;                           // new samples in the block
};
} // namespace KorvanellRender
