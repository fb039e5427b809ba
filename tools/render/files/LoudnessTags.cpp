#include "files/LoudnessTags.h"

#include "files/FlacMetadata.h"
#include "files/LossyFile.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace KorvanellRender
{
namespace
{
/** A tag's name and the widest value it is given: a gain to two decimals from -100 dB, a peak's factor to six from 0 to 10000, a Q7.8 gain. */
struct TagName
{
    const char* name;
    size_t widest;
};

constexpr TagName trackGain { "REPLAYGAIN_TRACK_GAIN", sizeof ("-100.00 dB") - 1 };
constexpr TagName trackPeak { "REPLAYGAIN_TRACK_PEAK", sizeof ("10000.000000") - 1 };
constexpr TagName albumGain { "REPLAYGAIN_ALBUM_GAIN", trackGain.widest };
constexpr TagName albumPeak { "REPLAYGAIN_ALBUM_PEAK", trackPeak.widest };
constexpr TagName replayGainTags[] = { trackGain, trackPeak, albumGain, albumPeak };
constexpr TagName r128TrackGain { "R128_TRACK_GAIN", sizeof ("-32768") - 1 };
constexpr TagName r128AlbumGain { "R128_ALBUM_GAIN", r128TrackGain.widest };
constexpr TagName r128Tags[] = { r128TrackGain, r128AlbumGain };

// What each tag costs beside its name and value: a Vorbis comment's length and "=", an
// ID3v2 TXXX frame's header, text encoding and the zero after its description.
constexpr size_t vorbisCommentCost = 4 + 1, txxxFrameCost = 10 + 1 + 1;

/** Whether a tag is a loudness tag, by its name, whatever its case. */
bool isLoudnessTag (const juce::String& name)
{
    return name.startsWithIgnoreCase ("REPLAYGAIN_") || name.startsWithIgnoreCase ("R128_");
}

/** A number as loudgain prints it, with printf's format. */
std::string printed (const char* format, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

/** The tags a file of the format takes, each name with its value, in the order loudgain writes them: ReplayGain's, or in Opus R128's. */
std::vector<std::pair<std::string, std::string>> valuesFor (FileFormat format, const LoudnessTags& tags)
{
    std::vector<std::pair<std::string, std::string>> values;
    const auto add = [&values] (const TagName& tag, const char* printFormat, const auto& value)
    {
        if (value.has_value())
            values.emplace_back (tag.name, printed (printFormat, static_cast<double> (*value)));
    };
    if (format == FileFormat::opus)
    {
        add (r128TrackGain, "%.0f", tags.trackR128);
        add (r128AlbumGain, "%.0f", tags.albumR128);
        return values;
    }
    add (trackGain, "%.2f dB", tags.trackGainDb);
    add (trackPeak, "%.6f", tags.trackPeak);
    add (albumGain, "%.2f dB", tags.albumGainDb);
    add (albumPeak, "%.6f", tags.albumPeak);
    return values;
}

/** Text from bytes as a tag holds them. */
juce::String textOf (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

/** Whether a Vorbis comment, NAME=value, is a loudness tag. */
bool isLoudnessComment (const std::string& comment)
{
    return isLoudnessTag (textOf (comment).upToFirstOccurrenceOf ("=", false, false));
}

/** Whether an ID3v2 frame is a loudness tag: a TXXX frame, by its description after its text encoding. */
bool isLoudnessFrame (const Id3Frame& frame)
{
    return frame.id == "TXXX" && isLoudnessTag (textOf (frame.body.substr (std::min<size_t> (1, frame.body.size()))));
}

/** The Vorbis comments with the loudness tags taken out and these put in, before the last, the line saying what made the file, where given. */
std::vector<std::string> withTags (std::vector<std::string> comments, const std::vector<std::pair<std::string, std::string>>& values, bool beforeLast)
{
    comments.erase (std::remove_if (comments.begin(), comments.end(), isLoudnessComment), comments.end());
    const auto at = beforeLast && ! comments.empty() ? std::prev (comments.end()) : comments.end();
    std::vector<std::string> added;
    for (const auto& [name, value] : values)
        added.push_back (name + "=" + value);
    comments.insert (at, added.begin(), added.end());
    return comments;
}

/** The ID3v2 frames with the loudness tags taken out, and these added as TXXX frames, as loudgain writes them, in UTF-8 as the file's others are. */
std::vector<Id3Frame> withTags (std::vector<Id3Frame> frames, const std::vector<std::pair<std::string, std::string>>& values)
{
    frames.erase (std::remove_if (frames.begin(), frames.end(), isLoudnessFrame), frames.end());
    for (const auto& [name, value] : values)
        frames.push_back ({ "TXXX", std::string (2, '\0'), "\x03" + name + std::string (1, '\0') + value });
    return frames;
}

/** The bytes the tags take at most, each beside what it costs in the file. */
template <size_t numTags>
size_t widestOf (const TagName (&tags)[numTags], size_t cost)
{
    return std::accumulate (std::begin (tags), std::end (tags), size_t { 0 }, [cost] (size_t sum, const TagName& tag)
                            {
                                return sum + cost + std::strlen (tag.name) + tag.widest;
                            });
}
} // namespace

bool holdsLoudnessTags (FileFormat format)
{
    return format == FileFormat::flac || format == FileFormat::mp3 || format == FileFormat::opus;
}

size_t loudnessTagRoom (FileFormat format)
{
    switch (format)
    {
        case FileFormat::flac:
            return widestOf (replayGainTags, vorbisCommentCost);
        case FileFormat::mp3:
            return widestOf (replayGainTags, txxxFrameCost);
        case FileFormat::opus:
            return widestOf (r128Tags, vorbisCommentCost);
        default:
            return 0;
    }
}

juce::Result writeLoudnessTags (const juce::File& file, FileFormat format, const LoudnessTags& tags)
{
    const auto values = valuesFor (format, tags);
    switch (format)
    {
        case FileFormat::flac:
            // The file's own line stays last, where its history is read from.
            return replaceVorbisComments (file, [&values] (std::vector<std::string> comments)
                                          {
                                              return withTags (std::move (comments), values, true);
                                          });
        case FileFormat::mp3:
            return replaceId3Frames (file, [&values] (std::vector<Id3Frame> frames)
                                     {
                                         return withTags (std::move (frames), values);
                                     });
        case FileFormat::opus:
            return replaceOpusComments (file, [&values] (std::vector<std::string> comments)
                                        {
                                            return withTags (std::move (comments), values, false);
                                        });
        default:
            return juce::Result::fail (nameOf (format) + " has no place for loudness tags");
    }
}
} // namespace KorvanellRender
