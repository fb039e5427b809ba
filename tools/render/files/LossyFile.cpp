#include "files/LossyFile.h"

#include "files/OutputFile.h"
#include "files/Tags.h"
#include "job/Messages.h"

#include <cmath>
#include <cstring>

namespace KorvanellRender
{
namespace
{
/** The tags libsndfile reads from an MP3 file's ID3v2 frames and an Opus file's Vorbis comments, by the names tagsFor gives them. */
struct LossyString
{
    const char* name;
    int type;
};

const LossyString lossyStrings[] = {
    { "TITLE", SF_STR_TITLE },
    { "ARTIST", SF_STR_ARTIST },
    { "ALBUM", SF_STR_ALBUM },
    { "COMMENT", SF_STR_COMMENT }, // the line saying what made it
};

/**
    libsndfile's compression level for a bit rate: LAME's constant bit rate at 32 kHz and
    above is 320 - 288 * level kbit/s, libopus's 6 + 250 * (1 - level) kbit/s a channel,
    each cut to a whole number, so the level aims a little above the rate asked for.
*/
double compressionLevelFor (FileFormat format, int kbps, int numChannels)
{
    const auto level = format == FileFormat::mp3 ? (320.0 - kbps - 0.25) / 288.0
                                                 : 1.0 - ((kbps * 1000.0) / numChannels - 6000.0 + 0.5) / 250000.0;
    return juce::jlimit (0.0, 1.0, level);
}

/** Gives a whole Ogg page, header and body, its checksum: Ogg's CRC-32 (polynomial 0x04c11db7, shifted in from the top, starting at 0), taken with its own field as zeros. */
void sealPage (juce::uint8* page, size_t size)
{
    std::memset (page + 22, 0, 4);
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<juce::uint32> (page[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int byte = 0; byte < 4; ++byte)
        page[22 + byte] = static_cast<juce::uint8> (crc >> (8 * byte));
}

/** An Ogg page's place: where it starts and how long it is, header and body; a header size of 0 for what is no page. */
struct OggPage
{
    juce::int64 start = 0, headerSize = 0, bodySize = 0;
};

/** The page whose header the bytes start with, once they hold its header (27 bytes and its segments' lengths); none before that. */
std::optional<OggPage> pageAt (const juce::uint8* bytes, size_t size, juce::int64 start)
{
    if (size < 27)
        return std::nullopt;
    if (std::memcmp (bytes, "OggS", 4) != 0)
        return OggPage { start, 0, 0 };
    const auto numSegments = bytes[26];
    if (size < 27u + numSegments)
        return std::nullopt;
    OggPage page { start, 27 + numSegments, 0 };
    for (int segment = 0; segment < numSegments; ++segment)
        page.bodySize += bytes[27 + segment];
    return page;
}

std::optional<OggPage> readOggPage (juce::InputStream& in, juce::int64 start)
{
    juce::uint8 header[27 + 255];
    const auto got = in.setPosition (start) ? in.read (header, static_cast<int> (sizeof (header))) : 0;
    const auto page = pageAt (header, static_cast<size_t> (juce::jmax (0, got)), start);
    return page.has_value() && page->headerSize > 0 ? page : std::nullopt;
}

/** A 28-bit number in four bytes of seven bits each, as ID3v2.4 writes its sizes. */
juce::int64 synchsafe (const juce::uint8* bytes)
{
    return (bytes[0] << 21) | (bytes[1] << 14) | (bytes[2] << 7) | bytes[3];
}

void writeSynchsafe (juce::MemoryOutputStream& out, size_t value)
{
    for (const auto shift : { 21, 14, 7, 0 })
        out.writeByte (static_cast<char> ((value >> shift) & 0x7f));
}

/** An ID3v2.4 frame: its id, its size in 7-bit bytes and no flags, then its body. */
void writeFrame (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
{
    out.write (id, 4);
    writeSynchsafe (out, body.getSize());
    out.writeShort (0);
    out << body;
}

/**
    The ID3v2.4 tag an MP3 file starts with, every text in UTF-8: title, artist, album and
    ISRC in their own frames, the comment in COMM without a description, any other field
    as TXXX under its name, as ReplayGain's are read.
*/
juce::MemoryBlock id3Tag (const std::vector<std::pair<juce::String, juce::String>>& fields, size_t padding)
{
    static const std::pair<const char*, const char*> textFrames[] = { { "TITLE", "TIT2" }, { "ARTIST", "TPE1" }, { "ALBUM", "TALB" }, { "ISRC", "TSRC" } };
    juce::MemoryOutputStream frames;
    for (const auto& [name, value] : fields)
    {
        juce::MemoryOutputStream body;
        body.writeByte (3); // UTF-8
        const auto* id = "TXXX";
        for (const auto& [field, frame] : textFrames)
            if (name == field)
                id = frame;
        if (name == "COMMENT")
        {
            id = "COMM";
            body.write ("eng", 3);
            body.writeByte (0); // no description
        }
        else if (std::strcmp (id, "TXXX") == 0)
        {
            body.write (name.toRawUTF8(), name.getNumBytesAsUTF8());
            body.writeByte (0);
        }
        body.write (value.toRawUTF8(), value.getNumBytesAsUTF8());
        writeFrame (frames, id, body.getMemoryBlock());
    }
    frames.writeRepeatedByte (0, padding);
    juce::MemoryOutputStream tag;
    tag.write ("ID3\x04\x00\x00", 6);
    writeSynchsafe (tag, frames.getDataSize());
    tag << frames.getMemoryBlock();
    return tag.getMemoryBlock();
}

std::optional<juce::int64> mp3CommentIn (juce::InputStream& in)
{
    // The tag above: a 10-byte header, then frames of a 4-byte id, a 7-bit size and 2
    // bytes of flags; COMM's body is an encoding byte, a language and an empty description
    // before its text.
    juce::uint8 header[10];
    if (! in.setPosition (0) || in.read (header, 10) != 10 || std::memcmp (header, "ID3\x04", 4) != 0)
        return std::nullopt;
    const auto tagEnd = 10 + synchsafe (header + 6);
    for (juce::int64 frame = 10; frame + 10 <= tagEnd;)
    {
        juce::uint8 frameHeader[10];
        if (! in.setPosition (frame) || in.read (frameHeader, 10) != 10)
            return std::nullopt;
        if (std::memcmp (frameHeader, "COMM", 4) == 0)
        {
            juce::uint8 start[5];
            if (in.read (start, 5) != 5 || start[0] != 3 || start[4] != 0)
                return std::nullopt;
            return frame + 15;
        }
        frame += 10 + synchsafe (frameHeader + 4);
    }
    return std::nullopt;
}

std::optional<juce::int64> opusCommentIn (juce::InputStream& in)
{
    // The OpusTags packet fills the second page: a vendor string, then comments, each after its length.
    const auto first = readOggPage (in, 0);
    const auto second = first.has_value() ? readOggPage (in, first->start + first->headerSize + first->bodySize) : std::nullopt;
    if (! second.has_value())
        return std::nullopt;
    const auto body = second->start + second->headerSize, end = body + second->bodySize;
    char magic[8];
    if (! in.setPosition (body) || in.read (magic, 8) != 8 || std::memcmp (magic, "OpusTags", 8) != 0)
        return std::nullopt;
    const auto vendor = static_cast<juce::uint32> (in.readInt());
    if (! in.setPosition (body + 12 + vendor))
        return std::nullopt;
    const auto count = static_cast<juce::uint32> (in.readInt());
    std::optional<juce::int64> last;
    constexpr char name[] = "COMMENT=";
    for (juce::uint32 comment = 0; comment < count && in.getPosition() + 4 <= end; ++comment)
    {
        const auto size = static_cast<juce::uint32> (in.readInt());
        const auto at = in.getPosition();
        char start[sizeof (name) - 1];
        if (at + size > end || in.read (start, sizeof (start)) != static_cast<int> (sizeof (start)))
            return std::nullopt;
        if (juce::String (start, sizeof (start)).equalsIgnoreCase (name))
            last = at + static_cast<juce::int64> (sizeof (start));
        if (! in.setPosition (at + size))
            return std::nullopt;
    }
    return last;
}
/** The OpusTags packet for the fields, NAME=value each, after the vendor string of the one libsndfile wrote, and `padding` zeros after them. */
juce::MemoryBlock opusTags (const juce::uint8* written, size_t size, const std::vector<std::pair<juce::String, juce::String>>& fields, size_t padding)
{
    juce::MemoryOutputStream packet;
    const auto vendor = size >= 12 ? juce::ByteOrder::littleEndianInt (written + 8) : 0u;
    if (size < 12 + static_cast<size_t> (vendor) || std::memcmp (written, "OpusTags", 8) != 0)
        return {};
    packet.write (written, 12 + vendor);
    packet.writeInt (static_cast<int> (fields.size()));
    for (const auto& [name, value] : fields)
    {
        const auto comment = name + "=" + value;
        packet.writeInt (static_cast<int> (comment.getNumBytesAsUTF8()));
        packet.write (comment.toRawUTF8(), comment.getNumBytesAsUTF8());
    }
    packet.writeRepeatedByte (0, padding);
    return packet.getMemoryBlock();
}

/** An Ogg page of one whole packet, with the header fields (stream, sequence, granule) of the page it stands in for. */
juce::MemoryBlock oggPage (const juce::uint8* header, const juce::MemoryBlock& packet)
{
    juce::MemoryOutputStream page;
    page.write (header, 26);
    const auto size = packet.getSize();
    page.writeByte (static_cast<char> (size / 255 + 1));
    for (size_t segment = 0; segment < size / 255; ++segment)
        page.writeByte (static_cast<char> (255));
    page.writeByte (static_cast<char> (size % 255));
    page << packet;
    auto block = page.getMemoryBlock();
    sealPage (static_cast<juce::uint8*> (block.getData()), block.getSize());
    return block;
}

/** How long the Ogg page at the start of `bytes` is, header and body; 0 until it is all there, -1 when it is no page. */
juce::int64 pageLength (const juce::uint8* bytes, size_t size)
{
    const auto page = pageAt (bytes, size, 0);
    if (! page.has_value())
        return 0;
    const auto length = page->headerSize + page->bodySize;
    return page->headerSize == 0 ? -1 : length <= static_cast<juce::int64> (size) ? length
                                                                                  : 0;
}

/**
    The stream libsndfile writes an MP3 or Opus file through, which gives it the renderer's
    tags: an MP3 file starts with its ID3v2 tag, libsndfile's bytes after it (its seek
    back to the stream's start, for LAME's frame of lengths, lands after the tag); an Opus
    file's second Ogg page, libsndfile's OpusTags, is held back and written anew with the
    tags. Writing fails when the tags cannot be added.
*/
class TagsAdded final : public juce::OutputStream
{
public:
    TagsAdded (std::unique_ptr<juce::OutputStream> streamToUse, FileFormat formatToUse, std::vector<std::pair<juce::String, juce::String>> fieldsToUse, size_t paddingToAdd)
        : stream (std::move (streamToUse)), format (formatToUse), fields (std::move (fieldsToUse)), padding (paddingToAdd)
    {
    }

    ~TagsAdded() override
    {
        if (state == State::holding)
            stream->write (held.getData(), held.getDataSize()); // a stream cut short: the writer has failed
    }

    void flush() override { stream->flush(); }

    juce::int64 getPosition() override { return state == State::holding ? held.getPosition() : stream->getPosition() - shift; }

    bool setPosition (juce::int64 position) override
    {
        return state == State::holding ? held.setPosition (position) : state == State::passing && stream->setPosition (position + shift);
    }

    bool write (const void* data, size_t size) override
    {
        if (state == State::passing)
            return stream->write (data, size);
        if (state == State::failed || ! held.write (data, size))
            return false;
        return passOnWhenReady();
    }

private:
    enum class State
    {
        holding, // libsndfile's first bytes, until the place of the tags is written
        passing,
        failed
    };

    bool passOnWhenReady()
    {
        const auto* bytes = static_cast<const juce::uint8*> (held.getData());
        const auto size = held.getDataSize();
        juce::MemoryOutputStream out;
        size_t from = 0;
        if (format == FileFormat::mp3)
            out << id3Tag (fields, padding);
        else
        {
            // The identification header's page, then the comment header's, which is replaced.
            const auto first = pageLength (bytes, size);
            const auto second = first > 0 ? pageLength (bytes + first, size - static_cast<size_t> (first)) : first;
            if (first == 0 || second == 0)
                return true;
            const auto* page = bytes + first;
            const auto tags = second > 0 ? opusTags (page + 27 + page[26], static_cast<size_t> (second) - 27 - page[26], fields, padding) : juce::MemoryBlock();
            if (first < 0 || second < 0 || page[27 + page[26] - 1] == 255 || tags.isEmpty() || tags.getSize() >= 255 * 255)
            {
                state = State::failed;
                return false;
            }
            out.write (bytes, static_cast<size_t> (first));
            out << oggPage (page, tags);
            from = static_cast<size_t> (first + second);
        }
        shift = static_cast<juce::int64> (out.getDataSize()) - static_cast<juce::int64> (from);
        out.write (bytes + from, size - from);
        state = State::failed;
        if (! stream->write (out.getData(), out.getDataSize()))
            return false;
        state = State::passing;
        return held.getPosition() == static_cast<juce::int64> (size) || setPosition (held.getPosition());
    }

    std::unique_ptr<juce::OutputStream> stream;
    const FileFormat format;
    const std::vector<std::pair<juce::String, juce::String>> fields;
    const size_t padding; // zeros after the tags, room for those known only once the file is written
    State state = State::holding;
    juce::MemoryOutputStream held;
    juce::int64 shift = 0; // how much later in the stream libsndfile's bytes lie than libsndfile puts them
};
} // namespace

int soundFileFormatOf (FileFormat format)
{
    return format == FileFormat::mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_OGG | SF_FORMAT_OPUS;
}

std::optional<FileFormat> lossyFormatOf (int sfFormat)
{
    if (sfFormat == soundFileFormatOf (FileFormat::mp3))
        return FileFormat::mp3;
    if (sfFormat == soundFileFormatOf (FileFormat::opus))
        return FileFormat::opus;
    return std::nullopt;
}

std::unique_ptr<juce::OutputStream> withLossyTags (std::unique_ptr<juce::OutputStream> stream, FileFormat format, std::vector<std::pair<juce::String, juce::String>> fields, size_t padding)
{
    return std::make_unique<TagsAdded> (std::move (stream), format, std::move (fields), padding);
}

juce::String setUpEncoder (SNDFILE* handle, FileFormat format, int numChannels, const Encoding& encoding)
{
    // LAME reads the level by the mode, so the mode comes first; libopus's bit rate varies around its target.
    if (format == FileFormat::mp3)
    {
        auto mode = encoding.vbrQuality.has_value() ? SF_BITRATE_MODE_VARIABLE : SF_BITRATE_MODE_CONSTANT;
        if (sf_command (handle, SFC_SET_BITRATE_MODE, &mode, sizeof (mode)) != 0)
            return "LAME would not take the bit-rate mode";
    }
    const auto kbps = encoding.bitrate.value_or (format == FileFormat::mp3 ? defaultMp3Bitrate : defaultOpusBitrate);
    if (format == FileFormat::opus && (kbps < minimumOpusBitrate * numChannels || kbps > maximumOpusBitrate * numChannels))
        return "Opus is written at " + juce::String (minimumOpusBitrate * numChannels) + " to " + juce::String (maximumOpusBitrate * numChannels) + " kbit/s in "
             + (numChannels == 1 ? "mono" : "stereo") + "; give a --bitrate within it";
    auto level = encoding.vbrQuality.has_value() ? *encoding.vbrQuality / 10.0 : compressionLevelFor (format, kbps, numChannels);
    if (sf_command (handle, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level)) != SF_TRUE)
        return "the encoder would not take a bit rate of " + juce::String (kbps) + " kbit/s";
    return {};
}

juce::Result openLossyFile (const juce::File& file, FileFormat format, std::unique_ptr<SoundFileReader>& reader)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return juce::Result::fail (stream->getStatus().getErrorMessage().toLowerCase());
    auto io = std::make_unique<StreamIo>();
    io->input = stream.get();
    SF_INFO info {};
    juce::String whyNot;
    auto handle = openSoundFile (*io, SFM_READ, info, whyNot);
    if (handle == nullptr)
        return juce::Result::fail ("libsndfile cannot decode it: " + whyNot.trim().trimCharactersAtEnd (".").toLowerCase());
    const auto found = lossyFormatOf (info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK));
    if (! found.has_value() || *found != format)
        return juce::Result::fail ("it does not decode as " + nameOf (format));
    if (info.frames == SF_COUNT_MAX || info.frames < 0)
        return juce::Result::fail ("its " + nameOf (format) + " stream gives no length");

