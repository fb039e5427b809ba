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
/** The tags libsndfile writes into an MP3 file's ID3v2 frames and an Opus file's Vorbis comments, by the names tagsFor gives them. */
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

juce::uint32 oggChecksum (const juce::uint8* bytes, size_t size)
{
    // Ogg's CRC-32: polynomial 0x04c11db7, shifted in from the top, no reflection, starting at 0.
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<juce::uint32> (bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** An Ogg page's place in a file: where it starts and how long it is, header and body. */
struct OggPage
{
    juce::int64 start = 0, headerSize = 0, bodySize = 0;
};

std::optional<OggPage> readOggPage (juce::InputStream& in, juce::int64 start)
{
    juce::uint8 header[27];
    if (! in.setPosition (start) || in.read (header, 27) != 27 || std::memcmp (header, "OggS", 4) != 0)
        return std::nullopt;
    const auto numSegments = header[26];
    juce::uint8 lacing[255];
    if (in.read (lacing, numSegments) != numSegments)
        return std::nullopt;
    OggPage page { start, 27 + numSegments, 0 };
    for (int segment = 0; segment < numSegments; ++segment)
        page.bodySize += lacing[segment];
    return page;
}

std::optional<juce::int64> mp3CommentIn (juce::InputStream& in)
{
    // ID3v2.3, as LAME writes it: a 10-byte header whose size is in 7-bit bytes, then frames
    // of a 4-byte id, a 32-bit size and 2 bytes of flags; COMM's body is an encoding byte,
    // a language and a description ended by a zero before its text.
    juce::uint8 header[10];
    if (! in.setPosition (0) || in.read (header, 10) != 10 || std::memcmp (header, "ID3", 3) != 0 || header[3] != 3)
        return std::nullopt;
    const auto tagEnd = 10 + ((header[6] << 21) | (header[7] << 14) | (header[8] << 7) | header[9]);
    for (juce::int64 frame = 10; frame + 10 <= tagEnd;)
    {
        char id[4];
        if (! in.setPosition (frame) || in.read (id, 4) != 4 || id[0] == 0)
            return std::nullopt;
        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (in.readIntBigEndian()));
        if (std::memcmp (id, "COMM", 4) == 0)
        {
            juce::uint8 start[5];
            const auto body = frame + 10;
            if (! in.setPosition (body) || in.read (start, 5) != 5 || start[0] != 0 || start[4] != 0)
                return std::nullopt; // written by LAME as Latin-1 text without a description
            return body + 5;
        }
        frame += 10 + size;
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

std::optional<int> lossyStringOf (const juce::String& name)
{
    for (const auto& string : lossyStrings)
        if (name == string.name)
            return string.type;
    return std::nullopt;
}

juce::String setUpEncoder (SNDFILE* handle, FileFormat format, int numChannels, const Encoding& encoding, const Tags& tags, size_t tagRoom)
{
    for (const auto& [name, value] : tags.fields)
        if (const auto type = lossyStringOf (name); type.has_value() && sf_set_string (handle, *type, value.toRawUTF8()) != 0)
            return "libsndfile would not take its " + name.toLowerCase() + " tag";
    // A tag the renderer writes no other way, which LAME and libsndfile's Ogg writer both write as given.
    if (tagRoom > 0 && sf_set_string (handle, SF_STR_GENRE, std::string (tagRoom, ' ').c_str()) != 0)
        return "libsndfile would not keep room for its loudness tags";

    // LAME reads the level by the mode, so the mode comes first; libopus's bit rate varies around its target.
    if (format == FileFormat::mp3)
    {
        auto mode = encoding.vbrQuality.has_value() ? SF_BITRATE_MODE_VARIABLE : SF_BITRATE_MODE_CONSTANT;
        if (sf_command (handle, SFC_SET_BITRATE_MODE, &mode, sizeof (mode)) != 0)
            return "LAME would not take the bit-rate mode";
    }
    const auto kbps = encoding.bitrate.value_or (format == FileFormat::mp3 ? defaultMp3Bitrate : defaultOpusBitrate);
    if (format == FileFormat::opus && (kbps < minimumOpusBitrate * numChannels || kbps > maximumOpusBitrate * numChannels))
        return "Opus is written at " + juce::String (minimumOpusBitrate * numChannels) + " to " + juce::String (maximumOpusBitrate * numChannels) + " kbit/s for "
             + juce::String (numChannels) + " channels";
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

bool isTagRoom (const juce::String& value)
{
    return value.isNotEmpty() && value.containsOnly (" ");
}

juce::Result replaceId3Frames (const juce::File& file, const std::function<std::vector<Id3Frame> (std::vector<Id3Frame>)>& change)
{
    juce::FileInputStream in (file);
    juce::uint8 header[10];
    if (in.failedToOpen() || in.read (header, 10) != 10 || std::memcmp (header, "ID3", 3) != 0 || header[3] != 3)
        return juce::Result::fail ("it has no ID3v2.3 tag");
    const auto tagSize = static_cast<size_t> ((header[6] << 21) | (header[7] << 14) | (header[8] << 7) | header[9]);
    juce::MemoryBlock tag;
    if (in.readIntoMemoryBlock (tag, static_cast<ssize_t> (tagSize)) != tagSize)
        return juce::Result::fail ("its ID3v2 tag is cut short");

    // Frames up to the padding, each a 4-character id, a 32-bit size and 2 bytes of flags before its body.
    const auto* bytes = static_cast<const char*> (tag.getData());
    std::vector<Id3Frame> frames;
    for (size_t at = 0; at + 10 <= tagSize && bytes[at] != 0;)
    {
        const auto size = static_cast<size_t> (juce::ByteOrder::bigEndianInt (bytes + at + 4));
        if (size > tagSize - at - 10)
            return juce::Result::fail ("its ID3v2 tag is damaged");
        frames.push_back ({ std::string (bytes + at, 4), std::string (bytes + at + 8, 2), std::string (bytes + at + 10, size) });
        at += 10 + size;
    }

    juce::MemoryOutputStream changed;
    for (const auto& frame : change (std::move (frames)))
    {
        changed.write (frame.id.data(), 4);
        changed.writeIntBigEndian (static_cast<int> (frame.body.size()));
        changed.write (frame.flags.data(), 2);
        changed.write (frame.body.data(), frame.body.size());
    }
    if (changed.getDataSize() > tagSize)
        return juce::Result::fail ("its tags do not fit in the room kept for them");
    changed.writeRepeatedByte (0, tagSize - changed.getDataSize());
    return writeInPlace (file, 10, changed);
}

juce::Result clearId3v1Genre (const juce::File& file)
{
    // The last 128 bytes, "TAG" first and the genre's number last; 12 is "Other", 255 none.
    juce::FileInputStream in (file);
    juce::uint8 tag[128];
    const auto at = in.getTotalLength() - 128;
    if (in.failedToOpen() || at < 0 || ! in.setPosition (at) || in.read (tag, 128) != 128 || std::memcmp (tag, "TAG", 3) != 0 || tag[127] != 12)
        return juce::Result::ok();
    juce::MemoryOutputStream none;
    none.writeByte (static_cast<char> (0xff));
    return writeInPlace (file, at + 127, none);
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
    std::memset (data + 22, 0, 4); // the checksum is taken with its own field as zeros
    const auto crc = juce::ByteOrder::swapIfBigEndian (oggChecksum (data, bytes.getSize()));

    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (page->start + 22) || ! out.write (&crc, 4))
        return juce::Result::fail (out.getStatus().failed() ? out.getStatus().getErrorMessage().toLowerCase() : "its Ogg page could not be sealed");
    out.flush();
    return out.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail (out.getStatus().getErrorMessage().toLowerCase());
}
} // namespace KorvanellRender
