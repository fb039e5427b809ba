#pragma once

#include <juce_core/juce_core.h>

namespace KorvanellRender
{
/** What a WAV or AIFF header claims of the audio, and what the file's bytes hold. */
struct HeaderFacts
{
    juce::int64 framesClaimed = -1; // -1: not a WAV or AIFF file (FLAC's reader checks its own stream)
    juce::int64 framesPresent = -1;
};

/**
    Reads a WAV or AIFF file's header before JUCE's reader does. A format that reader
    would assert on or misread (a bit depth it has no code for, no channels, more than
    it can lay out, a block alignment that disagrees with them) fails here, with a
    message and before any sample is read. The frames the header claims are set against
    the bytes that follow it, so that a file cut short (what a crashed recorder leaves)
    is read to its end and no further. Other files pass unchecked.
*/
juce::Result checkHeader (juce::InputStream& stream, HeaderFacts& facts);
} // namespace KorvanellRender
