#include "chain/Provenance.h"

#include "files/LossyFile.h"
#include "files/Paths.h"
#include "job/Program.h"

#include <optional>
#include <string>

namespace KorvanellRender
{
juce::String lastRenderLine (const Tags& tags)
{
    const auto prefix = juce::String (programName) + " ";
    juce::String last;
    // Libsndfile's own line of a WAV file's format is passed over.
    for (const auto& [name, value] : tags.fields)
        if (name == historyName (tags.format))
            for (const auto& line : juce::StringArray::fromLines (value))
            {
                // A WAV file's lines are BWF's, "A=PCM,T=text"; the other formats' the text alone.
                const auto text = line.startsWith (prefix) ? line : line.fromFirstOccurrenceOf (",T=", false, false);
                if (text.startsWith (prefix))
                    last = text.trim();
            }
    return last;
}

namespace
{
/** A chunk's header: its id and the size of its body. */
struct ChunkHeader
{
    std::string id;
    juce::int64 size = 0;
};

/** Reads the chunk header at the stream's position, its size in the container's byte order; none past the end. */
std::optional<ChunkHeader> readChunkHeader (juce::InputStream& in, bool bigEndian)
{
    char bytes[8];
    if (in.read (bytes, 8) != 8)
        return std::nullopt;
    const auto size = bigEndian ? juce::ByteOrder::bigEndianInt (bytes + 4) : juce::ByteOrder::littleEndianInt (bytes + 4);
    return ChunkHeader { std::string (bytes, 4), static_cast<juce::int64> (size) };
}

/** Where the last Vorbis comment of a FLAC file starts: "fLaC", then blocks, each after its last-block flag and type and a 24-bit length. */
std::optional<juce::int64> lastFlacComment (juce::InputStream& in)
{
    std::optional<juce::int64> last;
    for (juce::int64 block = 4; in.setPosition (block) && block + 4 <= in.getTotalLength();)
    {
        juce::uint8 header[4];
        if (in.read (header, 4) != 4)
            return std::nullopt;
        const auto size = (header[1] << 16) | (header[2] << 8) | header[3];
        if ((header[0] & 0x7f) == 4)
        {
            // The vendor string after its length, the number of comments, each comment after its length.
            const auto vendor = static_cast<juce::uint32> (in.readInt());
            if (! in.setPosition (block + 8 + vendor))
                return std::nullopt;
            const auto count = static_cast<juce::uint32> (in.readInt());
            for (juce::uint32 comment = 0; comment < count && in.getPosition() + 4 <= block + 4 + size; ++comment)
            {
                last = in.getPosition() + 4;
                if (! in.setPosition (*last + static_cast<juce::uint32> (in.readInt())))
                    return std::nullopt;
            }
        }
        if ((header[0] & 0x80) != 0)
            break;
        block += 4 + size;
    }
    return last;
}

/**
    Where the field holding a finished output's newest history line starts, walked to
    through the file's own structure, never looked for in its text: the coding history
    in a WAV file's bext chunk, the body of an AIFF file's last ANNO chunk, the last
    Vorbis comment of a FLAC file, or an MP3 or Opus file's comment, each before the
    audio. None when the file has none.
*/
std::optional<juce::int64> historyFieldIn (juce::InputStream& in, FileFormat format)
{
    if (format == FileFormat::flac)
        return lastFlacComment (in);
    if (isLossy (format))
        return lossyCommentIn (in, format);

    // RIFF, RF64 and FORM files: chunks after a 12-byte header, each body padded to an even size.
    const auto aiff = format == FileFormat::aiff;
    std::optional<juce::int64> found;
    for (juce::int64 chunk = 12; in.setPosition (chunk) && chunk + 8 <= in.getTotalLength();)
    {
        const auto header = readChunkHeader (in, aiff);
        if (! header.has_value() || header->id == (aiff ? "SSND" : "data"))
            break;
        if (aiff && header->id == "ANNO")
            found = chunk + 8;
        // The coding history follows the bext chunk's 602 bytes of fixed fields.
        if (! aiff && header->id == "bext" && header->size >= 602)
            return chunk + 8 + 602;
        chunk += 8 + header->size + (header->size & 1);
    }
    return found;
}
} // namespace

juce::String hashAudio (juce::PositionableAudioSource& source, int numChannels, const std::atomic<bool>* stop)
{
    constexpr int framesPerRead = 8192;
    AudioHash hash;
    juce::AudioBuffer<float> buffer (numChannels, framesPerRead);

    source.prepareToPlay (framesPerRead, 48000.0);
    source.setNextReadPosition (0);
    // The length is read afresh each time: a FLAC stream's can shrink to what it holds.
    for (juce::int64 position = 0; position < source.getTotalLength(); position += framesPerRead)
    {
        if (stop != nullptr && stop->load())
            return {};

        const auto numFrames = static_cast<int> (std::min<juce::int64> (framesPerRead, source.getTotalLength() - position));
        source.getNextAudioBlock ({ &buffer, 0, numFrames });
        hash.add (buffer.getArrayOfReadPointers(), numChannels, 0, static_cast<int> (std::min<juce::int64> (numFrames, source.getTotalLength() - position)));
    }
    source.setNextReadPosition (0);
    return hash.text();
}

juce::String provenanceOf (const Job& job, const RenderSettings& settings, double rate, std::optional<float> albumGainDb, const juce::String& inputHash)
{
    // Semicolons part the settings; a BWF coding history parts its own fields with commas.
    juce::StringArray parts { versionLine().trim() };
    const auto add = [&parts] (const juce::String& name, const auto& value, const juce::String& unit)
    {
        if (value.has_value())
            parts.add (name + " " + juce::String (*value) + unit);
    };
    add ("drive", settings.drive, "");
    add ("input-gain", settings.inputGain, " dB");
    add ("output-gain", settings.outputGain, " dB");
    const auto target = settings.target.value_or (LoudnessTarget {});
    add ("loudness", target.loudness, " LUFS");
    add ("true-peak-max", target.truePeakMax, " dBTP");
    if (settings.target.has_value() && target.matchesInput())
        parts.add ("match-loudness");
    if (settings.dualMono)
        parts.add ("dual-mono");
    add ("album gain", albumGainDb, " dB");
    // What the delivery is, so that a file another delivery wrote under this name is not taken for it.
    parts.add ("format " + nameOf (job.format));
    parts.add ("rate " + juce::String (static_cast<juce::int64> (rate)) + " Hz");
    if (! isLossy (job.format))
    {
        parts.add ("bits " + nameOf (settings.sampleFormat));
        parts.add ("dither " + nameOf (settings.dither));
    }
    else if (settings.vbrQuality.has_value())
        parts.add ("vbr " + juce::String (*settings.vbrQuality));
    else
        parts.add ("bitrate " + juce::String (settings.bitrate.value_or (job.format == FileFormat::mp3 ? defaultMp3Bitrate : defaultOpusBitrate)) + " kbps");
    if (settings.loudnessTags)
        parts.add ("loudness-tags");
    parts.add ("seed " + (settings.seed.has_value() ? juce::String (*settings.seed) : juce::String ("none")));

    // A name is bytes; the line is text, so bytes that are not UTF-8 are written escaped.
    const auto name = job.input == juce::File() ? juce::String ("the demo") : escapedText (pathOf (job.input).filename().native());
    parts.add ("from '" + name.replaceCharacters ("\r\n,", "   ") + "' audio " + inputHash);
    return parts.joinIntoString ("; ") + outputPart + pendingHash;
}

juce::Result completeProvenance (const juce::File& file, FileFormat format, const HistoryLine& line, const juce::String& inputHash, const juce::String& outputHash)
{
    // The line ends "audio <input's hash>; output <output's hash>", both still pending.
    const std::string text = line.text.toStdString();
    const std::string pending = pendingHash;
    const auto tail = pending + outputPart + pending;
    if (text.size() < tail.size() || text.compare (text.size() - tail.size(), tail.size(), tail) != 0)
        return juce::Result::fail ("the line saying what made it was not written to be completed");

    juce::FileInputStream in (file);
    const auto field = in.openedOk() ? historyFieldIn (in, format) : std::nullopt;
    if (! field.has_value())
        return juce::Result::fail ("the line saying what made it is not where it was written");

    // Only the line written there is completed, never other text that looks like it.
    const auto at = *field + static_cast<juce::int64> (line.intoField);
    std::string found (text.size(), '\0');
    if (! in.setPosition (at) || in.read (found.data(), static_cast<int> (found.size())) != static_cast<int> (found.size()) || found != text)
        return juce::Result::fail ("the line saying what made it is not where it was written");

    const auto outputAt = at + static_cast<juce::int64> (text.size() - pending.size());
    const auto inputAt = at + static_cast<juce::int64> (text.size() - tail.size());
    juce::FileOutputStream out (file);
    for (const auto& [place, hash] : { std::pair (inputAt, inputHash), std::pair (outputAt, outputHash) })
        if (! out.openedOk() || hash.getNumBytesAsUTF8() != pending.size() || ! out.setPosition (place) || ! out.write (hash.toRawUTF8(), pending.size()))
            return juce::Result::fail (out.getStatus().failed() ? out.getStatus().getErrorMessage().toLowerCase() : "its line could not be completed");
    out.flush();
    if (out.getStatus().failed())
        return juce::Result::fail (out.getStatus().getErrorMessage().toLowerCase());
    // An Ogg page is held to its checksum, which covers the comment.
    return format == FileFormat::opus ? resealOggPage (file, at) : juce::Result::ok();
}
} // namespace KorvanellRender
