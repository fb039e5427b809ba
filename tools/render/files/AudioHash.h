#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

namespace KorvanellRender
{
/**
    A hash of audio frame by frame, 64-bit FNV-1a over each sample's float bits: quick,
    enough to tell one audio from another, and the same for the same audio whatever its
    file.
*/
class AudioHash
{
public:
    /** Adds one sample. */
    void add (float sample)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &sample, sizeof (bits));
        for (int byte = 0; byte < 4; ++byte)
            hash = (hash ^ ((bits >> (8 * byte)) & 0xff)) * 0x100000001b3ull;
    }

    /** Adds frames of the channels, each channel's samples from `start`. */
    void add (const float* const* channels, int numChannels, int start, int numFrames)
    {
        for (int frame = start; frame < start + numFrames; ++frame)
            for (int channel = 0; channel < numChannels; ++channel)
                add (channels[channel][frame]);
    }

    /** The hash as a line shows it: "fnv1a64:" and 16 hex digits. */
    juce::String text() const { return "fnv1a64:" + juce::String::toHexString (static_cast<juce::int64> (hash)).paddedLeft ('0', 16); }

private:
    juce::uint64 hash = 0xcbf29ce484222325ull;
};
} // namespace KorvanellRender
