#include "Tags.h"

#include "FlacMetadata.h"
#include "SoundFile.h"

#include <cstddef>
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

const CommonField commonFields[] = {
    { "INAM", "NAME", "TITLE" },  // title
    { "IART", "AUTH", "ARTIST" }, // artist
    { "IPRD", nullptr, "ALBUM" }, // album
    { "ISRC", nullptr, "ISRC" },
    { "ICMT", "ANNO", "COMMENT" },
};

const char* nameIn (FileFormat format, const CommonField& field)
{
    return format == FileFormat::wav ? field.wav : format == FileFormat::aiff ? field.aiff
                                                                              : field.flac;
}

/** libsndfile's bext, with as much coding history as it takes (a little under 16 KiB). */
typedef SF_BROADCAST_INFO_VAR (16000) Bext;

/** A text field at a fixed place in a BWF bext chunk, as libsndfile lays the chunk out. */
struct BextText
{
    const char* name;
    size_t offset, length;
};

const BextText bextTexts[] = {
    { juce::WavAudioFormat::bwavDescription, offsetof (Bext, description), 256 },
    { juce::WavAudioFormat::bwavOriginator, offsetof (Bext, originator), 32 },
    { juce::WavAudioFormat::bwavOriginatorRef, offsetof (Bext, originator_reference), 32 },
    { juce::WavAudioFormat::bwavOriginationDate, offsetof (Bext, origination_date), 10 },
    { juce::WavAudioFormat::bwavOriginationTime, offsetof (Bext, origination_time), 8 },
};

/** The chunks carried as they are to an output of their own format, which libsndfile does not model: BWF's XML and an AIFF file's timed comments. */
const char* const carriedWavChunks[] = { "iXML", "axml" };
const char* const carriedAiffChunks[] = { "COMT" };

/** The AIFF chunks that hold text. */
const char* const aiffTextChunks[] = { "NAME", "AUTH", "ANNO", "(c) " };

/** The bodies of every chunk of this name, as libsndfile found them within the file. */
std::vector<std::vector<char>> chunksNamed (SNDFILE* handle, const char* id)
{
    std::vector<std::vector<char>> bodies;
    SF_CHUNK_INFO wanted {};
    std::strncpy (wanted.id, id, sizeof (wanted.id) - 1);
    wanted.id_size = static_cast<unsigned> (std::strlen (id));
    for (auto* chunk = sf_get_chunk_iterator (handle, &wanted); chunk != nullptr; chunk = sf_next_chunk_iterator (chunk))
    {
        SF_CHUNK_INFO found {};
        // Text and XML chunks are small; one past 16 MiB is not read.
        if (sf_get_chunk_size (chunk, &found) != SF_ERR_NO_ERROR || found.datalen > (1u << 24))
            continue;
        std::vector<char> body (found.datalen);
        found.data = body.data();
        if (found.datalen == 0 || sf_get_chunk_data (chunk, &found) == SF_ERR_NO_ERROR)
            bodies.push_back (std::move (body));
    }
    return bodies;
}

/** Adds a chunk to a file being written; libsndfile pads its body to four bytes. */
bool setChunk (SNDFILE* handle, const juce::String& id, const std::vector<char>& body)
{
    SF_CHUNK_INFO chunk {};
    std::strncpy (chunk.id, id.toRawUTF8(), sizeof (chunk.id) - 1);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned> (body.size());
    chunk.data = const_cast<char*> (body.data());
    return sf_set_chunk (handle, &chunk) == SF_ERR_NO_ERROR;
}

