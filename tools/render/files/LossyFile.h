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
    before its first frame: the bit rate (constant for MP3 unless `encoding` asks for
    LAME's variable mode), and the tags libsndfile carries there (ID3v2 frames, Vorbis
    comments). Given `tagRoom`, a genre of that many spaces keeps room among the tags for
    tags known only once the file is written (replaceId3Frames, replaceOpusComments). The
    reason when libsndfile or the codec refuses them; empty when set.
*/
juce::String setUpEncoder (SNDFILE* handle, FileFormat format, int numChannels, const Encoding& encoding, const Tags& tags, size_t tagRoom = 0);

/** Whether a tag's value is the room setUpEncoder kept: spaces alone. */
bool isTagRoom (const juce::String& value);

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

/** An ID3v2 frame as it is stored: its 4-character id, its 2 bytes of flags and its body. */
struct Id3Frame
{
    std::string id, flags, body;
};

/**
    Writes a finished MP3 file's ID3v2.3 frames again, in place: `change` is handed the
    frames the tag holds and gives those it is to hold, and zeros, ID3's padding, fill the
    rest of the tag, whose size stays; no other byte of the file changes. Fails, changing
    nothing, when the file has no such tag or the frames do not fit in it.
*/
juce::Result replaceId3Frames (const juce::File& file, const std::function<std::vector<Id3Frame> (std::vector<Id3Frame>)>& change);

/**
    Gives a finished MP3 file's ID3v1 tag no genre again, as a file LAME wrote without the
    room setUpEncoder keeps has it: LAME files that room, a genre it does not know, under
    "Other". Nothing changes in a file without an ID3v1 tag of that genre.
*/
juce::Result clearId3v1Genre (const juce::File& file);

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
