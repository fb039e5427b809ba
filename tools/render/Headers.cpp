#include "Headers.h"

#include "AudioFiles.h"

#include <cstring>
#include <string>
#include <vector>

namespace KorvanellRender
{
namespace
{
/** A chunk of a RIFF or IFF file: its four-letter name, where its body starts and how long the header says it is. */
struct Chunk
{
    std::string name;
    juce::int64 start = 0, size = 0;
};

/** Reads the chunks' names and sizes from `position` to the end of what the file holds. */
std::vector<Chunk> readChunks (juce::InputStream& stream, juce::int64 position, bool bigEndian)
{
    std::vector<Chunk> chunks;
    const auto length = stream.getTotalLength();
    while (position + 8 <= length && stream.setPosition (position))
    {
        char name[4];
        if (stream.read (name, 4) != 4)
            break;
        const auto size = static_cast<juce::uint32> (bigEndian ? stream.readIntBigEndian() : stream.readInt());
        chunks.push_back ({ std::string (name, 4), position + 8, static_cast<juce::int64> (size) });
        position += 8 + static_cast<juce::int64> (size) + (size & 1); // chunks are padded to even lengths
    }
    return chunks;
}

const Chunk* find (const std::vector<Chunk>& chunks, const char* name)
{
    const auto found = std::find_if (chunks.begin(), chunks.end(), [name] (const Chunk& chunk) { return chunk.name == name; });
    return found == chunks.end() ? nullptr : &*found;
}

/** The frames the data holds: what the header claims, cut to the bytes the file has after the data's start. */
void countFrames (juce::int64 claimedFrames, juce::int64 dataStart, juce::int64 fileLength, int bytesPerFrame, HeaderFacts& facts)
{
    facts.framesClaimed = claimedFrames;
    facts.framesPresent = juce::jmin (claimedFrames, juce::jmax<juce::int64> (0, fileLength - dataStart) / bytesPerFrame);
}

juce::Result checkLayout (int numChannels, int bits, bool floatingPoint)
{
    if (const auto why = whyCannotTake (numChannels); why.isNotEmpty())
        return juce::Result::fail (why);

    const auto readable = floatingPoint ? bits == 32 || bits == 64 : bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (! readable)
        return juce::Result::fail ("it holds " + juce::String (bits) + "-bit " + (floatingPoint ? "float " : "")
                                   + "samples, which the renderer cannot read");
    return juce::Result::ok();
}

juce::Result checkWav (juce::InputStream& stream, HeaderFacts& facts)
{
    const auto chunks = readChunks (stream, 12, false);
    const auto* format = find (chunks, "fmt ");
    const auto* data = find (chunks, "data");
    if (format == nullptr || data == nullptr || format->size < 16 || ! stream.setPosition (format->start))
        return juce::Result::ok(); // JUCE's reader refuses it

    auto tag = static_cast<juce::uint16> (stream.readShort());
    const auto numChannels = static_cast<juce::uint16> (stream.readShort());
    stream.readInt(); // sample rate, checked once the file is open
    stream.readInt(); // bytes per second, which nothing needs
    const auto blockAlign = static_cast<juce::uint16> (stream.readShort());
    const auto bits = static_cast<juce::uint16> (stream.readShort());
    // WAVE_FORMAT_EXTENSIBLE names its coding in the first two bytes of a GUID further on.
    if (tag == 0xfffe && format->size >= 40 && stream.setPosition (format->start + 24))
        tag = static_cast<juce::uint16> (stream.readShort());

    if (tag != 1 && tag != 3)
        return juce::Result::fail ("its samples are coded as WAV format " + juce::String (tag) + ", not as plain or float samples");
    if (const auto layout = checkLayout (numChannels, bits, tag == 3); layout.failed())
        return layout;
    if (blockAlign != numChannels * bits / 8)
        return juce::Result::fail ("its header gives frames of " + juce::String (blockAlign) + " bytes, where " + juce::String (numChannels)
                                   + " channels of " + juce::String (bits) + " bits take " + juce::String (numChannels * bits / 8));

    countFrames (data->size / blockAlign, data->start, stream.getTotalLength(), blockAlign, facts);
    return juce::Result::ok();
}

juce::Result checkAiff (juce::InputStream& stream, bool compressed, HeaderFacts& facts)
{
    const auto chunks = readChunks (stream, 12, true);
    const auto* common = find (chunks, "COMM");
    const auto* sound = find (chunks, "SSND");
    if (common == nullptr || sound == nullptr || common->size < 18 || sound->size < 8 || ! stream.setPosition (common->start))
        return juce::Result::ok(); // JUCE's reader refuses it

    const auto numChannels = static_cast<juce::uint16> (stream.readShortBigEndian());
    const auto numFrames = static_cast<juce::uint32> (stream.readIntBigEndian());
    const auto bits = static_cast<juce::uint16> (stream.readShortBigEndian());

    // AIFF-C names its coding after the rate; JUCE reads plain samples either way round, and floats.
    auto floatingPoint = false;
    if (compressed && common->size >= 22 && stream.setPosition (common->start + 18))
    {
        char coding[4];
        if (stream.read (coding, 4) == 4)
            for (const auto* name : { "fl32", "FL32", "fl64", "FL64" })
                floatingPoint = floatingPoint || std::memcmp (coding, name, 4) == 0;
    }
    if (const auto layout = checkLayout (numChannels, bits, floatingPoint); layout.failed())
        return layout;

    if (! stream.setPosition (sound->start))
        return juce::Result::ok();
    const auto offset = static_cast<juce::uint32> (stream.readIntBigEndian());
    countFrames (numFrames, sound->start + 8 + offset, stream.getTotalLength(), numChannels * bits / 8, facts);
    return juce::Result::ok();
}
} // namespace

juce::Result checkHeader (juce::InputStream& stream, HeaderFacts& facts)
{
    facts = {};
    char magic[12] = {};
    if (! stream.setPosition (0) || stream.read (magic, 12) != 12)
        return juce::Result::ok();

    const std::string outer (magic, 4), kind (magic + 8, 4);
    auto checked = juce::Result::ok();
    if (outer == "RIFF" && kind == "WAVE")
        checked = checkWav (stream, facts);
    else if (outer == "FORM" && (kind == "AIFF" || kind == "AIFC"))
        checked = checkAiff (stream, kind == "AIFC", facts);

    stream.setPosition (0);
    return checked;
}
} // namespace KorvanellRender
