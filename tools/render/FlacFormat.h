#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <string>
#include <vector>

namespace KorvanellRender
{
/** JUCE's FLAC format, which the renderer alone builds: the plug-in's code leaves it out. */
std::unique_ptr<juce::AudioFormat> makeFlacFormat();

/** What a FLAC stream's header claims and what its frames hold, found by decoding it all. */
struct FlacFrames
{
    juce::int64 claimed = 0; // STREAMINFO's frame count; 0: not known
    juce::int64 decoded = 0; // frames in the frames that decode
    bool damaged = false;    // a frame that would not decode, with frames after it; a stream cut inside its last frame is not
    bool stopped = false;    // `stop` was set before the end
    bool altered = false;    // it decoded whole, to its claimed length, but not to the audio its MD5 signature was made from
};

/** The Vorbis comments of a FLAC stream, each NAME=value as its bytes stand. */
std::vector<std::string> readVorbisComments (juce::InputStream& stream);

/**
    A stream for JUCE's FLAC writer that adds Vorbis comments, each NAME=value in UTF-8,
    to the comment block libFLAC's encoder writes at the stream's start (JUCE's writer
    gives it none), so that the file is written once, with its tags, in the space it needs.
*/
std::unique_ptr<juce::OutputStream> withVorbisComments (std::unique_ptr<juce::OutputStream> stream, std::vector<std::string> comments);

/** Decodes a FLAC stream from its start to count what it really holds; checks `stop` after every frame. */
FlacFrames countFlacFrames (juce::InputStream& stream, const std::atomic<bool>* stop);
} // namespace KorvanellRender