    reader = std::make_unique<SoundFileReader> (quoted (file), std::move (stream), std::move (io), std::move (handle), info, format);
    reader->tags.format = reader->carried.format = format;
    for (const auto& string : lossyStrings)
        if (const auto* value = sf_get_string (reader->handle(), string.type); value != nullptr)
            reader->tags.fields.emplace_back (string.name, textFromBytes (value, std::strlen (value)));
    return juce::Result::ok();
}

juce::Result replaceId3Frames (const juce::File& file, const std::function<std::vector<Id3Frame> (std::vector<Id3Frame>)>& change)
{
    juce::FileInputStream in (file);
    juce::uint8 header[10];
    // Without flags, as withLossyTags writes it: no extended header, footer or unsynchronisation.
    if (in.failedToOpen() || in.read (header, 10) != 10 || std::memcmp (header, "ID3\x04", 4) != 0 || header[5] != 0)
        return juce::Result::fail ("it has no ID3v2.4 tag");
    const auto tagSize = static_cast<size_t> (synchsafe (header + 6));
    juce::MemoryBlock tag;
    if (in.readIntoMemoryBlock (tag, static_cast<ssize_t> (tagSize)) != tagSize)
        return juce::Result::fail ("its ID3v2 tag is cut short");

    // Frames up to the padding, each a 4-character id, a 7-bit size and 2 bytes of flags before its body.
    const auto* bytes = static_cast<const char*> (tag.getData());
    std::vector<Id3Frame> frames;
    for (size_t at = 0; at + 10 <= tagSize && bytes[at] != 0;)
    {
        const auto size = static_cast<size_t> (synchsafe (reinterpret_cast<const juce::uint8*> (bytes + at + 4)));
        if (size > tagSize - at - 10)
            return juce::Result::fail ("its ID3v2 tag is damaged");
        frames.push_back ({ std::string (bytes + at, 4), std::string (bytes + at + 8, 2), std::string (bytes + at + 10, size) });
        at += 10 + size;
    }

    juce::MemoryOutputStream changed;
    for (const auto& frame : change (std::move (frames)))
    {
        changed.write (frame.id.data(), 4);
        writeSynchsafe (changed, frame.body.size());
        changed.write (frame.flags.data(), 2);
        changed.write (frame.body.data(), frame.body.size());
    }
    if (changed.getDataSize() > tagSize)
        return juce::Result::fail ("its tags do not fit in the room kept for them");
    changed.writeRepeatedByte (0, tagSize - changed.getDataSize());
    return writeInPlace (file, 10, changed);
}

