#include "files/LoudnessTags.h"

#include "files/FlacMetadata.h"

#include <algorithm>
#include <cstdio>

namespace KorvanellRender
{
namespace
{
/** A tag's name and the widest value it is given: a gain to two decimals from -100 dB, a peak's factor to six from 0 to 10000. */
struct TagName
{
    const char* name;
    size_t widest;
};

constexpr TagName trackGain { "REPLAYGAIN_TRACK_GAIN", sizeof ("-100.00 dB") - 1 };
constexpr TagName trackPeak { "REPLAYGAIN_TRACK_PEAK", sizeof ("10000.000000") - 1 };
constexpr TagName albumGain { "REPLAYGAIN_ALBUM_GAIN", trackGain.widest };
constexpr TagName albumPeak { "REPLAYGAIN_ALBUM_PEAK", trackPeak.widest };
constexpr TagName written[] = { trackGain, trackPeak, albumGain, albumPeak };

/** Whether a Vorbis comment, NAME=value, is a loudness tag, whatever the case of its name. */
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

/** The Vorbis comments for the tags, NAME=value, in the order loudgain writes them. */
std::vector<std::string> commentsFor (const LoudnessTags& tags)
{
    std::vector<std::string> comments;
    const auto add = [&comments] (const TagName& tag, const char* format, const std::optional<double>& value)
    {
        if (value.has_value())
            comments.push_back (tag.name + ("=" + printed (format, *value)));
    };
    add (trackGain, "%.2f dB", tags.trackGainDb);
    add (trackPeak, "%.6f", tags.trackPeak);
    add (albumGain, "%.2f dB", tags.albumGainDb);
    add (albumPeak, "%.6f", tags.albumPeak);
    return comments;
}
} // namespace

bool holdsLoudnessTags (FileFormat format)
{
    return format == FileFormat::flac;
}

size_t loudnessTagRoom (FileFormat format)
{
    // Each Vorbis comment after its 4-byte length.
    size_t room = 0;
    for (const auto& tag : written)
        room += 4 + std::strlen (tag.name) + 1 + tag.widest;
    return holdsLoudnessTags (format) ? room : 0;
}

juce::Result writeLoudnessTags (const juce::File& file, FileFormat format, const LoudnessTags& tags)
{
    if (! holdsLoudnessTags (format))
        return juce::Result::fail (nameOf (format) + " has no place for loudness tags");

    return replaceVorbisComments (file, [&tags] (std::vector<std::string> comments)
                                  {
                                      // The file's own line stays last, where its history is read from.
                                      comments.erase (std::remove_if (comments.begin(), comments.end(), [] (const std::string& comment)
                                                                      {
                                                                          return isLoudnessTag (juce::String::fromUTF8 (comment.data(), static_cast<int> (comment.size())).upToFirstOccurrenceOf ("=", false, false));
                                                                      }),
                                                      comments.end());
                                      const auto added = commentsFor (tags);
                                      comments.insert (comments.empty() ? comments.end() : std::prev (comments.end()), added.begin(), added.end());
                                      return comments;
                                  });
}
} // namespace KorvanellRender
