#include "AudioFiles.h"

#include "FlacFormat.h"
#include "Headers.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KorvanellRender
{
namespace
{
/** Bytes to put in place of a file's own at a position, in what JUCE's reader is given. */
using Patches = std::vector<std::pair<juce::int64, std::string>>;

/**
    A file's bytes as JUCE's reader is given them: the chunks it would misread renamed
    JUNK, which it skips, and a FLAC stream's frame count the one the renderer counted.
*/
class PatchedStream final : public juce::InputStream
{
public:
    PatchedStream (std::unique_ptr<juce::InputStream> sourceToUse, Patches patchesToApply)
        : source (std::move (sourceToUse)), patches (std::move (patchesToApply))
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
        for (const auto& [at, patch] : patches)
            for (auto i = juce::jmax (at, start); i < juce::jmin (at + static_cast<juce::int64> (patch.size()), start + numRead); ++i)
                bytes[i - start] = patch[static_cast<size_t> (i - at)];
        return numRead;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const Patches patches;
};

/**
    The patch that gives a FLAC stream's information block the frame count found: else
    JUCE's reader, given none, would decode the whole stream as it opens, where a stop
    cannot reach it, and it keeps only a count's low 32 bits. The count's top 4 bits share
    a byte with the bits per sample.
*/
std::pair<juce::int64, std::string> flacCountPatch (juce::InputStream& stream, juce::int64 frames)
{
    constexpr juce::int64 countAt = 4 + 4 + 13; // "fLaC", the block's header, then 13 bytes of the block
    char shared = 0;
    stream.setPosition (countAt);
    stream.read (&shared, 1);
    std::string patch (5, '\0');
    patch[0] = static_cast<char> ((shared & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 1; i < 5; ++i)
        patch[static_cast<size_t> (i)] = static_cast<char> (frames >> (8 * (4 - i)));
    stream.setPosition (0);
    return { countAt, patch };
}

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

    Patches patches;
    for (const auto at : header.hiddenChunks)
        patches.emplace_back (at, "JUNK");

    // A FLAC stream's frame count is only a claim of its header, so its frames are
    // counted first: the stream is read to its real end, not on into silence for as long
    // as the header claims. (libFLAC also finds a stream behind an ID3 tag.)
    char magic[4] = {};
    stream->read (magic, 4);
    stream->setPosition (0);
    const auto startsAsFlac = std::memcmp (magic, "fLaC", 4) == 0;
    std::optional<FlacFrames> flac;
    if (startsAsFlac || std::memcmp (magic, "ID3", 3) == 0)
    {
        flac = countFlacFrames (*open(), stop);
        if (flac->stopped)
            return juce::Result::fail ("stopped reading " + name);
        if (startsAsFlac && flac->decoded > 0)
            patches.push_back (flacCountPatch (*stream, flac->decoded));
    }

    juce::AudioFormatManager manager;
    registerFormats (manager);
    reader.reset (manager.createReaderFor (std::make_unique<PatchedStream> (std::move (stream), patches)));
    if (reader == nullptr || reader->sampleRate <= 0.0)
        return cannotRead ("not a WAV, AIFF or FLAC file");

    if (reader->getFormatName() == makeFlacFormat()->getFormatName())
    {
        if (! flac.has_value())
            return cannotRead ("its FLAC stream does not start as FLAC streams do");
        if (flac->damaged)
            return cannotRead ("its FLAC stream is damaged: a frame in it does not decode");
        if (flac->altered)
            return cannotRead ("its FLAC stream does not decode to the audio its MD5 signature was made from");
        header.framesClaimed = flac->claimed;
        header.framesPresent = flac->decoded;
        reader->lengthInSamples = flac->decoded;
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
