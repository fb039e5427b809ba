#include "files/Tags.h"

#include "files/FlacMetadata.h"
#include "files/SoundFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

namespace KorvanellRender
{
namespace
{
/** A field every format can hold, by its name in each (none: the format has no place for it). */
struct CommonField
{
    const char *wav, *aiff, *flac, *lossy;
};

// An MP3 or Opus file's comment holds the line saying what made it.
const CommonField commonFields[] = {
    { "INAM", "NAME", "TITLE", "TITLE" },   // title
    { "IART", "AUTH", "ARTIST", "ARTIST" }, // artist
    { "IPRD", nullptr, "ALBUM", "ALBUM" },  // album
    { "ISRC", nullptr, "ISRC", "ISRC" },
    { "ICMT", "ANNO", "COMMENT", nullptr },
};

const char* nameIn (FileFormat format, const CommonField& field)
{
    return format == FileFormat::wav ? field.wav : format == FileFormat::aiff ? field.aiff
                                             : format == FileFormat::flac     ? field.flac
                                                                              : field.lossy;
}

/** libsndfile's bext, with as much coding history as it takes (a little under 16 KiB). */
typedef SF_BROADCAST_INFO_VAR (16000) Bext;

/** A text field at a fixed place in a BWF bext chunk, as libsndfile lays the chunk out. */
struct BextText
{
    const char* name;
    size_t offset, length;
};

// The lengths are the struct's array sizes. A text may fill its array with no closing zero, so
// both reading and writing go by the length.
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
    // Bodies are copied out before returning, because an iterator on the handle is good only until
    // the next search. A repeated chunk gives one entry for each occurrence, in the order
    // libsndfile yields them.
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
        // The size comes from the file, so the limit above has to be applied before this
        // allocation.
        std::vector<char> body (found.datalen);
        found.data = body.data();
        // An empty chunk is kept without asking for its data, since an empty vector's pointer may
        // be null.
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
    // libsndfile refuses a chunk without a pointer to its body, which an empty one has not.
    char nothing = 0;
    chunk.data = body.empty() ? &nothing : const_cast<char*> (body.data());
    return sf_set_chunk (handle, &chunk) == SF_ERR_NO_ERROR;
}

/** A text's bytes with a closing zero, padded to four bytes, as the chunk that holds it is. */
std::vector<char> bodyOf (const juce::String& text)
{
    std::vector<char> body (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    // Adding 4 before rounding down leaves room for at least one zero: 3 bytes become 4, 4 become
    // 8, and an empty text becomes four zeros.
    body.resize ((body.size() + 4) & ~size_t { 3 }, '\0');
    return body;
}

void readWavTags (SNDFILE* handle, Tags& tags, Carried& carried)
{
    for (const auto& list : chunksNamed (handle, "LIST"))
    {
        // LIST chunks of other types, such as the labels of cue points, share the id and are
        // passed over.
        if (list.size() < 4 || std::memcmp (list.data(), "INFO", 4) != 0)
            continue;
        // Each INFO field is a chunk of its own inside the list, bounded by it.
        for (size_t position = 4; position + 8 <= list.size();)
        {
            const auto* field = list.data() + position;
            const auto size = static_cast<size_t> (juce::ByteOrder::littleEndianInt (field + 4));
            // A field claiming more than the list holds is cut to what is left. In a 20-byte list,
            // a field at 4 that claims 100 bytes gets 20 - 4 - 8 = 8. The loop's condition keeps
            // the subtraction from going below zero.
            const auto length = std::min (size, list.size() - position - 8);
            tags.fields.emplace_back (textFromBytes (field, 4), textFromBytes (field + 8, length));
            // Fields start on even offsets, so an odd length is followed by a pad byte: a 5-byte
            // text advances by 8 + 5 + 1 = 14.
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
        // Added whenever there is a bext, even at zero. The 64-bit frame count is stored as two
        // halves: high 1 and low 0 give 4294967296.
        tags.fields.emplace_back (juce::WavAudioFormat::bwavTimeReference,
                                  juce::String ((static_cast<juce::uint64> (bext.time_reference_high) << 32) | bext.time_reference_low));
        // The size is the file's claim, so it is held to the array before any byte is read.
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
    // Searching id by id groups the fields by chunk type rather than by file order; several ANNO
    // chunks stay separate fields.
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

/**
    How much metadata an output is given beside its samples, well inside what libsndfile
    1.2.0 writes correctly. It keeps the chunks a file is handed in an array of 20 that
    grows once, to 31, without counting the growth (psf_save_write_chunk), so the 32nd is
    written past its end. It builds a header in a buffer that doubles up to, never past,
    100 KiB (psf_bump_header_allocation), and what does not fit is dropped without a word,
    leaving a chunk's size without its body: a header of up to 50 KiB always fits. Its own
    parts take under 27 KiB: a WAV file's bext chunk with its coding history (under 17 KiB),
    cue points (2.4 KiB) and loops; an AIFF file's markers with their names (under 26 KiB).
    So the chunks carried, a WAV file's INFO list among them, take at most 16 KiB in all,
    and each kind (an INFO field, iXML, axml, an AIFF text or comment chunk) comes at most
    4 times: an AIFF file, with five kinds, is given at most 20 chunks, which the array
    holds without growing; a WAV file at most 9.
*/
constexpr size_t maximumOfAKind = 4;
constexpr size_t maximumHeaderMetadata = 16 * 1024;
constexpr size_t chunksLibsndfileHoldsUngrown = 20;
static_assert ((std::size (aiffTextChunks) + std::size (carriedAiffChunks)) * maximumOfAKind <= chunksLibsndfileHoldsUngrown);
static_assert ((1 + std::size (carriedWavChunks)) * maximumOfAKind <= chunksLibsndfileHoldsUngrown);

/** libsndfile will not open an AIFF file whose NAME, AUTH, ANNO or "(c) " chunk holds 8190 bytes or more (what its buffer of 8 KiB takes), so none is given more than this. */
constexpr size_t maximumAiffText = 8000;

/** A FLAC file's comments go into one block of at most 16 MiB, which the renderer writes itself (FlacMetadata.h): they take at most 1 MiB. */
constexpr size_t maximumFlacComments = 1 << 20;

// An Opus file's tags fill one Ogg page (255 segments of up to 255 bytes), with room for the packet's own fields.
constexpr size_t maximumLossyTags = 60 * 1024;

/** A piece of metadata an output may carry: its kind, as messages name it, the bytes it takes in the file, and whether a reader of the file takes it at all. */
struct Piece
{
    juce::String kind;
    size_t bytes;
    bool readable = true;
};

/**
    Chooses, in order, the pieces an output carries: within `budget` bytes in all and, when
    `perKind` is not 0, that many of each kind; `own`, the render's own history line, is
    kept before all others. Adds what it leaves out to `leftOut`, as "36 of 40 iXML".
*/
std::vector<bool> choose (const std::vector<Piece>& pieces, size_t budget, size_t perKind, std::optional<size_t> own, juce::StringArray& leftOut)
{
    std::vector<bool> kept (pieces.size());
    std::map<juce::String, size_t> counts;
    size_t used = 0;
    const auto keep = [&] (size_t at)
    {
        auto& count = counts[pieces[at].kind];
        if (! pieces[at].readable || (perKind != 0 && count >= perKind) || pieces[at].bytes > budget - used)
            return;
        kept[at] = true;
        used += pieces[at].bytes;
        ++count;
    };
    if (own.has_value())
        keep (*own);
    for (size_t at = 0; at < pieces.size(); ++at)
        if (at != own)
            keep (at);

    // Of the input's, in the order they came: the render's own line is no part of what it held.
    std::vector<juce::String> kinds;
    std::map<juce::String, size_t> held;
    for (size_t at = 0; at < pieces.size(); ++at)
        if (at != own && held[pieces[at].kind]++ == 0)
            kinds.push_back (pieces[at].kind);
    for (const auto& kind : kinds)
    {
        const auto carriedOfKind = counts[kind] - (own.has_value() && kept[*own] && pieces[*own].kind == kind ? 1 : 0);
        if (const auto all = held[kind]; carriedOfKind < all)
            leftOut.add (juce::String (all - carriedOfKind) + " of " + juce::String (all) + " " + kind);
    }
    return kept;
}

/** The index of the last field under the format's history name: the render's own line, which tagsFor adds after the input's. */
std::optional<size_t> ownLine (const Tags& tags)
{
    const auto history = historyName (tags.format);
    for (auto at = tags.fields.size(); at-- > 0;)
        if (tags.fields[at].first == history)
            return at;
    return std::nullopt;
}

/**
    True when an AIFF COMT chunk's comments, each a timestamp, a marker and a length before
    its text, lie within its body as libsndfile reads them: it reads a COMT chunk before the
    sound by its count and lengths alone, so that one whose count runs past its body takes
    the chunks after it, the sound's among them, for comments.
*/
bool isWholeComment (const std::vector<char>& body)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (body.data());
    const auto wordAt = [bytes] (size_t at)
    {
        return static_cast<size_t> ((bytes[at] << 8) | bytes[at + 1]);
    };
    if (body.size() < 2)
        return false;
    size_t at = 2;
    for (auto count = wordAt (0); count > 0; --count)
    {
        if (at + 8 > body.size())
            return false;
        const auto length = wordAt (at + 6);
        // libsndfile takes a text of up to 8191 bytes.
        if (length + 1 > 8192 || at + 8 + length > body.size())
            return false;
        at += 8 + length;
    }
    return true;
}

/** True for a WAV tag that is an INFO field: four capitals or digits. */
bool isInfoField (const juce::String& name)
{
    return name.length() == 4 && name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

/**
    The chunks a WAV or AIFF file's header is given, within the bounds above: a WAV file's
    INFO list of its INFO fields, an AIFF file's text chunks, then what `carried` holds.
*/
std::vector<RawChunk> headerChunks (const Tags& tags, const Carried* carried, juce::StringArray& leftOut)
{
    const auto wav = tags.format == FileFormat::wav;
    const auto isAiffText = [] (const juce::String& name)
    {
        return std::any_of (std::begin (aiffTextChunks), std::end (aiffTextChunks), [&name] (const char* id)
                            {
                                return name == id;
                            });
    };

    std::vector<RawChunk> candidates;
    std::optional<size_t> own; // a WAV file's history is in its bext chunk
    const auto ownField = wav ? std::nullopt : ownLine (tags);
    for (size_t at = 0; at < tags.fields.size(); ++at)
        if (const auto& [name, value] = tags.fields[at]; wav ? isInfoField (name) : isAiffText (name))
        {
            if (at == ownField)
                own = candidates.size();
            candidates.push_back ({ name.toStdString(), bodyOf (value) });
        }
    const auto numFields = candidates.size();
    if (carried != nullptr)
        candidates.insert (candidates.end(), carried->chunks.begin(), carried->chunks.end());

    // Each takes its id and size, then its body, padded to four bytes; a WAV file's
    // INFO fields take the list's own 12 bytes besides.
    std::vector<Piece> pieces;
    for (size_t at = 0; at < candidates.size(); ++at)
    {
        const auto& [id, body] = candidates[at];
        const auto readable = wav || (at < numFields ? body.size() <= maximumAiffText : id != "COMT" || isWholeComment (body));
        pieces.push_back ({ juce::String (id), 8 + ((body.size() + 3) & ~size_t { 3 }), readable });
    }
    const auto kept = choose (pieces, maximumHeaderMetadata - (wav ? 12 : 0), maximumOfAKind, own, leftOut);

    std::vector<RawChunk> chunks;
    RawChunk list { "LIST", { 'I', 'N', 'F', 'O' } };
    for (size_t at = 0; at < candidates.size(); ++at)
    {
        if (! kept[at])
            continue;
        const auto& [id, body] = candidates[at];
        if (! wav || at >= numFields)
            chunks.push_back (candidates[at]);
        else
        {
            list.body.insert (list.body.end(), id.begin(), id.end());
            // A chunk's size is 32 bits, little-endian.
            for (int byte = 0; byte < 4; ++byte)
                list.body.push_back (static_cast<char> (body.size() >> (8 * byte)));
            list.body.insert (list.body.end(), body.begin(), body.end());
        }
    }
    if (list.body.size() > 4)
        chunks.insert (chunks.begin(), std::move (list));
    return chunks;
}

bool writeBext (SNDFILE* handle, const Tags& tags)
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
    return sf_command (handle, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
}

} // namespace

juce::String notCarriedWarning (FileFormat format, const juce::StringArray& leftOut)
{
    if (leftOut.isEmpty())
        return {};
    const auto bounds = format == FileFormat::flac ? juce::String (maximumFlacComments >> 20) + " MiB of comments a FLAC file is given"
                      : isLossy (format)           ? juce::String (maximumLossyTags / 1024) + " KiB of tags an MP3 or Opus file is given"
                                                   : "chunks a header is given (" + juce::String (maximumOfAKind) + " of a kind, " + juce::String (maximumHeaderMetadata / 1024) + " KiB in all"
                                               + (format == FileFormat::aiff ? ", " + juce::String (maximumAiffText) + " bytes a text chunk)" : juce::String (")"));
    // A file of thousands of kinds gets a line that still reads as one.
    constexpr int kindsNamed = 8;
    const auto others = leftOut.size() - kindsNamed;
    return "metadata not carried, past the " + bounds + ": " + leftOut.joinIntoString (", ", 0, kindsNamed)
         + (others > 0 ? ", and chunks of " + juce::String (others) + " other kinds" : juce::String());
}

HistoryLine newestHistoryLine (const Tags& tags)
{
    const auto at = ownLine (tags);
    if (! at.has_value())
        return {};
    const auto history = historyName (tags.format);
    const auto* field = &tags.fields[*at];
    if (tags.format == FileFormat::aiff)
        return { field->second, 0 };
    if (tags.format == FileFormat::flac)
        return { field->second, static_cast<size_t> (history.getNumBytesAsUTF8()) + 1 };
    if (isLossy (tags.format))
        return { field->second, 0 };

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
                                                                           : format == FileFormat::flac     ? "CODING_HISTORY"
                                                                                                            : "COMMENT";
}

// Gives the length of the valid UTF-8 sequence starting at `at`, or 0 if there is none. `at` must
// be below `size`, as the lead byte is read before any check. The bytes c3 a9 give 2, while a c3
// at the very end gives 0.
size_t utf8SequenceAt (const char* data, size_t size, size_t at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    const auto lead = bytes[at];
    // Leads 80 to bf are continuation bytes, c0 and c1 could only begin overlong forms, and f5
    // upwards lies beyond Unicode, so they all get 0.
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
        // The second byte alone settles these cases: ed 9f bf is U+D7FF and passes, while ed a0 80
        // would be the surrogate U+D800 and fails.
        valid = ! ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f));
    }
    return valid ? length : 0;
}

juce::String textFromBytes (const char* data, size_t size)
{
    // Fixed-size fields and padded chunks end in zeros, so the text stops at the first one.
    size = static_cast<size_t> (std::find (data, data + size, '\0') - data);

    std::string text;
    for (size_t i = 0; i < size;)
    {
        const auto length = utf8SequenceAt (data, size, i);
        // A bad byte becomes U+FFFD and the scan moves on by one, so valid text after it survives:
        // "caf" followed by a lone e9 reads as "caf" and one replacement mark.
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
            // Only the first '=' separates, so "title=a=b" becomes TITLE with the value "a=b"; a
            // comment without one is dropped. FLAC's field names ignore case, and capitals let
            // them match the table of common fields.
            if (text.containsChar ('='))
                tags.fields.emplace_back (text.upToFirstOccurrenceOf ("=", false, false).toUpperCase(), text.fromFirstOccurrenceOf ("=", false, false));
        }
        return;
    }

