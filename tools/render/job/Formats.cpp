#include "job/Formats.h"

#include <algorithm>
#include <iterator>

namespace KorvanellRender
{
namespace
{
struct FormatFacts
{
    FileFormat format;
    const char* name;
    const char* extensions; // the first is the one written
};

const FormatFacts formats[] = {
    { FileFormat::wav, "WAV", ".wav" },
    { FileFormat::aiff, "AIFF", ".aiff .aif" },
    { FileFormat::flac, "FLAC", ".flac" },
    { FileFormat::mp3, "MP3", ".mp3" },
    { FileFormat::opus, "Opus", ".opus" },
};

const FormatFacts& factsOf (FileFormat format)
{
    return *std::find_if (std::begin (formats), std::end (formats), [format] (const auto& facts)
                          {
                              return facts.format == format;
                          });
}

struct SampleFormatFacts
{
    SampleFormat sampleFormat;
    const char* name;
    int bits;
};

const SampleFormatFacts sampleFormats[] = {
    { SampleFormat::int16, "16", 16 },
    { SampleFormat::int24, "24", 24 },
    { SampleFormat::float32, "32f", 32 },
};

struct DitherName
{
    Dither dither;
    const char* name;
};

const DitherName ditherNames[] = {
    { Dither::tpdf, "tpdf" },
    { Dither::shaped, "shaped" },
    { Dither::none, "none" },
};
} // namespace

std::optional<FileFormat> formatOfFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    for (const auto& facts : formats)
        if (extension.isNotEmpty() && juce::StringArray::fromTokens (facts.extensions, false).contains (extension))
            return facts.format;
    return std::nullopt;
}

std::optional<FileFormat> formatNamed (const juce::String& name)
{
    for (const auto& facts : formats)
        if (name.equalsIgnoreCase (facts.name))
            return facts.format;
    return std::nullopt;
}

juce::String extensionOf (FileFormat format)
{
    return juce::String (factsOf (format).extensions).upToFirstOccurrenceOf (" ", false, false);
}

juce::String nameOf (FileFormat format)
{
    return factsOf (format).name;
}

bool isLossy (FileFormat format)
{
    return format == FileFormat::mp3 || format == FileFormat::opus;
}

juce::String whyCannotRun (FileFormat format, double sampleRate)
{
    // MPEG-1's rates, at which LAME writes up to 320 kbit/s; libopus encodes 48 kHz for music.
    if (format == FileFormat::mp3 && ! (juce::exactlyEqual (sampleRate, 32000.0) || juce::exactlyEqual (sampleRate, 44100.0) || juce::exactlyEqual (sampleRate, 48000.0)))
        return "MP3 is delivered at 32000, 44100 or 48000 Hz; give --rate 44100 or --rate 48000";
    if (format == FileFormat::opus && ! juce::exactlyEqual (sampleRate, static_cast<double> (opusRate)))
        return "Opus is delivered at " + juce::String (opusRate) + " Hz; leave out --rate, and the render is converted to it";
    return {};
}

std::optional<SampleFormat> sampleFormatNamed (const juce::String& bits)
{
    for (const auto& facts : sampleFormats)
        if (bits == facts.name)
            return facts.sampleFormat;
    return std::nullopt;
}

juce::String nameOf (SampleFormat sampleFormat)
{
    for (const auto& facts : sampleFormats)
        if (facts.sampleFormat == sampleFormat)
            return facts.name;
    return {};
}

int bitsOf (SampleFormat sampleFormat)
{
    for (const auto& facts : sampleFormats)
        if (facts.sampleFormat == sampleFormat)
            return facts.bits;
    return 0;
}

juce::String whyCannotTake (int numChannels)
{
    if (numChannels >= 1 && numChannels <= 2)
        return {};
    return "it has " + juce::String (numChannels) + " channels, and Korvanell takes mono or stereo";
}

std::optional<int> deliveryRateNamed (const juce::String& hertz)
{
    for (const auto rate : deliveryRates)
        if (hertz == juce::String (rate))
            return rate;
    return std::nullopt;
}

std::optional<Dither> ditherNamed (const juce::String& name)
{
    for (const auto& named : ditherNames)
        if (name == named.name)
            return named.dither;
    return std::nullopt;
}

juce::String nameOf (Dither dither)
{
    for (const auto& named : ditherNames)
        if (named.dither == dither)
            return named.name;
    return {};
}

juce::String whyCannotHold (FileFormat format, SampleFormat sampleFormat)
{
    // JUCE writes FLAC as 16 or 24-bit integers, and AIFF's 32 bits as integers too.
    if (sampleFormat == SampleFormat::float32 && format != FileFormat::wav)
        return nameOf (format) + " is written with 16 or 24 bits; write a .wav file for 32-bit float";

    return {};
}
} // namespace KorvanellRender
