#pragma once

#include "AudioHash.h"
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

/** The calls libsndfile makes on a StreamIo. */
SF_VIRTUAL_IO& virtualIo();

/**
    Reads a WAV (RIFF, RF64 and BWF), AIFF or AIFC, or FLAC stream through libsndfile,
    which checks every header against the stream's length and reads only what is there.
    Integer samples come out as JUCE's readers give them, left-justified in 32 bits, so
    that the processor sees each scaled by a power of two; float samples as they are.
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

    Tags tags;       // read as the file opens
    Carried carried; // what an output of this format keeps

private:
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle sndfile;
    FileFormat format;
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
    /** Takes over an opened handle and its stream. */
    SoundFileWriter (std::unique_ptr<juce::OutputStream> stream, std::unique_ptr<StreamIo> io, SoundFileHandle handle, double sampleRate, int numChannels, int bits, bool isFloat);

    /** Finishes the file: its headers are written as the handle closes. */
    ~SoundFileWriter() override;

    /** Writes frames: left-justified ints, or floats for a float file. */
    bool write (const int** samplesToWrite, int numSamples) override;

    /** The hash of the audio written so far, as a reader of the file will read it. */
    juce::String audioHash() const { return hash.text(); }

private:
    AudioHash hash;
    std::unique_ptr<juce::OutputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle sndfile;
    std::vector<int> ints;
    std::vector<float> floats;

    JUCE_DECLARE_NON_COPYABLE (SoundFileWriter)
};
} // namespace KorvanellRender
