#pragma once

#include "AudioFiles.h"

#include <string>
#include <utility>
#include <vector>

namespace KorvanellRender
{
/**
    A file's tags, every value valid UTF-8, each under its name in the file's own terms:
    a WAV file's INFO ids and JUCE's names for its BWF fields, an AIFF file's chunk names
    (NAME, AUTH, ANNO, "(c) "), a FLAC file's Vorbis comment names in capitals.
*/
struct Tags
{
    FileFormat format = FileFormat::wav;
    std::vector<std::pair<juce::String, juce::String>> fields;
};

/** Text from untrusted bytes, up to the first zero: every sequence that is not UTF-8 becomes U+FFFD. */
juce::String textFromBytes (const char* data, size_t size);

/** Reads the tags of a WAV, AIFF or FLAC stream; none for a file of none of these. */
Tags readTags (juce::InputStream& stream);

/** Reads the tags of a file; none when it cannot be read. */
Tags readTags (const juce::File& file);

/**
    The tags an output of `format` carries from the input's: all of them, for the input's
    own format, else the fields every format has (title, artist, album, ISRC, comment),
    renamed in the output's terms where it has a place for them; and `provenance`, the
    line that says what made the output, added to the file's history (a WAV file's BWF
    coding history, an AIFF annotation, a FLAC CODING_HISTORY comment).
*/
Tags tagsFor (FileFormat format, const Tags& input, const juce::String& provenance);

/** JUCE's metadata for a WAV writer that writes the tags. */
juce::StringPairArray wavMetadata (const Tags& tags);

/** The Vorbis comments, NAME=value, for a FLAC file's tags. */
std::vector<std::string> flacComments (const Tags& tags);

/** Adds the tags to a finished AIFF file as chunks after its sound, which JUCE's writer leaves without them. */
juce::Result addAiffTags (const juce::File& file, const Tags& tags);

/** Whether one of the file's history lines is `provenance`. */
bool hasProvenance (const Tags& tags, const juce::String& provenance);
} // namespace KorvanellRender