/** A text's bytes with a closing zero, padded to four bytes, as the chunk that holds it is. */
std::vector<char> bodyOf (const juce::String& text)
{
    std::vector<char> body (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    body.resize ((body.size() + 4) & ~size_t { 3 }, '\0');
    return body;
}

void readWavTags (SNDFILE* handle, Tags& tags, Carried& carried)
{
    for (const auto& list : chunksNamed (handle, "LIST"))
    {
        if (list.size() < 4 || std::memcmp (list.data(), "INFO", 4) != 0)
            continue;
        // Each INFO field is a chunk of its own inside the list, bounded by it.
        for (size_t position = 4; position + 8 <= list.size();)
        {
            const auto* field = list.data() + position;
            const auto size = static_cast<size_t> (juce::ByteOrder::littleEndianInt (field + 4));
            const auto length = std::min (size, list.size() - position - 8);
            tags.fields.emplace_back (textFromBytes (field, 4), textFromBytes (field + 8, length));
            position += 8 + length + (length & 1);
        }
    }

    Bext bext {};
    if (sf_command (handle, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE)
    {
        const auto* bytes = reinterpret_cast<const char*> (&bext);
        for (const auto& field : bextTexts)
            if (const auto text = textFromBytes (bytes + field.offset, field.length); text.isNotEmpty())
                tags.fields.emplace_back (field.name, text);
        tags.fields.emplace_back (juce::WavAudioFormat::bwavTimeReference,
                                  juce::String ((static_cast<juce::uint64> (bext.time_reference_high) << 32) | bext.time_reference_low));
        const auto historySize = std::min<size_t> (bext.coding_history_size, sizeof (bext.coding_history));
        if (const auto text = textFromBytes (bext.coding_history, historySize); text.isNotEmpty())
            tags.fields.emplace_back (juce::WavAudioFormat::bwavCodingHistory, text);
    }

    for (const auto* id : carriedWavChunks)
        for (auto& body : chunksNamed (handle, id))
            carried.chunks.push_back ({ id, std::move (body) });
}

void readAiffTags (SNDFILE* handle, Tags& tags, Carried& carried)
{
    for (const auto* id : aiffTextChunks)
        for (const auto& body : chunksNamed (handle, id))
            tags.fields.emplace_back (id, textFromBytes (body.data(), body.size()));

    for (const auto* id : carriedAiffChunks)
        for (auto& body : chunksNamed (handle, id))
            carried.chunks.push_back ({ id, std::move (body) });
}

/** A WAV file's coding history as its bext chunk is given it: its newest lines, as many as fit in what libsndfile keeps, with room for its own line. */
std::string keptCodingHistory (const juce::String& value)
{
    const std::string history = value.toStdString();
    const auto room = sizeof (Bext::coding_history) - 512;
    return (history.size() > room ? history.substr (history.find ('\n', history.size() - room) + 1) : history).substr (0, room);
}

/** The INFO list of a WAV file's tags that are INFO fields (four capitals), or nothing. */
std::vector<char> infoList (const Tags& tags)
{
    std::vector<char> list { 'I', 'N', 'F', 'O' };
    for (const auto& [name, value] : tags.fields)
        if (name.length() == 4 && name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        {
            const auto body = bodyOf (value);
            const auto* id = name.toRawUTF8();
            list.insert (list.end(), id, id + 4);
            // A chunk's size is 32 bits, little-endian.
            for (int byte = 0; byte < 4; ++byte)
                list.push_back (static_cast<char> (body.size() >> (8 * byte)));
            list.insert (list.end(), body.begin(), body.end());
        }
    if (list.size() == 4)
        return {};
    return list;
}

bool writeWavTags (SNDFILE* handle, const Tags& tags)
{
    Bext bext {};
    auto* bytes = reinterpret_cast<char*> (&bext);
    for (const auto& [name, value] : tags.fields)
    {
        for (const auto& field : bextTexts)
            if (name == field.name)
                std::strncpy (bytes + field.offset, value.toRawUTF8(), field.length);
        if (name == juce::WavAudioFormat::bwavTimeReference)
        {
            const auto reference = static_cast<juce::uint64> (value.getLargeIntValue());
            bext.time_reference_low = static_cast<uint32_t> (reference);
            bext.time_reference_high = static_cast<uint32_t> (reference >> 32);
        }
        if (name == juce::WavAudioFormat::bwavCodingHistory)
        {
            const auto kept = keptCodingHistory (value);
            std::memcpy (bext.coding_history, kept.data(), kept.size());
            bext.coding_history_size = static_cast<uint32_t> (kept.size());
        }
    }
    bext.version = 1;
    if (sf_command (handle, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)) != SF_TRUE)
        return false;

    const auto list = infoList (tags);
    return list.empty() || setChunk (handle, "LIST", list);
}

bool writeAiffTags (SNDFILE* handle, const Tags& tags)
{
    for (const auto& field : tags.fields)
    {
        const auto isText = [&field] (const char* id)
        {
            return field.first == id;
        };
        if (std::any_of (std::begin (aiffTextChunks), std::end (aiffTextChunks), isText) && ! setChunk (handle, field.first, bodyOf (field.second)))
            return false;
    }
    return true;
}
} // namespace

HistoryLine newestHistoryLine (const Tags& tags)
{
    const auto history = historyName (tags.format);
    const auto field = std::find_if (tags.fields.rbegin(), tags.fields.rend(), [&history] (const auto& f)
                                     {
                                         return f.first == history;
                                     });
    if (field == tags.fields.rend())
        return {};
    if (tags.format == FileFormat::aiff)
        return { field->second, 0 };
    if (tags.format == FileFormat::flac)
        return { field->second, static_cast<size_t> (history.getNumBytesAsUTF8()) + 1 };

    // A coding history's lines are "A=PCM,T=text" and end in CR LF; its newest is last.
    const auto kept = keptCodingHistory (field->second);
    const auto end = kept.size() >= 2 && kept.compare (kept.size() - 2, 2, "\r\n") == 0 ? kept.size() - 2 : kept.size();
    const auto start = end == 0 ? 0 : kept.rfind ('\n', end - 1) + 1;
    const auto text = kept.find (",T=", start);
    if (text == std::string::npos || text >= end)
        return {};
    return { juce::String::fromUTF8 (kept.data() + text + 3, static_cast<int> (end - text - 3)), text + 3 };
}

juce::String historyName (FileFormat format)
{
    return format == FileFormat::wav ? juce::WavAudioFormat::bwavCodingHistory : format == FileFormat::aiff ? "ANNO"
                                                                                                            : "CODING_HISTORY";
}

size_t utf8SequenceAt (const char* data, size_t size, size_t at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    const auto lead = bytes[at];
    const size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
                                      : lead >= 0xe0 && lead <= 0xef     ? 3
                                      : lead >= 0xf0 && lead <= 0xf4     ? 4
                                                                         : 0;
    auto valid = length > 0 && at + length <= size;
    for (size_t k = 1; valid && k < length; ++k)
        valid = (bytes[at + k] & 0xc0) == 0x80;

    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
    if (valid && length >= 3)
    {
        const auto second = bytes[at + 1];
        valid = ! ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f));
    }
    return valid ? length : 0;
}

