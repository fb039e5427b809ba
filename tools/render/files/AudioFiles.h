#pragma once

#include "job/Formats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <optional>

namespace KorvanellRender
{
struct Tags;
struct Carried;

/** How a lossy delivery is encoded: a bit rate, or for MP3 a variable one of LAME's quality; the format's default when neither. */
struct Encoding
{
    std::optional<int> bitrate;    // kbit/s
    std::optional<int> vbrQuality; // 0 (best) to 9
};

/**
    Why a WAV or AIFF file's chunks, stepped over by their sizes as readers other than
    libsndfile step over them (sox, ffmpeg), do not come to its sound; empty when they
    do. libsndfile finds its way past a chunk whose body it cut short itself; they do not.
*/
juce::String whyChunksMissTheSound (juce::InputStream& stream, bool aiff);

/** Makes a new stream over an input's bytes, from their start: a file's, or a test's memory. */
using StreamOpener = std::function<std::unique_ptr<juce::InputStream>()>;

/**
    Opens WAV (RIFF, RF64, BWF), AIFF (and AIFC) or FLAC audio through libsndfile, told
    apart by its contents so that a misnamed file still reads; `name` is how messages name
    it. A sample format the renderer cannot read fails, by name, before any sample is
    read. A WAV or AIFF header that claims more frames than the bytes hold is read to their
    end, with a warning added; a file that comes short of what it held as it opened, cut
    or unreadable while it is read, fails (checkRead). A FLAC stream is checked as it is
    read (finishReading says what that found), to its header's count, with frames past
    the count decoded for its signature alone; one whose header gives no count, or a
    count no stream of its length could hold, is read once first to count its frames,
    which `stop` can cut short. The reader carries the file's tags. `checkApart`, when given, has its say
    before libsndfile first reads the stream here.
*/
juce::Result openAudio (const juce::String& name,
                        const StreamOpener& open,
                        std::unique_ptr<juce::AudioFormatReader>& reader,
                        juce::StringArray& warnings,
                        const std::atomic<bool>* stop,
                        const std::function<juce::Result()>& checkApart = {});

/**
    After a reader of openAudio's has been read from the first frame to the last: fails
    when its FLAC stream is damaged or unlike its MD5 signature, and warns when it held
    fewer frames than its header claimed. Any other reader passes.
*/
juce::Result finishReading (juce::AudioFormatReader* reader, juce::StringArray& warnings);

/** Fails once a read of a reader of openAudio's has come short of what its file held as it opened (cut, or unreadable, while it was read); any other reader passes. */
juce::Result checkRead (juce::AudioFormatReader* reader);

/**
    Opens an audio file as openAudio does, naming it by its path: the file opened once
    (InputFile), its header read apart first (setHeaderReader) from the same open file.
*/
juce::Result openAudioFile (const juce::File& file,
                            std::unique_ptr<juce::AudioFormatReader>& reader,
                            juce::StringArray& warnings,
                            const std::atomic<bool>* stop = nullptr);

/** Why a file of the format cannot hold numFrames of these channels (AIFF stops at 4 GiB); empty when it can. */
juce::String whyCannotWrite (FileFormat format, SampleFormat sampleFormat, int numChannels, juce::int64 numFrames);

/**
    A writer of the format for the stream, which it takes over, with the tags, and what
    `carried` holds where it comes from a file of the same format, as far as the bounds
    on metadata go (writeTags); the writer's notCarried() names what they left out. numFrames, what the
    render will write, makes a WAV file RF64 past 4 GiB. An MP3 or Opus writer is handed
    floats, whatever the sample format, for its encoder, set up by `encoding`; where that
    fails, `whyNot` says why. Null if libsndfile refuses the rate, channels or sample format.
    A FLAC, MP3 or Opus file keeps `tagRoom` bytes free among its tags, for tags known only
    once it is written.
*/
std::unique_ptr<juce::AudioFormatWriter> createWriter (std::unique_ptr<juce::OutputStream> stream,
                                                       FileFormat format,
                                                       SampleFormat sampleFormat,
                                                       double sampleRate,
                                                       int numChannels,
                                                       juce::int64 numFrames,
                                                       const Tags& tags,
                                                       const Carried* carried,
                                                       const Encoding& encoding = {},
                                                       juce::String* whyNot = nullptr,
                                                       size_t tagRoom = 0);
} // namespace KorvanellRender
