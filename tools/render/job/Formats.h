#pragma once

#include "rate/RateConverter.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace KorvanellRender
{
/** The file formats the renderer writes. */
enum class FileFormat
{
    wav,
    aiff,
    flac,
    mp3, // MPEG-1 Layer III through LAME
    opus // Opus in Ogg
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

/** The format a file name's extension names (.wav, .aif, .aiff, .flac, .mp3 or .opus, in any case), if any. */
std::optional<FileFormat> formatOfFile (const juce::File& file);

/** The format a --format value names (wav, aiff, flac, mp3 or opus), if any. */
std::optional<FileFormat> formatNamed (const juce::String& name);

/** The extension, with its dot, that the renderer gives a file of this format. */
juce::String extensionOf (FileFormat format);

/** The format's name as users know it: WAV, AIFF, FLAC, MP3 or Opus. */
juce::String nameOf (FileFormat format);

/** True for a format whose codec keeps not the samples but how they sound: MP3 and Opus. */
bool isLossy (FileFormat format);

/** The only rate Opus is delivered at: a delivery of another rate is converted to it. */
inline constexpr int opusRate = 48000;

/** The bit rates, in kbit/s, of a lossy delivery unless --bitrate says otherwise. */
inline constexpr int defaultMp3Bitrate = 320, defaultOpusBitrate = 160;

/** The constant bit rates, in kbit/s, of MPEG-1 Layer III at which LAME keeps the rate it is handed: below 64 it would resample. */
inline constexpr int mp3Bitrates[] = { 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

/** The bit rates, in kbit/s a channel, that libsndfile hands libopus. */
inline constexpr int minimumOpusBitrate = 6, maximumOpusBitrate = 256;

/** Why the format cannot be delivered at this rate (MP3 at 32, 44.1 or 48 kHz, Opus at 48 kHz); empty when it can. */
juce::String whyCannotRun (FileFormat format, double sampleRate);

/** The sample format a --bits value names (16, 24 or 32f), if any. */
std::optional<SampleFormat> sampleFormatNamed (const juce::String& bits);

/** The --bits value that names the sample format. */
juce::String nameOf (SampleFormat sampleFormat);

/** How many bits a sample of the format takes: 16, 24 or 32. */
int bitsOf (SampleFormat sampleFormat);

/** The sample rates a file is delivered at by --rate: those the rate converter takes, from any other of them. */
inline constexpr const auto& deliveryRates = convertibleRates;

/** The rate a --rate value names, one of deliveryRates in hertz, if any. */
std::optional<int> deliveryRateNamed (const juce::String& hertz);

/** The dither a --dither value names (tpdf, shaped or none), if any. */
std::optional<Dither> ditherNamed (const juce::String& name);

/** The --dither value that names the dither. */
juce::String nameOf (Dither dither);

/** Why Korvanell cannot render a file of this many channels (it takes mono or stereo); empty when it can. */
juce::String whyCannotTake (int numChannels);

/** Why the file format cannot hold the sample format, or an empty text when it can. */
juce::String whyCannotHold (FileFormat format, SampleFormat sampleFormat);
} // namespace KorvanellRender
