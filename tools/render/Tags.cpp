/*
 * Reads the tags of a WAV, AIFF or FLAC stream into one list of name and value pairs, and turns
 * such a list into what an output file is written with. readTags finds the format and fills the
 * list, tagsFor copies or renames it and adds the provenance line, and wavMetadata, flacComments
 * or addAiffTags then gives it the shape its format needs. tagsFor and hasProvenance both take the
 * history field's name from historyName, and must also agree on how the line is built.
 */
#include "Tags.h"

#include "FlacFormat.h"
#include "Headers.h"

#include <cstring>

namespace KorvanellRender
{
namespace
{
/** A field every format can hold, by its name in each (none: the format has no place for it). */
struct CommonField
{
    const char *wav, *aiff, *flac;
};

// Read across a row: a WAV file's IART becomes AUTH in AIFF or ARTIST in FLAC, while IPRD is
// dropped on the way to AIFF because that column is null.
const CommonField commonFields[] = {
    { "INAM", "NAME", "TITLE" },  // title
    { "IART", "AUTH", "ARTIST" }, // artist
    { "IPRD", nullptr, "ALBUM" }, // album
    { "ISRC", nullptr, "ISRC" },
    { "ICMT", "ANNO", "COMMENT" },
};

const char* nameIn (FileFormat format, const CommonField& field)
{
    return format == FileFormat::wav ? field.wav : format == FileFormat::aiff ? field.aiff : field.flac;
}

/** Where each format keeps the lines saying what made the file. */
juce::String historyName (FileFormat format)
{
    // AIFF history shares the name ANNO with comments, so one file may hold several such fields
    // and hasProvenance goes on past those that do not match.
    return format == FileFormat::wav ? juce::WavAudioFormat::bwavCodingHistory : format == FileFormat::aiff ? "ANNO" : "CODING_HISTORY";
}

juce::String readText (juce::InputStream& stream, juce::int64 start, juce::int64 size)
{
    juce::MemoryBlock bytes;
    if (size <= 0 || ! stream.setPosition (start))
        return {};
    // At most 1 MiB is read (1 << 20 is 1048576 bytes), so a huge size declared in the file cannot
    // ask for a huge buffer; longer text is cut there.
    stream.readIntoMemoryBlock (bytes, static_cast<ssize_t> (juce::jmin<juce::int64> (size, 1 << 20)));
    return textFromBytes (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

void readWavTags (juce::InputStream& stream, Tags& tags)
{
    for (const auto& chunk : readChunks (stream, Container::wav))
    {
        if (chunk.name == "LIST" && readText (stream, chunk.start, 4) == "INFO")
        {
            // Each INFO field is a chunk of its own inside the list.
            for (auto position = chunk.start + 4; position + 8 <= chunk.start + chunk.size && stream.setPosition (position);)
            {
                char id[4];
                stream.read (id, 4);
                // The size is unsigned in the file. Taken as signed, 0xFFFFFFF8 would be -8, the
                // step below would be 8 - 8 = 0 and the loop would not end; through uint32 it is
                // 4294967288 and the loop stops.
                const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (stream.readInt()));
                tags.fields.emplace_back (textFromBytes (id, 4), readText (stream, position + 8, juce::jmin (size, chunk.start + chunk.size - position - 8)));
                // Bodies are padded to an even length that the size does not count: 5 bytes of
                // text move the position by 8 + 5 + 1 = 14.
                position += 8 + size + (size & 1);
            }
        }
        else if (chunk.name == "bext" && chunk.size >= static_cast<juce::int64> (bextCodingHistory))
        {
            for (const auto& field : bextTexts)
                if (const auto text = readText (stream, chunk.start + static_cast<juce::int64> (field.offset), static_cast<juce::int64> (field.length)); text.isNotEmpty())
                    tags.fields.emplace_back (field.name, text);

            if (stream.setPosition (chunk.start + static_cast<juce::int64> (bextTimeReference)))
            {
                // The low half comes first in the stream. Without uint32, a low half with its top
                // bit set would fill the high half with ones; high 1 and low 0 make 4294967296.
                const auto low = static_cast<juce::uint32> (stream.readInt());
                const auto high = static_cast<juce::uint32> (stream.readInt());
                tags.fields.emplace_back (juce::WavAudioFormat::bwavTimeReference, juce::String ((static_cast<juce::uint64> (high) << 32) | low));
            }
            const auto history = static_cast<juce::int64> (bextCodingHistory);
            if (const auto text = readText (stream, chunk.start + history, chunk.size - history); text.isNotEmpty())
                tags.fields.emplace_back (juce::WavAudioFormat::bwavCodingHistory, text);
        }
    }
}

void readAiffTags (juce::InputStream& stream, Tags& tags)
{
    for (const auto& chunk : readChunks (stream, Container::aiff))
        if (chunk.name == "NAME" || chunk.name == "AUTH" || chunk.name == "ANNO" || chunk.name == "(c) ")
            tags.fields.emplace_back (chunk.name, readText (stream, chunk.start, chunk.size));
}

void readFlacTags (juce::InputStream& stream, Tags& tags)
{
    for (const auto& comment : readVorbisComments (stream))
    {
        // Only the first = separates, so title=a=b gives TITLE with the value a=b; a comment
        // without one is left out.
        const auto text = textFromBytes (comment.data(), comment.size());
        if (text.containsChar ('='))
            tags.fields.emplace_back (text.upToFirstOccurrenceOf ("=", false, false).toUpperCase(), text.fromFirstOccurrenceOf ("=", false, false));
    }
}

/** An IFF chunk as AIFF files hold them: name, big-endian size, body, padded to an even length. */
void writeChunk (juce::MemoryOutputStream& out, const juce::String& name, const juce::String& text)
{
    const auto size = text.getNumBytesAsUTF8();
    out.write (name.toRawUTF8(), 4);
    out.writeIntBigEndian (static_cast<int> (size));
    out.write (text.toRawUTF8(), size);
    if (size % 2 != 0)
        out.writeByte (0);
}

} // namespace

juce::Result addAiffTags (const juce::File& file, const Tags& tags)
{
    // Built in memory first, so that the new size is known before the file is touched: 1000 bytes
    // and 14 of chunks give 1000 + 14 - 8 = 1006, as FORM's own 8-byte header is not counted.
    juce::MemoryOutputStream chunks;
    for (const auto& [name, value] : tags.fields)
        if (name.length() == 4 && name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ() "))
            writeChunk (chunks, name, value);

    // The new chunks go after the sound data, and the FORM chunk's size grows by theirs.
    const auto formSize = file.getSize() + static_cast<juce::int64> (chunks.getDataSize()) - 8;
    // JUCE opens an existing file at its end, which makes the first write an append; the size is
    // then overwritten at byte 4.
    juce::FileOutputStream out (file);
    if (out.failedToOpen() || ! out.write (chunks.getData(), chunks.getDataSize()) || ! out.setPosition (4))
        return juce::Result::fail ("its tags could not be written");
    if (formSize > std::numeric_limits<juce::uint32>::max() || ! out.writeIntBigEndian (static_cast<int> (formSize)))
        return juce::Result::fail ("its tags could not be written");
    // The stream buffers its writes, so an error may show only after the flush; the status must be
    // read after it.
    out.flush();
    return out.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail ("its tags could not be written");
}

juce::String textFromBytes (const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    size = static_cast<size_t> (std::find (bytes, bytes + size, 0) - bytes);

    std::string text;
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        // The lead byte gives the sequence's length, or 0 when it cannot start one: a stray
        // continuation byte, 0xc0 or 0xc1, or anything above 0xf4.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
        auto valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k)
            valid = (bytes[i + k] & 0xc0) == 0x80;

        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
        if (valid && length >= 3)
        {
            const auto second = bytes[i + 1];
            valid = ! ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f));
        }