juce::Result replaceOpusComments (const juce::File& file, const std::function<std::vector<std::string> (std::vector<std::string>)>& change)
{
    // The OpusTags packet fills the second page alone: a vendor string, then comments, each after its length.
    juce::FileInputStream in (file);
    const auto first = in.openedOk() ? readOggPage (in, 0) : std::nullopt;
    const auto second = first.has_value() ? readOggPage (in, first->start + first->headerSize + first->bodySize) : std::nullopt;
    juce::MemoryBlock packet;
    if (! second.has_value() || ! in.setPosition (second->start + second->headerSize) || in.readIntoMemoryBlock (packet, second->bodySize) != static_cast<size_t> (second->bodySize))
        return juce::Result::fail ("it has no Opus comment page");
    const auto* bytes = static_cast<const char*> (packet.getData());
    const auto size = packet.getSize();
    if (size < 16 || std::memcmp (bytes, "OpusTags", 8) != 0 || juce::ByteOrder::littleEndianInt (bytes + 8) > size - 16)
        return juce::Result::fail ("its Opus comments are damaged");

    const auto vendorEnd = 12 + juce::ByteOrder::littleEndianInt (bytes + 8);
    std::vector<std::string> comments;
    const auto count = juce::ByteOrder::littleEndianInt (bytes + vendorEnd);
    for (size_t at = vendorEnd + 4; comments.size() < count && at + 4 <= size; at += 4 + comments.back().size())
        if (const auto length = juce::ByteOrder::littleEndianInt (bytes + at); length <= size - at - 4)
            comments.emplace_back (bytes + at + 4, length);
        else
            return juce::Result::fail ("its Opus comments are damaged");
    if (comments.size() != count)
        return juce::Result::fail ("its Opus comments are damaged");

    juce::MemoryOutputStream changed;
    changed.write (bytes, vendorEnd);
    const auto kept = change (std::move (comments));
    changed.writeInt (static_cast<int> (kept.size()));
    for (const auto& comment : kept)
    {
        changed.writeInt (static_cast<int> (comment.size()));
        changed.write (comment.data(), comment.size());
    }
    if (changed.getDataSize() > size)
        return juce::Result::fail ("its tags do not fit in the room kept for them");
    changed.writeRepeatedByte (0, size - changed.getDataSize());
    const auto body = second->start + second->headerSize;
    const auto written = writeInPlace (file, body, changed);
    return written.failed() ? written : resealOggPage (file, body);
}

