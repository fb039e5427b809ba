#include "AudioFiles.h"

#include "FlacFormat.h"
#include "Headers.h"

#include <filesystem>

namespace KorvanellRender
{
namespace
{
/** A file's bytes as JUCE's reader is given them: the chunks it would misread renamed JUNK, which it skips. */
class ChunksHidden final : public juce::InputStream
{
public:
    ChunksHidden (std::unique_ptr<juce::InputStream> sourceToUse, std::vector<juce::int64> namesToHide)
        : source (std::move (sourceToUse)), names (std::move (namesToHide))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* buffer, int numBytes) override
    {
        const auto start = source->getPosition();
        const auto numRead = source->read (buffer, numBytes);
        auto* bytes = static_cast<char*> (buffer);
        for (const auto name : names)
            for (juce::int64 i = juce::jmax (name, start); i < juce::jmin (name + 4, start + numRead); ++i)
                bytes[i - start] = "JUNK"[i - name];
        return numRead;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const std::vector<juce::int64> names;
};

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

juce::Result openAudio (const juce::String& name,
                        const StreamOpener& open,
                        std::unique_ptr<juce::AudioFormatReader>& reader,
                        juce::StringArray& warnings,
                        const std::atomic<bool>* stop)
{
    const auto cannotRead = [&name] (const juce::String& why) { return juce::Result::fail ("cannot read " + name + ": " + why); };

    auto stream = open();
    HeaderFacts header;
    if (const auto checked = checkHeader (*stream, header); checked.failed())
        return cannotRead (checked.getErrorMessage());

    juce::AudioFormatManager manager;
    registerFormats (manager);
    reader.reset (manager.createReaderFor (std::make_unique<ChunksHidden> (std::move (stream), header.hiddenChunks)));
    if (reader == nullptr || reader->sampleRate <= 0.0)
        return cannotRead ("not a WAV, AIFF or FLAC file");

    // A FLAC stream's frame count is only a claim of its header (and JUCE's reader keeps
    // its low 32 bits), so its frames are counted: the stream is read to its real end, not
    // on into silence for as long as the header claims.
    if (reader->getFormatName() == makeFlacFormat()->getFormatName())
    {
        const auto flac = countFlacFrames (*open(), stop);
        if (flac.stopped)
            return juce::Result::fail ("stopped reading " + name);
        if (flac.damaged)
            return cannotRead ("its FLAC stream is damaged: a frame in it does not decode");
        header.framesClaimed = flac.claimed;
        header.framesPresent = flac.decoded;
        reader->lengthInSamples = flac.decoded;
    }

    // A file cut short is read to its end, not on into silence for as long as its header claims.
    if (header.framesPresent >= 0 && header.framesClaimed > 0 && header.framesClaimed != header.framesPresent)
        warnings.add (name + ": its header claims " + juce::String (header.framesClaimed) + " frames, but the file holds "
                      + juce::String (header.framesPresent) + "; those are rendered");
    if (header.framesPresent >= 0 && reader->lengthInSamples > header.framesPresent)
        reader->lengthInSamples = header.framesPresent;
    // A reader can make a negative length of odd sizes: the file holds no frames.
    reader->lengthInSamples = juce::jmax<juce::int64> (0, reader->lengthInSamples);

    return juce::Result::ok();
}

juce::Result openAudioFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader, juce::StringArray& warnings, const std::atomic<bool>* stop)
{
    if (! file.exists())
        return juce::Result::fail ("cannot read " + quoted (file) + ": no such file");

    if (file.isDirectory())
        return juce::Result::fail ("cannot read " + quoted (file) + ": it is a directory");

    if (juce::FileInputStream stream (file); stream.failedToOpen())
        return juce::Result::fail ("cannot read " + quoted (file) + ": " + stream.getStatus().getErrorMessage().toLowerCase());

    return openAudio (quoted (file), [&file] { return std::make_unique<juce::FileInputStream> (file); }, reader, warnings, stop);
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (std::unique_ptr<juce::OutputStream> stream,
                                                       FileFormat format,
                                                       SampleFormat sampleFormat,
                                                       double sampleRate,
                                                       int numChannels,
                                                       const juce::StringPairArray& metadata)
{
    const auto writerFormat = makeFormat (format);
    const auto bits = std::find_if (std::begin (sampleFormats),
                                    std::end (sampleFormats),
                                    [sampleFormat] (const auto& facts) { return facts.sampleFormat == sampleFormat; })
                          ->bits;

    std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat->createWriterFor (stream.get(),
                                                                                    sampleRate,
                                                                                    static_cast<unsigned int> (numChannels),
                                                                                    bits,
                                                                                    metadata,
                                                                                    format == FileFormat::flac ? flacQuality : 0));
    if (writer != nullptr)
        stream.release(); // now the writer's

    return writer;
}
} // namespace KorvanellRender