    if (tags.format == FileFormat::aiff)
        readAiffTags (handle, tags, carried);
    else
        readWavTags (handle, tags, carried);

    // Left unset when the file has none, which is how writeTags() knows not to write any.
    if (SF_CUES cues {}; sf_command (handle, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE && cues.cue_count > 0)
        carried.cues = cues;
    if (SF_INSTRUMENT instrument {}; sf_command (handle, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        carried.instrument = instrument;
}

bool writeTags (SNDFILE* handle, const Tags& tags, const Carried* carried, juce::StringArray& leftOut)
{
    if (tags.format == FileFormat::flac || isLossy (tags.format))
        return true; // a FLAC file's comments go in as the stream is written, an MP3 or Opus file's as its encoder is set up

    if (tags.format == FileFormat::wav && ! writeBext (handle, tags))
        return false;
    for (const auto& chunk : headerChunks (tags, carried, leftOut))
        if (! setChunk (handle, chunk.id, chunk.body))
            return false;

    if (carried == nullptr)
        return true;
    auto cues = carried->cues;
    auto instrument = carried->instrument;
    return (! cues.has_value() || sf_command (handle, SFC_SET_CUE, &*cues, sizeof (*cues)) == SF_TRUE)
        && (! instrument.has_value() || sf_command (handle, SFC_SET_INSTRUMENT, &*instrument, sizeof (*instrument)) == SF_TRUE);
}

// A file that does not open gives empty tags, the same as an untagged one, and its warnings are
// dropped. The cast relies on openAudioFile() handing out a SoundFileReader.
Tags readTags (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    if (openAudioFile (file, reader, warnings).failed())
        return {};
    return static_cast<SoundFileReader&> (*reader).tags;
}

juce::String commonTag (const Tags& tags, const char* flacName)
{
    for (const auto& field : commonFields)
        if (juce::String (field.flac) == flacName && nameIn (tags.format, field) != nullptr)
            for (const auto& [name, value] : tags.fields)
                if (name == nameIn (tags.format, field))
                    return value;
    return {};
}

Tags tagsFor (FileFormat format, const Tags& input, const juce::String& provenance)
{
    Tags tags { format, {} };
    // Within one format the whole list is kept, including names the table does not know. Across
    // formats only the table's fields survive, in its order, with repeats kept: two ARTIST
    // comments become two IART fields.
    if (input.format == format)
        tags.fields = input.fields;
    else
        for (const auto& field : commonFields)
            for (const auto& [name, value] : input.fields)
                if (nameIn (input.format, field) != nullptr && nameIn (format, field) != nullptr && name == nameIn (input.format, field))
                    tags.fields.emplace_back (nameIn (format, field), value);

    // A WAV file has one coding history, a line for each step that made it.
    const auto history = historyName (format);
    // Appended as a further field, so an AIFF file's existing ANNO texts stay beside it.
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
        // Rescales to the nearest frame and returns the type it was given: from 44100 to 48000 Hz,
        // frame 1000 becomes 1088.4 and so 1088. fromRate must not be zero.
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

std::vector<std::string> flacComments (const Tags& tags, juce::StringArray& leftOut)
{
    std::vector<Piece> pieces;
    for (const auto& [name, value] : tags.fields)
        pieces.push_back ({ name, 4 + static_cast<size_t> (name.getNumBytesAsUTF8() + 1 + value.getNumBytesAsUTF8()) });
    const auto kept = choose (pieces, maximumFlacComments, 0, ownLine (tags), leftOut);

    std::vector<std::string> comments;
    for (size_t at = 0; at < tags.fields.size(); ++at)
        if (kept[at])
            comments.push_back ((tags.fields[at].first + "=" + tags.fields[at].second).toStdString());
    return comments;
}

std::vector<std::pair<juce::String, juce::String>> lossyFields (const Tags& tags, juce::StringArray& leftOut)
{
    std::vector<Piece> pieces;
    for (const auto& [name, value] : tags.fields)
        pieces.push_back ({ name, 16 + static_cast<size_t> (name.getNumBytesAsUTF8() + 1 + value.getNumBytesAsUTF8()) });
    const auto kept = choose (pieces, maximumLossyTags, 0, ownLine (tags), leftOut);

    std::vector<std::pair<juce::String, juce::String>> fields;
    for (size_t at = 0; at < tags.fields.size(); ++at)
        if (kept[at])
            fields.push_back (tags.fields[at]);
    return fields;
}
} // namespace KorvanellRender
