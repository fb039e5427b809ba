#pragma once

#include "files/SoundFile.h"

#include <optional>

namespace KorvanellRender
{
/** libsndfile's format (container and codec) for an MP3 or Opus file. */
int soundFileFormatOf (FileFormat format);

/** The format of a file libsndfile opened as MP3 or Opus, if it is one. */
std::optional<FileFormat> lossyFormatOf (int sfFormat);

/**
    Sets up the encoder of an MP3 or Opus file libsndfile has just opened for writing,
    before its first frame: the bit rate (constant for MP3 unless `encoding` asks for
    LAME's variable mode), and the tags libsndfile carries there (ID3v2 frames, Vorbis
    comments). The reason when libsndfile or the codec refuses them; empty when set.
*/
juce::String setUpEncoder (SNDFILE* handle, FileFormat format, int numChannels, const Encoding& encoding, const Tags& tags);

/** The name libsndfile gives a tag in an MP3 or Opus file: the fields of tagsFor's terms it can write. */
std::optional<int> lossyStringOf (const juce::String& name);

/**
    Opens an MP3 or Opus file the renderer wrote, to be decoded through libsndfile (LAME's
    delay and padding, Opus's pre-skip taken off) as floats: for the reading back of a
    delivery, never as an input to a master. Its tags are read as the file opens.
*/
juce::Result openLossyFile (const juce::File& file, FileFormat format, std::unique_ptr<SoundFileReader>& reader);

/**
    Where the comment holding the line saying what made a file starts: in an MP3 file,
    the text of its ID3v2 COMM frame; in an Opus file, the value of its last COMMENT in
    the OpusTags packet. Walked to through the file's structure; none when it has none.
*/
std::optional<juce::int64> lossyCommentIn (juce::InputStream& in, FileFormat format);

/** After bytes at `at` in an Opus file were changed in place: the Ogg page that holds them gets its checksum anew. */
juce::Result resealOggPage (const juce::File& file, juce::int64 at);
} // namespace KorvanellRender
