#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace KorvanellRender
{
/** What a WAV or AIFF header claims of the audio, and what the file's bytes hold. */
struct HeaderFacts
{
    juce::int64 framesClaimed = -1; // -1: not a WAV or AIFF file (FLAC's reader checks its own stream)
    juce::int64 framesPresent = -1;
    std::vector<juce::int64> hiddenChunks; // where the names stand of chunks JUCE's reader is not to see
};

/** A chunk of a RIFF or IFF file: its four-letter name, where its body starts and how long the header says it is. */
struct Chunk
{
    std::string name;
    juce::int64 start = 0, size = 0;
};

/** The kinds of file whose chunks the renderer reads itself. */
enum class Container
{
    other,
    wav,
    aiff
};

/** A text field at a fixed place in a BWF bext chunk: JUCE's metadata name for it, its offset and its length. */
struct BextText
{
    const char* name;
    size_t offset, length;
};

/** The bext chunk's fixed text fields; its 64-bit time reference follows them, and its coding history runs from bextCodingHistory to the chunk's end. */
inline const BextText bextTexts[] = {
    { juce::WavAudioFormat::bwavDescription, 0, 256 },     { juce::WavAudioFormat::bwavOriginator, 256, 32 },
    { juce::WavAudioFormat::bwavOriginatorRef, 288, 32 },  { juce::WavAudioFormat::bwavOriginationDate, 320, 10 },
    { juce::WavAudioFormat::bwavOriginationTime, 330, 8 },
};
inline constexpr size_t bextTimeReference = 338;
inline constexpr size_t bextCodingHistory = 602;

/** What kind of file the stream holds, from its first 12 bytes; leaves the stream at its start. */
Container containerOf (juce::InputStream& stream);

/** A WAV or AIFF file's chunks, in order, as far as the file holds them. */
std::vector<Chunk> readChunks (juce::InputStream& stream, Container container);

/**
    Reads a WAV or AIFF file's header before JUCE's reader does. A format that reader
    would assert on or misread (a bit depth it has no code for, no channels, more than
    it can lay out, a block alignment that disagrees with them) fails here, with a
    message and before any sample is read. The frames the header claims are set against
    the bytes that follow it, so that a file cut short (what a crashed recorder leaves)
    is read to its end and no further. Chunks that JUCE's reader would misread (text
    that is not UTF-8, metadata claiming more bytes than the file holds) are found, for
    the reader not to be shown them. Other files pass unchecked.
*/
juce::Result checkHeader (juce::InputStream& stream, HeaderFacts& facts);
} // namespace KorvanellRender
