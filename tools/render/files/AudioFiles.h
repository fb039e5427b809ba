#pragma once

#include "RateConverter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <optional>

namespace KorvanellRender
{
struct Tags;
struct Carried;

/** The file formats the renderer writes. */
enum class FileFormat
{
    wav,
    aiff,
    flac
};

/** How the samples are stored in the output. */
enum class SampleFormat
{
    int16,
    int24,
    float32
};

/** How samples are rounded to an integer output word. */
enum class Dither
{
    tpdf,   // one LSB of triangular noise at each side, then to the nearest step
    shaped, // the same, after the past rounding errors, filtered (NoiseShaper), are taken away
    none    // to the nearest step
};

/**
    The rates a file is rendered at: from 8 kHz, the lowest audio is kept at, where
    BS.1770's weighting (a shelf from 1.5 kHz) still fits below the top of the band, to
    768 kHz, the fastest converters', at which the processor, running at 32 times the
    rate, already runs at 24.6 MHz. libebur128 alone would take 16 Hz to 2.8 MHz.
*/
inline constexpr double minimumSampleRate = 8000.0;
inline constexpr double maximumSampleRate = 768000.0;

/**
    Why a WAV or AIFF file's chunks, stepped over by their sizes as readers other than
    libsndfile step over them (sox, ffmpeg), do not come to its sound; empty when they
    do. libsndfile finds its way past a chunk whose body it cut short itself; they do not.
*/
juce::String whyChunksMissTheSound (juce::InputStream& stream, bool aiff);

/** A file's path in quotes, as every message names it. */
juce::String quoted (const juce::File& file);

/** The format a file name's extension names (.wav, .aif, .aiff or .flac, in any case), if any. */
std::optional<FileFormat> formatOfFile (const juce::File& file);

/** The format a --format value names (wav, aiff or flac), if any. */
std::optional<FileFormat> formatNamed (const juce::String& name);

/** The extension, with its dot, that the renderer gives a file of this format. */
juce::String extensionOf (FileFormat format);

/** The format's name as users know it: WAV, AIFF or FLAC. */
juce::String nameOf (FileFormat format);

/** The sample format a --bits value names (16, 24 or 32f), if any. */
std::optional<SampleFormat> sampleFormatNamed (const juce::String& bits);

/** The --bits value that names the sample format. */
juce::String nameOf (SampleFormat sampleFormat);

/** The sample rates a file is delivered at by --rate: those the rate converter takes, from any other of them. */
inline constexpr const auto& deliveryRates = convertibleRates;

/** The rate a --rate value names, one of deliveryRates in hertz, if any. */
std::optional<int> deliveryRateNamed (const juce::String& hertz);

/** The dither a --dither value names (tpdf, shaped or none), if any. */
std::optional<Dither> ditherNamed (const juce::String& name);

/** The --dither value that names the dither. */
juce::String nameOf (Dither dither);

/** Why a file at this rate cannot have the dither (shaped dither has filters for 44.1 and 48 kHz alone); empty when it can. */
juce::String whyCannotDither (Dither dither, double sampleRate);

/** Why Korvanell cannot render a file of this many channels (it takes mono or stereo); empty when it can. */
juce::String whyCannotTake (int numChannels);

/** Why the file format cannot hold the sample format, or an empty text when it can. */
juce::String whyCannotHold (FileFormat format, SampleFormat sampleFormat);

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
    render will write, makes a WAV file RF64 past 4 GiB. Null if libsndfile refuses the
    rate, channels or sample format.
*/
std::unique_ptr<juce::AudioFormatWriter> createWriter (std::unique_ptr<juce::OutputStream> stream,
                                                       FileFormat format,
                                                       SampleFormat sampleFormat,
                                                       double sampleRate,
                                                       int numChannels,
                                                       juce::int64 numFrames,
                                                       const Tags& tags,
                                                       const Carried* carried);
} // namespace KorvanellRender