        text += valid ? std::string (data + i, length) : std::string ("\xef\xbf\xbd");
        // A bad sequence gives up only its first byte, so what follows is read afresh: 41 c3 42
        // becomes A, U+FFFD, B and the B is not lost.
        i += valid ? length : 1;
    }
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

Tags readTags (juce::InputStream& stream)
{
    Tags tags;
    char magic[4] = {};
    const auto isFlac = stream.setPosition (0) && stream.read (magic, 4) == 4 && std::memcmp (magic, "fLaC", 4) == 0;
    stream.setPosition (0);

    if (isFlac)
    {
        tags.format = FileFormat::flac;
        readFlacTags (stream, tags);
    }
    else if (const auto container = containerOf (stream); container == Container::aiff)
    {
        tags.format = FileFormat::aiff;
        readAiffTags (stream, tags);
    }
    else if (container == Container::wav)
        readWavTags (stream, tags);

    stream.setPosition (0);
    return tags;
}

Tags readTags (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? readTags (stream) : Tags {};
}

Tags tagsFor (FileFormat format, const Tags& input, const juce::String& provenance)
{
    Tags tags { format, {} };
    // Between formats only the fields in commonFields pass, in the table's order and with repeats
    // kept. Each ANNO of an AIFF input, history lines included, goes over as a comment.
    if (input.format == format)
        tags.fields = input.fields;
    else
        for (const auto& field : commonFields)
            for (const auto& [name, value] : input.fields)
                if (nameIn (input.format, field) != nullptr && nameIn (format, field) != nullptr && name == nameIn (input.format, field))
                    tags.fields.emplace_back (nameIn (format, field), value);

    // A WAV file has one coding history, a line for each step that made it.
    const auto history = historyName (format);
    if (format != FileFormat::wav)
        tags.fields.emplace_back (history, provenance);
    else
    {
        // wavMetadata keeps one value per name, so the new line has to join the field already
        // there. An earlier history without a final line break is given one first, so that the two
        // lines stay apart.
        const auto earlier = std::find_if (tags.fields.begin(), tags.fields.end(), [&history] (const auto& field) { return field.first == history; });
        const auto line = "A=PCM,T=" + provenance + "\r\n";
        if (earlier == tags.fields.end())
            tags.fields.emplace_back (history, line);
        else
            earlier->second = (earlier->second.endsWith ("\n") || earlier->second.isEmpty() ? earlier->second : earlier->second + "\r\n") + line;
    }
    return tags;
}

juce::StringPairArray wavMetadata (const Tags& tags)
{
    juce::StringPairArray metadata;
    for (const auto& [name, value] : tags.fields)
        metadata.set (name, value);
    return metadata;
}

std::vector<std::string> flacComments (const Tags& tags)
{
    std::vector<std::string> comments;
    for (const auto& [name, value] : tags.fields)
        comments.push_back ((name + "=" + value).toStdString());
    return comments;
}

bool hasProvenance (const Tags& tags, const juce::String& provenance)
{
    // A line must match whole, or from ,T= to its end as tagsFor writes it for WAV; containing the
    // provenance is not enough. Values are split into lines first, so the provenance must itself
    // be one line.
    const auto history = historyName (tags.format);
    for (const auto& [name, value] : tags.fields)
        if (name == history)
            for (const auto& line : juce::StringArray::fromLines (value))
                if (line == provenance || line.endsWith (",T=" + provenance))
                    return true;
    return false;
}
} // namespace KorvanellRender
