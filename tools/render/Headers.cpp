#include "Headers.h"

#include "AudioFiles.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace KorvanellRender
{
namespace
{
/** Reads the chunks' names and sizes from `position` to the end of what the file holds. */
std::vector<Chunk> chunksFrom (juce::InputStream& stream, juce::int64 position, bool bigEndian)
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

/**
    Whether JUCE's reader would find valid UTF-8 (up to a zero) in each of the texts of
    the chunk, at [offset, offset + size) into its body. A text said to run past the
    chunk is not: the reader would read on into whatever follows.
*/
bool textsAreValid (const juce::MemoryBlock& body, const std::vector<std::pair<size_t, size_t>>& texts)
{
    const auto* data = static_cast<const char*> (body.getData());
    for (const auto& [offset, size] : texts)
        if (offset > body.getSize() || size > body.getSize() - offset || ! juce::CharPointer_UTF8::isValidString (data + offset, static_cast<int> (size)))
            return false;
    return true;
}

/** Where the texts stand in a chunk JUCE's reader takes text from: whole XML chunks, fields of fixed places, or lists of counted strings. */
std::vector<std::pair<size_t, size_t>> textsIn (const std::string& name, const juce::MemoryBlock& body)
{
    const auto* data = static_cast<const juce::uint8*> (body.getData());
    const auto size = body.getSize();
    const auto bigEndianShort = [data] (size_t at) { return static_cast<size_t> ((data[at] << 8) | data[at + 1]); };
    const auto littleEndianInt = [data] (size_t at) { return static_cast<size_t> (juce::ByteOrder::littleEndianInt (data + at)); };
    std::vector<std::pair<size_t, size_t>> texts;
    const auto runsOff = std::pair<size_t, size_t> { size + 1, 0 };

    // The reader takes a list's kind and a count of markers or comments whatever the chunk's size.
    if ((name == "LIST" && size < 4) || ((name == "MARK" || name == "COMT") && size < 2))
        return { runsOff };

    if (name == "bext")
    {
        for (const auto& field : bextTexts)
            texts.push_back ({ field.offset, field.length });
        texts.push_back ({ bextCodingHistory, size - juce::jmin (size, bextCodingHistory) });
    }
    else if (name == "LIST")
    {
        // INFO's fields and adtl's labels and notes are chunks inside the list; ltxt's text follows 16 bytes of figures.
        const auto kind = std::string (reinterpret_cast<const char*> (data), 4);
        for (size_t at = 4; at + 8 <= size; at += 8 + littleEndianInt (at + 4) + (littleEndianInt (at + 4) & 1))
        {
            const auto sub = std::string (reinterpret_cast<const char*> (data + at), 4);
            const auto skip = kind == "adtl" ? (sub == "ltxt" ? size_t { 20 } : size_t { 4 }) : size_t { 0 };
            if (littleEndianInt (at + 4) < skip)
                return { runsOff };
            if (kind == "INFO" || kind == "info" || kind == "adtl")
                texts.push_back ({ at + 8 + skip, littleEndianInt (at + 4) - skip });
        }
    }
    else if (name == "MARK")
    {
        // Each marker: an id, a position, then a counted string padded to an even length.
        for (size_t i = 0, at = 2, count = bigEndianShort (0); i < count; ++i)
        {
            if (at + 7 > size)
                return { runsOff };
            texts.push_back ({ at + 7, data[at + 6] });
            at += 7 + data[at + 6] + ((data[at + 6] + 1) & 1);
        }
    }
    else if (name == "COMT")
    {
        // Each comment: a time, a marker, then a counted text padded to an even length.
        for (size_t i = 0, at = 2, count = bigEndianShort (0); i < count; ++i)
        {
            if (at + 8 > size)
                return { runsOff };
            texts.push_back ({ at + 8, bigEndianShort (at + 6) + (bigEndianShort (at + 6) & 1) }); // the reader takes the pad byte as text
            at += 8 + bigEndianShort (at + 6) + (bigEndianShort (at + 6) & 1);
        }
    }
    else
        texts = { { 0, size } };
    return texts;
}

/**
    Notes where the names stand of the chunks JUCE's reader is not to see: those of
    metadata that claim more bytes than the file holds (the reader would allocate all
    it claims), and those whose texts it would take for UTF-8 and are not (it would assert
    and pass the bytes on). The renderer reads the tags itself.
*/
void findChunksToHide (juce::InputStream& stream,
                       const std::vector<Chunk>& chunks,
                       std::initializer_list<const char*> audioChunks,
                       std::initializer_list<const char*> textChunks,
                       HeaderFacts& facts)
{
    const auto isOneOf = [] (const Chunk& chunk, std::initializer_list<const char*> names)
    { return std::any_of (names.begin(), names.end(), [&chunk] (const char* name) { return chunk.name == name; }); };

    for (const auto& chunk : chunks)
    {
        if (isOneOf (chunk, audioChunks))
            continue;

        // An Apple Loops category chunk, which JUCE's reader overruns its buffer on when short, tells a master nothing.
        auto hide = chunk.start + chunk.size > stream.getTotalLength() || chunk.name == "cate";
        if (! hide && isOneOf (chunk, textChunks))
        {
            juce::MemoryBlock body;
            if (stream.setPosition (chunk.start))
                stream.readIntoMemoryBlock (body, static_cast<ssize_t> (chunk.size));
            hide = ! textsAreValid (body, textsIn (chunk.name, body));
        }
        if (hide)
            facts.hiddenChunks.push_back (chunk.start - 8);
    }
}

/**
    Refuses a file whose chunk describing the samples is given twice (JUCE's reader would
    take each in turn, the last describing the samples) or is too short for its fields
    (the reader takes them from what follows).
*/
juce::Result checkDescription (const std::vector<Chunk>& chunks, const Chunk& description, const juce::String& what, juce::int64 minimumSize)
{
    if (std::count_if (chunks.begin(), chunks.end(), [&description] (const Chunk& chunk) { return chunk.name == description.name; }) > 1)
        return juce::Result::fail ("it has more than one " + what);
    if (description.size < minimumSize)
        return juce::Result::fail ("its " + what + " is " + juce::String (description.size) + " bytes long, too short to describe the samples");
    return juce::Result::ok();
}

juce::Result checkWav (juce::InputStream& stream, HeaderFacts& facts)
{
    const auto chunks = chunksFrom (stream, 12, false);
    findChunksToHide (stream, chunks, { "fmt ", "data", "ds64" }, { "bext", "LIST", "iXML", "axml", "Trkn" }, facts);
    const auto* format = find (chunks, "fmt ");
    const auto* data = find (chunks, "data");
    // JUCE's reader takes in the format before it looks for the data, so the format is checked even without data.
    if (format == nullptr || ! stream.setPosition (format->start))
        return juce::Result::ok(); // JUCE's reader refuses it
    if (const auto described = checkDescription (chunks, *format, "format chunk", 16); described.failed())
        return described;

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

    // Without a data chunk, the file holds no frames, whatever a reader makes of it.
    countFrames (data != nullptr ? data->size / blockAlign : 0, data != nullptr ? data->start : 0, stream.getTotalLength(), blockAlign, facts);
    return juce::Result::ok();
}

juce::Result checkAiff (juce::InputStream& stream, bool compressed, HeaderFacts& facts)
{
    const auto chunks = chunksFrom (stream, 12, true);
    findChunksToHide (stream, chunks, { "COMM", "SSND", "FVER" }, { "MARK", "COMT" }, facts);
    const auto* common = find (chunks, "COMM");
    const auto* sound = find (chunks, "SSND");
    if (common == nullptr || ! stream.setPosition (common->start))
        return juce::Result::ok(); // JUCE's reader refuses it
    if (const auto described = checkDescription (chunks, *common, "COMM chunk", 18); described.failed())
        return described;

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

    if (sound == nullptr || sound->size < 8 || ! stream.setPosition (sound->start))
    {
        facts.framesClaimed = numFrames;
        facts.framesPresent = 0;
        return juce::Result::ok();
    }
    const auto offset = static_cast<juce::uint32> (stream.readIntBigEndian());
    countFrames (numFrames, sound->start + 8 + offset, stream.getTotalLength(), numChannels * bits / 8, facts);
    return juce::Result::ok();
}
} // namespace

Container containerOf (juce::InputStream& stream)
{
    char magic[12] = {};
    const auto read = stream.setPosition (0) && stream.read (magic, 12) == 12;
    stream.setPosition (0);
    const std::string outer (magic, 4), kind (magic + 8, 4);
    if (read && outer == "RIFF" && kind == "WAVE")
        return Container::wav;
    if (read && outer == "FORM" && (kind == "AIFF" || kind == "AIFC"))
        return Container::aiff;
    return Container::other;
}

std::vector<Chunk> readChunks (juce::InputStream& stream, Container container)
{
    auto chunks = container == Container::other ? std::vector<Chunk>() : chunksFrom (stream, 12, container == Container::aiff);
    stream.setPosition (0);
    return chunks;
}

juce::Result checkHeader (juce::InputStream& stream, HeaderFacts& facts)
{
    facts = {};
    const auto container = containerOf (stream);
    auto checked = juce::Result::ok();
    if (container == Container::wav)
        checked = checkWav (stream, facts);
    else if (container == Container::aiff)
    {
        char kind[4] = {};
        stream.setPosition (8);
        stream.read (kind, 4);
        checked = checkAiff (stream, std::memcmp (kind, "AIFC", 4) == 0, facts);
    }

    stream.setPosition (0);
    return checked;
}
} // namespace KorvanellRender
