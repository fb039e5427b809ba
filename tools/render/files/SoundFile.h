#pragma once

#include "AudioHash.h"
#include "FlacMetadata.h"
#include "Tags.h"

#include <sndfile.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KorvanellRender
{
/** A chunk libsndfile does not model (iXML, axml), carried as its bytes. */
struct RawChunk
{
    std::string id;
    std::vector<char> body;
};

/** What a file holds besides its samples and tags that an output of its own format keeps: cue points, loops and chunks. */
struct Carried
{
    FileFormat format = FileFormat::wav;
    std::optional<SF_CUES> cues;
    std::optional<SF_INSTRUMENT> instrument;
    std::vector<RawChunk> chunks;
};

/** libsndfile's handle, closed with it. */
using SoundFileHandle = std::unique_ptr<SNDFILE, int (*) (SNDFILE*)>;

/** libsndfile's calls on one of JUCE's streams; `length` is an output's, which a stream does not know. */
struct StreamIo
{
    juce::InputStream* input = nullptr;
    juce::OutputStream* output = nullptr;
    sf_count_t length = 0;
};

/**
    Opens a stream through libsndfile, or says why it would not. libsndfile keeps the
    reason an open failed in one place for the whole process, so opens take turns.
*/
SoundFileHandle openSoundFile (StreamIo& io, int mode, SF_INFO& info, juce::String& whyNot);

/** What libsndfile noted as it read the header and the frames; it quotes the file's own bytes, read here as untrusted. */
juce::String logOf (SNDFILE* handle);

/** The warning for a file whose header claims other than the frames it holds. */
juce::String framesWarning (const juce::String& name, juce::int64 claimed, juce::int64 held);

/**
    Reads a WAV (RIFF, RF64 and BWF), AIFF or AIFC, or FLAC stream through libsndfile,
    which checks every header against the stream's length and reads only what is there.
    Integer samples come out as JUCE's readers give them, left-justified in 32 bits, so
    that the processor sees each scaled by a power of two; float samples as they are.

    A FLAC stream's length is only a claim of its header, and its MD5 signature can be
    checked only against all of its audio. So a FLAC reader checks as it is read: where
    the stream ends before its claim, its length becomes what it held, and a read from
    the first frame to the last is held to the signature by finishReading().
*/
class SoundFileReader final : public juce::AudioFormatReader
{
public:
    /** Takes over an opened handle and its stream. */
    SoundFileReader (std::unique_ptr<juce::InputStream> stream, std::unique_ptr<StreamIo> io, SoundFileHandle handle, const SF_INFO& info, FileFormat format);

    /** Reads frames from `startSampleInFile`; those past the end, or that the stream no longer holds, come as silence. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override;

    /** The open handle, for metadata. */
    SNDFILE* handle() const { return sndfile.get(); }

    /** The file format, told by its contents. */
    FileFormat fileFormat() const { return format; }

    /** Has a FLAC stream held to its header's frame count and MD5 signature as it is read; `name` is how messages name the file. */
    void checkFlac (const juce::String& name, const FlacMetadata& metadata);

    /**
        After a read from the first frame to the last: fails when a FLAC frame would not
        decode or the audio is not what its MD5 signature was made from, and adds a
        warning when the stream held fewer frames than its header claimed.
    */
    juce::Result finishReading (juce::StringArray& warnings);

    Tags tags;       // read as the file opens
    Carried carried; // what an output of this format keeps

private:
    /** What a FLAC stream's header promised, and its audio as read so far. */
    struct FlacCheck
    {
        juce::String name;
        juce::int64 claimed;
        std::array<juce::uint8, 16> md5;
        int bitsPerSample;
        FlacSignature signature;
        juce::int64 signedTo = 0; // frames in the signature, read in order from the first; -1 once a read skipped some
        bool ended = false;       // a read came short of the claim: the stream ends there
    };

    void addToCheck (juce::int64 start, sf_count_t numFrames, bool cameShort);

    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle sndfile;
    FileFormat format;
    std::optional<FlacCheck> flac;
    juce::int64 position = 0;
    std::vector<int> ints;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (SoundFileReader)
};

/**
    Writes a WAV, AIFF or FLAC file through libsndfile from JUCE's writer calls: left-
    justified integer words for an integer file, floats for a float one. A WAV file
    becomes RF64 by itself should it outgrow 4 GiB.
*/
class SoundFileWriter final : public juce::AudioFormatWriter
{
public:
    /** Takes over an opened handle and its stream; `notCarried` is the warning for the metadata its tags left out, if any. */
    SoundFileWriter (std::unique_ptr<juce::OutputStream> stream, std::unique_ptr<StreamIo> io, SoundFileHandle handle, double sampleRate, int numChannels, int bits, bool isFloat, juce::String notCarried);

    /** Finishes the file: its headers are written as the handle closes. */
    ~SoundFileWriter() override;

    /** Writes frames: left-justified ints, or floats for a float file. */
    bool write (const int** samplesToWrite, int numSamples) override;

    /** The hash of the audio written so far, as a reader of the file will read it. */
    juce::String audioHash() const { return hash.text(); }

    /** The warning for the input's metadata this file does not carry (notCarriedWarning); empty when it carries all of it. */
    const juce::String& notCarried() const { return leftOut; }

    HistoryLine historyLine; // the newest line of the history its tags gave it, and where it went

private:
    AudioHash hash;
    juce::String leftOut;
    std::unique_ptr<juce::OutputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle sndfile;
    std::vector<int> ints;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (SoundFileWriter)
};
} // namespace KorvanellRender