std::optional<juce::int64> lossyCommentIn (juce::InputStream& in, FileFormat format)
{
    return format == FileFormat::mp3 ? mp3CommentIn (in) : opusCommentIn (in);
}

juce::Result resealOggPage (const juce::File& file, juce::int64 at)
{
    juce::FileInputStream in (file);
    std::optional<OggPage> page;
    for (juce::int64 start = 0; in.openedOk() && (page = readOggPage (in, start)).has_value(); start = page->start + page->headerSize + page->bodySize)
        if (at < page->start + page->headerSize + page->bodySize)
            break;
    if (! page.has_value())
        return juce::Result::fail ("its Ogg page could not be found");

    juce::MemoryBlock bytes (static_cast<size_t> (page->headerSize + page->bodySize));
    if (! in.setPosition (page->start) || in.read (bytes.getData(), static_cast<int> (bytes.getSize())) != static_cast<int> (bytes.getSize()))
        return juce::Result::fail ("its Ogg page could not be read");
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    sealPage (data, bytes.getSize());

    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (page->start + 22) || ! out.write (data + 22, 4))
        return juce::Result::fail (out.getStatus().failed() ? out.getStatus().getErrorMessage().toLowerCase() : "its Ogg page could not be sealed");
    out.flush();
    return out.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail (out.getStatus().getErrorMessage().toLowerCase());
}
} // namespace KorvanellRender