juce::String textFromBytes (const char* data, size_t size)
{
    size = static_cast<size_t> (std::find (data, data + size, '\0') - data);

    std::string text;
    for (size_t i = 0; i < size;)
    {
        const auto length = utf8SequenceAt (data, size, i);
        text += length > 0 ? std::string (data + i, length) : std::string ("\xef\xbf\xbd");
        i += length > 0 ? length : 1;
    }
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

void readTags (SoundFileReader& reader, const FlacMetadata& flac)
{
    auto& tags = reader.tags;
    auto& carried = reader.carried;
    tags.format = carried.format = reader.fileFormat();
    auto* handle = reader.handle();

    if (tags.format == FileFormat::flac)
    {
        for (const auto& comment : flac.comments)
        {
            const auto text = textFromBytes (comment.data(), comment.size());
            if (text.containsChar ('='))
                tags.fields.emplace_back (text.upToFirstOccurrenceOf ("=", false, false).toUpperCase(), text.fromFirstOccurrenceOf ("=", false, false));
        }
        return;
    }

    if (tags.format == FileFormat::aiff)
        readAiffTags (handle, tags, carried);
    else
        readWavTags (handle, tags, carried);

    if (SF_CUES cues {}; sf_command (handle, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE && cues.cue_count > 0)
        carried.cues = cues;
    if (SF_INSTRUMENT instrument {}; sf_command (handle, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        carried.instrument = instrument;
}

bool writeTags (SNDFILE* handle, const Tags& tags, const Carried* carried)
{
    if (tags.format == FileFormat::flac)
        return true; // its comments go in as the stream is written

    if (! (tags.format == FileFormat::wav ? writeWavTags (handle, tags) : writeAiffTags (handle, tags)))
        return false;

    if (carried == nullptr)
        return true;
    for (const auto& chunk : carried->chunks)
        if (! setChunk (handle, chunk.id, chunk.body))
            return false;
    auto cues = carried->cues;
    auto instrument = carried->instrument;
    return (! cues.has_value() || sf_command (handle, SFC_SET_CUE, &*cues, sizeof (*cues)) == SF_TRUE)
        && (! instrument.has_value() || sf_command (handle, SFC_SET_INSTRUMENT, &*instrument, sizeof (*instrument)) == SF_TRUE);
}

Tags readTags (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    if (openAudioFile (file, reader, warnings).failed())
        return {};
    return static_cast<SoundFileReader&> (*reader).tags;
}

Tags tagsFor (FileFormat format, const Tags& input, const juce::String& provenance)
{
    Tags tags { format, {} };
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
        const auto earlier = std::find_if (tags.fields.begin(), tags.fields.end(), [&history] (const auto& field)
                                           {
                                               return field.first == history;
                                           });
        const auto line = "A=PCM,T=" + provenance + "\r\n";
        if (earlier == tags.fields.end())
            tags.fields.emplace_back (history, line);
        else
            earlier->second = (earlier->second.endsWith ("\n") || earlier->second.isEmpty() ? earlier->second : earlier->second + "\r\n") + line;
    }
    return tags;
}

void changeRate (Tags& tags, Carried& carried, double fromRate, double toRate)
{
    const auto moved = [fromRate, toRate] (auto frame)
    {
        return static_cast<decltype (frame)> (std::llround (static_cast<double> (frame) * toRate / fromRate));
    };

    for (auto& [name, value] : tags.fields)
        if (name == juce::WavAudioFormat::bwavTimeReference)
            value = juce::String (moved (static_cast<juce::uint64> (value.getLargeIntValue())));

    if (carried.cues.has_value())
        for (auto& cue : carried.cues->cue_points)
        {
            cue.position = moved (cue.position);
            cue.sample_offset = moved (cue.sample_offset);
        }

    if (carried.instrument.has_value())
        for (auto& loop : carried.instrument->loops)
        {
            loop.start = moved (loop.start);
            loop.end = moved (loop.end);
        }
}

std::vector<std::string> flacComments (const Tags& tags)
{
    std::vector<std::string> comments;
    for (const auto& [name, value] : tags.fields)
        comments.push_back ((name + "=" + value).toStdString());
    return comments;
}

} // namespace KorvanellRender
