#pragma once

#include "files/AudioFiles.h"

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

namespace KorvanellRender
{
class SoundFileReader;
struct FlacMetadata;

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

/** The length of the UTF-8 sequence at `at` (1 to 4), or 0 when the bytes there are not UTF-8. */
size_t utf8SequenceAt (const char* data, size_t size, size_t at);

/** Reads an opened file's tags, and what an output of its format carries, into the reader; a FLAC file's from its metadata. */
void readTags (SoundFileReader& reader, const FlacMetadata& flac);

/**
    Sets the tags, and what `carried` holds, on a file libsndfile is about to write; a FLAC
    file's comments go in as its stream is written. What its header would hold past the
    bounds libsndfile writes correctly (Tags.cpp) is left out and named in `leftOut`; the
    render's own history line, the last under its name, is never. False when libsndfile
    refuses them.
*/
bool writeTags (SNDFILE* handle, const Tags& tags, const Carried* carried, juce::StringArray& leftOut);

/** The one warning for what writeTags and flacComments left out of an output; empty when they left out nothing. */
juce::String notCarriedWarning (FileFormat format, const juce::StringArray& leftOut);

/** The value of a field every format has, named as a FLAC file names it (TITLE, ARTIST, ALBUM, ISRC, COMMENT), from tags of any format; empty when they have none. */
juce::String commonTag (const Tags& tags, const char* flacName);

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

/**
    Moves what counts in sample frames to another rate, each place rounded to the nearest
    frame there: a BWF time reference, cue points, an instrument's loops.
*/
void changeRate (Tags& tags, Carried& carried, double fromRate, double toRate);

/** The Vorbis comments, NAME=value, for a FLAC file's tags, within 1 MiB in all: what does not fit is named in `leftOut`, the render's own history line never. */
std::vector<std::string> flacComments (const Tags& tags, juce::StringArray& leftOut);

/**
    The fields of an MP3 or Opus file's tags, NAME and value, within 60 KiB in all (an
    Opus file's fill one Ogg page): what does not fit is named in `leftOut`, the render's
    own history line never.
*/
std::vector<std::pair<juce::String, juce::String>> lossyFields (const Tags& tags, juce::StringArray& leftOut);

/** A line of a file's history and where it is written: this many bytes into its field, which the file's structure leads to. */
struct HistoryLine
{
    juce::String text;
    size_t intoField = 0;
};

/**
    The newest line of the history these tags give a file, as it is written: in a WAV
    file, the last line of the coding history in its bext chunk (followed only by
    libsndfile's own); in an AIFF file, its last ANNO chunk; in a FLAC file, its last
    Vorbis comment, after the name. Empty when the tags give no history.
*/
HistoryLine newestHistoryLine (const Tags& tags);

/** Where a format keeps the lines saying what made the file: a WAV file's BWF coding history, an AIFF annotation, a FLAC CODING_HISTORY comment. */
juce::String historyName (FileFormat format);
} // namespace KorvanellRender
