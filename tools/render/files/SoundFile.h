#pragma once

#include "files/AudioHash.h"
#include "files/FlacMetadata.h"
#include "files/Tags.h"

#include <sndfile.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
    bool readFailed = false; // an input's read came short of its end: the system could not read it
};

/**
    Opens a stream through libsndfile, or says why it would not, and gives `log` what
    libsndfile noted of the header on its way to that reason. libsndfile keeps both in
    one place for the whole process, so opens take turns.
*/
SoundFileHandle openSoundFile (StreamIo& io, int mode, SF_INFO& info, juce::String& whyNot, juce::String* log = nullptr);

/** What libsndfile noted as it read the header and the frames (no handle: of the open that failed last); it quotes the file's own bytes, read here as untrusted. */
juce::String logOf (SNDFILE* handle);

/** The warning for a file whose header claims other than the frames it holds. */
juce::String framesWarning (const juce::String& name, juce::int64 claimed, juce::int64 held);

/**
    Reads a WAV (RIFF, RF64 and BWF), AIFF or AIFC, or FLAC stream through libsndfile,
    which checks every header against the stream's length and reads only what is there.
    Integer samples come out as JUCE's readers give them, left-justified in 32 bits, so
    that the processor sees each scaled by a power of two; float samples as they are.

    A read that comes short of the frames the file held as it opened (the file was cut,
    or could not be read, while it was read) is a failure, which checkRead() and
    finishReading() report: the frames it did not give are never taken for silence.

    A FLAC stream's length is only a claim of its header, and its MD5 signature can be
    checked only against all of its audio. So a FLAC reader checks as it is read: where
    the stream, whole, ends before its claim, its length becomes what it held; a read from
    the first frame to the last is held to the signature by finishReading(), which first
    decodes what the stream holds past its claim, as `flac -t` does.
*/
class SoundFileReader final : public juce::AudioFormatReader
{
public:
    /** Takes over an opened handle and its stream; `name` is how messages name the file. */
    SoundFileReader (const juce::String& name, std::unique_ptr<juce::InputStream> stream, std::unique_ptr<StreamIo> io, SoundFileHandle handle, const SF_INFO& info, FileFormat format);

    /** Reads frames from `startSampleInFile`; those past the end come as silence, and so do those a read failed to give, which checkRead() reports. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override;

    /** The open handle, for metadata. */
    SNDFILE* handle() const { return sndfile.get(); }

    /** The file format, told by its contents. */
    FileFormat fileFormat() const { return format; }

    /** Has a FLAC stream held to its header's frame count and MD5 signature as it is read; `stop` cuts short the decoding of frames past the count. */
    void checkFlac (const FlacMetadata& metadata, const std::atomic<bool>* stop);

    /** Fails, naming how far it came, once a read has come short of what the file held as it opened. */
    juce::Result checkRead() const;

    /**
        After a read from the first frame to the last: fails as checkRead() does, or when a
        FLAC frame would not decode or the stream (all of it, past its header's count too)
        is not what its MD5 signature was made from, and adds a warning when the stream
        held fewer or more frames than its header claimed. Fails too when a stop ended
        the decoding of frames past the count, before there was a verdict.
    */
    juce::Result finishReading (juce::StringArray& warnings);

    Tags tags;       // read as the file opens
    Carried carried; // what an output of this format keeps

private:
    /** What a FLAC stream's header promised, and its audio as read so far. */
    struct FlacCheck
    {
        juce::int64 claimed;
        std::array<juce::uint8, 16> md5;
        int bitsPerSample;
        FlacSignature signature;
        juce::int64 signedTo = 0; // frames in the signature, read in order from the first; -1 once a read skipped some
        bool ended = false;       // a read came short of the claim: the stream ends there
    };

    void addToCheck (juce::int64 start, sf_count_t numFrames, bool cameShort);
    bool wasCut() const;
    std::optional<juce::int64> readPastClaim();

    juce::String name;
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle sndfile;
    FileFormat format;
    std::optional<FlacCheck> flac;
    const std::atomic<bool>* stopFlac = nullptr;
    juce::int64 position = 0;
    juce::int64 bytesAtOpen = 0;
    std::optional<std::pair<juce::int64, juce::int64>> cut; // the frames a short read came to, of those planned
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

    /** The frames written so far, as a reader of the file will count them. */
    juce::int64 numFramesWritten() const { return framesWritten; }

    /** The warning for the input's metadata this file does not carry (notCarriedWarning); empty when it carries all of it. */
    const juce::String& notCarried() const { return leftOut; }

    HistoryLine historyLine; // the newest line of the history its tags gave it, and where it went

private:
    AudioHash hash;
    juce::int64 framesWritten = 0;
    juce::String leftOut;
    std::unique_ptr<juce::OutputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle sndfile;
    std::vector<int> ints;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (SoundFileWriter)
};
} // namespace KorvanellRender
