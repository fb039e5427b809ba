#pragma once

#include "FloatRules.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

/**
    The host's bypass, kept in time with the effect: the dry input delayed by the
    latency the processor reports, and a short linear crossfade between that and the
    processed signal whenever the bypass switches.

    The processor keeps running its chain while bypassed, so its filters hold the
    recent signal and the effect comes back without a stale transient. Once a fade is
    over, bypassed output is the delayed input bit for bit.
*/
class BypassPath
{
public:
    /** Sizes the delay and the scratch memory; nothing is allocated afterwards. */
    void prepare (int numChannels, int maximumBlockSize, int latencySamples, int fadeSamples);

    /** Clears the delay and ends any fade; the next setBypassed takes effect at once. */
    void reset() noexcept;

    /** Sets the bypass for the coming samples; a change starts a crossfade from where the output is now. */
    void setBypassed (bool shouldBeBypassed) noexcept;

    /** True when the output is entirely the processed signal, so the delayed input is not needed. */
    bool isFullyActive() const noexcept { return ! bypassed && fadeRemaining == 0; }

    /** Takes a chunk of input (at most the prepared size) before it is processed, and delays it. */
    void pushDry (const juce::dsp::AudioBlock<float>& input) noexcept;

    /** Replaces the processed chunk with the delayed input, or mixes the two while a fade runs. */
    void mix (const juce::dsp::AudioBlock<float>& processed) noexcept;

private:
    juce::AudioBuffer<float> delayLine, dry;
    int delayLength = 0, writeIndex = 0;
    int fadeLength = 1, fadeRemaining = 0;
    bool bypassed = false, started = false;
};
