#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>

namespace test
{
/**
    Two buffers of one shape holding the same bits in every sample: a lost channel, a
    shorter output and a NaN where the other has a number all fail, where a largest
    difference would miss them. Says where they first part.
*/
inline ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return ::testing::AssertionFailure() << actual.getNumChannels() << " channels of " << actual.getNumSamples() << " samples where "
                                             << expected.getNumChannels() << " of " << expected.getNumSamples() << " were expected";

    for (int channel = 0; channel < actual.getNumChannels(); ++channel)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto a = actual.getSample (channel, i), b = expected.getSample (channel, i);
            if (std::memcmp (&a, &b, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << channel << ", sample " << i << ": " << a << " where " << b << " was expected";
        }
    return ::testing::AssertionSuccess();
}
} // namespace test
