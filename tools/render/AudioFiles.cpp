#include "AudioFiles.h"

#include "FlacFormat.h"
#include "Headers.h"

#include <filesystem>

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
};

const FormatFacts& factsOf (FileFormat format)
{
    return *std::find_if (std::begin (formats), std::end (formats), [format] (const auto& facts) { return facts.format == format; });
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

std::unique_ptr<juce::AudioFormat> makeFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac: return makeFlacFormat();
        case FileFormat::wav: break;
    }
    return std::make_unique<juce::WavAudioFormat>();
}

// JUCE's default FLAC compression: a good size at a small cost.
constexpr int flacQuality = 5;
} // namespace

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return a == b || std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

void registerFormats (juce::AudioFormatManager& manager)
{
    for (auto format : { FileFormat::wav, FileFormat::aiff, FileFormat::flac })
        manager.registerFormat (makeFormat (format).release(), format == FileFormat::wav);
}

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

juce::String whyCannotTake (int numChannels)
{
    if (numChannels >= 1 && numChannels <= 2)
        return {};
    return "it has " + juce::String (numChannels) + " channels, and Korvanell takes mono or stereo";
}

std::optional<Dither> ditherNamed (const juce::String& name)
{
    if (name == "tpdf")
        return Dither::tpdf;
    if (name == "none")
        return Dither::none;
    return std::nullopt;
}

juce::String whyCannotHold (FileFormat format, SampleFormat sampleFormat)
{
    // JUCE writes FLAC as 16 or 24-bit integers, and AIFF's 32 bits as integers too.
    if (sampleFormat == SampleFormat::float32 && format != FileFormat::wav)
        return nameOf (format) + " is written with 16 or 24 bits; write a .wav file for 32-bit float";

    return {};
}

juce::Result openAudioFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader, juce::StringArray& warnings)
{
    if (! file.exists())
        return juce::Result::fail ("cannot read " + quoted (file) + ": no such file");

    if (file.isDirectory())
        return juce::Result::fail ("cannot read " + quoted (file) + ": it is a directory");

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return juce::Result::fail ("cannot read " + quoted (file) + ": " + stream->getStatus().getErrorMessage().toLowerCase());

    HeaderFacts header;
    if (const auto checked = checkHeader (*stream, header); checked.failed())
        return juce::Result::fail ("cannot read " + quoted (file) + ": " + checked.getErrorMessage());

    juce::AudioFormatManager manager;
    registerFormats (manager);
    reader.reset (manager.createReaderFor (std::move (stream)));
    if (reader == nullptr || reader->sampleRate <= 0.0)
        return juce::Result::fail ("cannot read " + quoted (file) + ": not a WAV, AIFF or FLAC file");

    // A file cut short is read to its end, not on into silence for as long as its header claims.
    if (header.framesPresent >= 0 && reader->lengthInSamples > header.framesPresent)
    {
        warnings.add (quoted (file) + ": its header claims " + juce::String (header.framesClaimed) + " frames, but the file holds "
                      + juce::String (header.framesPresent) + "; those are rendered");
        reader->lengthInSamples = header.framesPresent;
    }

    return juce::Result::ok();
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (std::unique_ptr<juce::OutputStream> stream,
                                                       FileFormat format,
                                                       SampleFormat sampleFormat,
                                                       double sampleRate,
                                                       int numChannels,
                                                       const juce::AudioFormatReader* input)
{
    const auto writerFormat = makeFormat (format);
    const auto carryMetadata = input != nullptr && input->getFormatName() == writerFormat->getFormatName();
    const auto bits = std::find_if (std::begin (sampleFormats),
                                    std::end (sampleFormats),
                                    [sampleFormat] (const auto& facts) { return facts.sampleFormat == sampleFormat; })
                          ->bits;

    std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat->createWriterFor (stream.get(),
                                                                                    sampleRate,
                                                                                    static_cast<unsigned int> (numChannels),
                                                                                    bits,
                                                                                    carryMetadata ? input->metadataValues : juce::StringPairArray(),
                                                                                    format == FileFormat::flac ? flacQuality : 0));
    if (writer != nullptr)
        stream.release(); // now the writer's

    return writer;
}
} // namespace KorvanellRender
