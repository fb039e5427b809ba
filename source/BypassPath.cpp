#include "BypassPath.h"

#include <utility>

void BypassPath::prepare (int numChannels, int maximumBlockSize, int latencySamples, int fadeSamples)
{
    delayLength = juce::jmax (0, latencySamples);
    delayLine.setSize (numChannels, juce::jmax (1, delayLength));
    dry.setSize (numChannels, juce::jmax (1, maximumBlockSize));
    fadeLength = juce::jmax (1, fadeSamples);
    reset();
}

void BypassPath::reset() noexcept
{
    delayLine.clear();
    writeIndex = 0;
    fadeRemaining = 0;
    started = false;
}

void BypassPath::setBypassed (bool shouldBeBypassed) noexcept
{
    // The first block after a reset has no earlier output to fade from.
    const auto isFirst = ! std::exchange (started, true);
    if (isFirst)
        bypassed = shouldBeBypassed;

    if (shouldBeBypassed == bypassed)
        return;

    // Turning back halfway through a fade starts the new fade from the same mix.
    bypassed = shouldBeBypassed;
    fadeRemaining = fadeLength - fadeRemaining;
}

void BypassPath::pushDry (const juce::dsp::AudioBlock<float>& input) noexcept
{
    const auto numInputs = static_cast<int> (input.getNumChannels());
    const auto numSamples = static_cast<int> (input.getNumSamples());
    jassert (numSamples <= dry.getNumSamples());

    // A prepared channel missing from this chunk is delayed as silence: the write
    // position is shared, and the channel must not replay stale samples when it returns.
    auto index = writeIndex;
    for (int ch = 0; ch < dry.getNumChannels(); ++ch)
    {
        const auto* in = ch < numInputs ? input.getChannelPointer (static_cast<size_t> (ch)) : nullptr;
        auto* out = dry.getWritePointer (ch);
        if (delayLength == 0)
        {
            if (in != nullptr)
                std::copy (in, in + numSamples, out);
            continue;
        }

        auto* line = delayLine.getWritePointer (ch);
        index = writeIndex;
        for (int i = 0; i < numSamples; ++i)
        {
            out[i] = line[index];
            line[index] = in != nullptr ? in[i] : 0.0f;
            if (++index == delayLength)
                index = 0;
        }
    }
    writeIndex = index;
}

void BypassPath::mix (const juce::dsp::AudioBlock<float>& processed) noexcept
{
    if (isFullyActive())
        return;

    const auto numChannels = juce::jmin (static_cast<int> (processed.getNumChannels()), dry.getNumChannels());
    const auto numSamples = static_cast<int> (processed.getNumSamples());
    const auto fadeSamples = juce::jmin (fadeRemaining, numSamples);
    const auto step = 1.0f / static_cast<float> (fadeLength);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = processed.getChannelPointer (static_cast<size_t> (ch));
        const auto* in = dry.getReadPointer (ch);

        for (int i = 0; i < fadeSamples; ++i)
        {
            // How far the fade has come, from 0 at its start towards 1 at its end.
            const auto progress = static_cast<float> (fadeLength - fadeRemaining + i + 1) * step;
            const auto wet = bypassed ? 1.0f - progress : progress;
            out[i] = in[i] + wet * (out[i] - in[i]);
        }

        if (bypassed)
            std::copy (in + fadeSamples, in + numSamples, out + fadeSamples);
    }
    fadeRemaining -= fadeSamples;
}
