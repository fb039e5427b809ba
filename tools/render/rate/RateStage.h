#pragma once

namespace KorvanellRender
{
/**
    One stage of the rate converter: a linear-phase low-pass FIR filter taking a signal at
    some rate to that rate times up / down (a reduced fraction between 1/3 and 3). Its taps lie
    at the input rate times up, and output sample n is the sum over the inputs i of
    x[i] h[n down - i up], whichever way a stage computes it. Samples are doubles.
*/
class RateStage
{
public:
    virtual ~RateStage() = default;

    /** Forgets all input: the past is silence. */
    virtual void reset() noexcept = 0;

    /** The most output frames this many input frames can give. */
    virtual int maximumOutputFor (int numInputFrames) const noexcept = 0;

    /** The most input frames the stage holds back, unanswered, until more come. */
    virtual int heldBack() const noexcept = 0;

    /** Takes up to the stage's maximum of frames of each channel and writes the output frames now due; returns how many. */
    virtual int process (const double* const* input, int numInputFrames, double* const* output) noexcept = 0;
};
} // namespace KorvanellRender
