#pragma once

#include "files/SoundFile.h"

#include <functional>
#include <optional>

namespace KorvanellRender
{
/** libsndfile's format (container and codec) for an MP3 or Opus file. */
int soundFileFormatOf (FileFormat format);

/** The format of a file libsndfile opened as MP3 or Opus, if it is one. */
std::optional<FileFormat> lossyFormatOf (int sfFormat);

/**
    Sets up the encoder of an MP3 or Opus file libsndfile has just opened for writing,
    before its first frame: the bit rate, constant for MP3 unless `encoding` asks for
    LAME's variable mode. The reason when libsndfile or the codec refuses it; empty when set.
*/
juce::String setUpEncoder (SNDFILE* handle, FileFormat format, int numChannels, const Encoding& encoding);

/**
    A stream for libsndfile to write an MP3 or Opus file through, which gives the file its
    tags (lossyFields): an ID3v2.4 tag in front of an MP3 stream (title, artist, album,
    ISRC and comment in their frames, any other field as TXXX), and Vorbis comments,
    NAME=value, in an Opus file's OpusTags packet, in place of libsndfile's. Given
    `padding`, that many zeros follow the frames or comments: room kept for tags known only
    once the file is written (replaceId3Frames, replaceOpusComments).
*/
std::unique_ptr<juce::OutputStream> withLossyTags (std::unique_ptr<juce::OutputStream> stream, FileFormat format, std::vector<std::pair<juce::String, juce::String>> fields, size_t padding = 0);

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

/** An ID3v2 frame as it is stored: its 4-character id, its 2 bytes of flags and its body. */
struct Id3Frame
{
    std::string id, flags, body;
};

/**
    Writes a finished MP3 file's ID3v2.4 frames again, in place: `change` is handed the
    frames the tag holds and gives those it is to hold, and zeros, ID3's padding, fill the
    rest of the tag, whose size stays; no other byte of the file changes. Fails, changing
    nothing, when the file has no such tag or the frames do not fit in it.
*/
juce::Result replaceId3Frames (const juce::File& file, const std::function<std::vector<Id3Frame> (std::vector<Id3Frame>)>& change);

/**
    Writes a finished Opus file's comments again, in place: `change` is handed the
    comments, NAME=value, of its OpusTags packet and gives those it is to hold. The packet
    keeps its length, zeros after the comments (which the format allows there), and its
    page is sealed anew; no other byte of the file changes. Fails, changing nothing, when
    the packet is not one page's or the comments do not fit in it.
*/
juce::Result replaceOpusComments (const juce::File& file, const std::function<std::vector<std::string> (std::vector<std::string>)>& change);

/** After bytes at `at` in an Opus file were changed in place: the Ogg page that holds them gets its checksum anew. */
juce::Result resealOggPage (const juce::File& file, juce::int64 at);
} // namespace KorvanellRender
