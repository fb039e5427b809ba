#include "chain/Output.h"

#include "Parameters.h"
#include "chain/Provenance.h"
#include "files/LossyFile.h"
#include "files/OutputFile.h"
#include "files/Paths.h"
#include "files/Placement.h"
#include "files/SoundFile.h"
#include "job/Messages.h"
#include "loudness/ReplayGain.h"
#include "wordlength/WordLength.h"

#include <mutex>

namespace KorvanellRender
{
namespace
{
std::mutex damageLock;
std::function<void (const juce::File&)> damageBeforeReadBack; // under damageLock

/** What a writer handed to its file, which the finished file must read back as. */
struct Written
{
    FileFormat format;
    double sampleRate;
    int numChannels;
    int bits;
    bool isFloat;
    juce::int64 numFrames;
    juce::String hash;
};

juce::String sampleWords (int bits, bool isFloat)
{
    return juce::String (bits) + "-bit " + (isFloat ? "float" : "integer");
}

/** A reader's message on a hidden output without the hidden file's name, which the user never sees. */
juce::String withoutName (const juce::String& message, const juce::File& file)
{
    for (const auto& prefix : { "cannot read " + quoted (file) + ": ", quoted (file) + ": " })
        if (message.startsWith (prefix))
            return message.substring (prefix.length());
    return message;
}

/** The failure of a finished output that does not read back as it was written, `why` naming how. */
juce::Result differs (const juce::String& why)
{
    return juce::Result::fail ("it does not read back as it was written: " + why);
}

/** Fails where the reader's rate or channels are not those written. */
juce::Result checkRateAndChannels (const juce::AudioFormatReader& reader, const Written& written)
{
    if (! juce::exactlyEqual (reader.sampleRate, written.sampleRate))
        return differs ("it runs at " + hertz (reader.sampleRate) + ", where " + hertz (written.sampleRate) + " was written");
    if (static_cast<int> (reader.numChannels) != written.numChannels)
        return differs ("it holds " + juce::String (reader.numChannels) + " channels, where " + juce::String (written.numChannels) + " were written");
    return juce::Result::ok();
}

/**
    Decodes a finished MP3 or Opus file whole, measuring it into `meter` when given: it
    must decode as its format, at the rate, channels and frames written. Its samples are
    the codec's, which no hash of what it was handed can hold.
*/
juce::Result decodeBack (const juce::File& file, const Written& written, LevelMeter* meter, const std::atomic<bool>* stop)
{
    std::unique_ptr<SoundFileReader> reader;
    if (auto opened = openLossyFile (file, written.format, reader); opened.failed())
        return differs (opened.getErrorMessage());
    if (auto checked = checkRateAndChannels (*reader, written); checked.failed())
        return checked;
    if (reader->lengthInSamples != written.numFrames)
        return differs ("it decodes to " + juce::String (reader->lengthInSamples) + " frames, where " + juce::String (written.numFrames) + " were encoded");
    juce::String decoded; // the codec's samples' hash, which nothing holds
    if (const auto read = hashWhole (*reader, decoded, meter, stop); read.failed())
        return differs (read.getErrorMessage());
    if (auto checked = reader->checkRead(); checked.failed())
        return differs (withoutName (checked.getErrorMessage(), file));
    return juce::Result::ok();
}

/** Reads a finished output back whole, measuring it into `meter` when given; the reason where it is not what was written. */
juce::Result readBack (const juce::File& file, const Written& written, LevelMeter* meter, const std::atomic<bool>* stop)
{
    {
        const std::lock_guard<std::mutex> lock (damageLock);
        if (damageBeforeReadBack)
            damageBeforeReadBack (file);
    }
    if (isLossy (written.format))
        return decodeBack (file, written, meter, stop);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    if (auto opened = openAudioFile (file, reader, warnings, stop); opened.failed())
        return differs (withoutName (opened.getErrorMessage(), file));
    juce::FileInputStream chunks (file);
    if (const auto why = written.format == FileFormat::flac ? juce::String() : whyChunksMissTheSound (chunks, written.format == FileFormat::aiff); why.isNotEmpty())
        return differs (why);

    const auto format = static_cast<const SoundFileReader&> (*reader).fileFormat();
    const auto bits = static_cast<int> (reader->bitsPerSample);
    if (format != written.format)
        return differs ("it reads as " + nameOf (format) + ", where " + nameOf (written.format) + " was written");
    if (auto checked = checkRateAndChannels (*reader, written); checked.failed())
        return checked;
    if (bits != written.bits || reader->usesFloatingPointData != written.isFloat)
        return differs ("it holds " + sampleWords (bits, reader->usesFloatingPointData) + " samples, where " + sampleWords (written.bits, written.isFloat)
                        + " were written");

    juce::String hash;
    if (const auto read = hashWhole (*reader, hash, meter, stop); read.failed())
        return differs (read.getErrorMessage());

    // A FLAC stream's length is known once it is read, and then its signature checked.
    if (reader->lengthInSamples != written.numFrames)
        return differs ("it holds " + juce::String (reader->lengthInSamples) + " frames, where " + juce::String (written.numFrames) + " were written");
    if (auto finished = finishReading (reader.get(), warnings); finished.failed())
        return differs (withoutName (finished.getErrorMessage(), file));
    // A header that claims other frames than the file holds, though it holds those written.
    if (! warnings.isEmpty())
        return differs (withoutName (warnings[0], file).upToFirstOccurrenceOf ("; ", false, false));
    if (hash != written.hash)
        return differs ("its samples are not those written (they hash to " + hash + ", those written to " + written.hash + ")");
    return juce::Result::ok();
}
} // namespace

juce::Result checkOutput (const Job& job, bool overwrite)
{
    const auto& output = job.output;

    // As files, as the arguments were checked: through links, hard links and other spellings.
    if (const auto identity = identityOf (pathOf (output)); job.input != juce::File() && identity.has_value() && identity == identityOf (pathOf (job.input)))
        return juce::Result::fail (quoted (output) + " is the input file; choose another output with -o");

    // A link is written through; anything else that is not a file is never replaced.
    const auto kind = kindOf (pathOf (output));
    if (kind == PathKind::stream)
        return juce::Result::fail ("cannot write " + quoted (output) + ": it is " + nameOf (kind) + ", and " + nameOf (job.format)
                                   + " is written with seeks back to its header; write it to a file");
    if (kind != PathKind::missing && kind != PathKind::regular)
        return juce::Result::fail ("cannot write " + quoted (output) + ": it is " + nameOf (kind));

    if (output.exists() && ! overwrite)
        return juce::Result::fail (quoted (output) + " already exists; use --overwrite to replace it");

    // Cut as bytes: JUCE's own cut counts a name that is not UTF-8 one way and cuts it another.
    if (std::error_code error; ! std::filesystem::is_directory (pathOf (output).parent_path(), error))
        return juce::Result::fail ("cannot write " + quoted (output) + ": no such directory");

    return juce::Result::ok();
}

juce::Result OutputWriter::open (const Job& job, const RenderSettings& settings, const Input& input, std::optional<float> albumGainDb, const juce::File& fileToWrite)
{
    file = fileToWrite;
    samples = isLossy (job.format) ? SampleFormat::float32 : settings.sampleFormat; // an encoder is handed floats

    // Cue points, loops and chunks such as iXML go only to a file of the input's own format;
    // the tags, to any.
    const auto rate = deliveredRate (settings, input);
    auto tags = tagsFor (job.format, input.tags, provenanceOf (job, settings, rate, albumGainDb));
    const auto* source = dynamic_cast<const SoundFileReader*> (input.reader.get());
    auto carried = source != nullptr ? std::optional<Carried> (source->carried) : std::nullopt;
    if (carried.has_value())
        changeRate (tags, *carried, input.sampleRate, rate);

    // What the render writes, with room for the processor's tail, decides an AIFF's refusal and a WAV's RF64.
    const auto numFrames = static_cast<juce::int64> (std::ceil (static_cast<double> (input.source->getTotalLength() + static_cast<juce::int64> (input.sampleRate)) * rate / input.sampleRate));
    if (const auto why = whyCannotWrite (job.format, settings.sampleFormat, input.numChannels, numFrames); why.isNotEmpty())
        return cannotWrite (job, why);
    if (const auto why = whyCannotRun (job.format, rate); why.isNotEmpty())
        return cannotWrite (job, why);
    if (settings.sampleFormat != SampleFormat::float32 && ! isLossy (job.format))
        if (const auto why = whyCannotDither (settings.dither, rate); why.isNotEmpty())
            return cannotWrite (job, why);

    // A file that would not open, or a disk too full for its headers, fails here.
    juce::String refused;
    wrapped = createWriter (std::make_unique<OutputFile> (file, written),
                            job.format,
                            settings.sampleFormat,
                            rate,
                            input.numChannels,
                            numFrames,
                            tags,
                            carried.has_value() ? &*carried : nullptr,
                            Encoding { settings.bitrate, settings.vbrQuality },
                            &refused,
                            settings.loudnessTags ? loudnessTagRoom (job.format) : 0);
    if (written.failed())
        return cannotWrite (job, reasonFor (written));

    if (wrapped == nullptr && refused.isNotEmpty())
        return cannotWrite (job, refused);
    if (wrapped == nullptr)
        return cannotWrite (job, nameOf (job.format) + " cannot hold " + juce::String (input.numChannels) + " channels at " + hertz (rate)
                                     + (isLossy (job.format) ? juce::String() : " in " + nameOf (settings.sampleFormat) + " bits"));
    soundFile = static_cast<SoundFileWriter*> (wrapped.get());

    // Integer words are rounded here, not by JUCE's writers, which truncate.
    if (! wrapped->isFloatingPoint())
    {
        const auto seed = settings.seed.has_value() ? static_cast<juce::uint64> (*settings.seed)
                                                    : static_cast<juce::uint64> (juce::Random::getSystemRandom().nextInt64());
        wrapped = std::make_unique<WordLengthWriter> (std::move (wrapped), settings.dither, seed);
    }

    return juce::Result::ok();
}

juce::Result OutputWriter::close (const Job& job, const juce::String& inputHash, RenderOutcome& outcome, const std::atomic<bool>* stop, LevelMeter* meter)
{
    const auto outputHash = soundFile->audioHash();
    const auto line = soundFile->historyLine; // the writer goes with it
    // Taken before the writer, which owns the file's own writer, is gone.
    const Written expected { job.format,
                             soundFile->getSampleRate(),
                             soundFile->getNumChannels(),
                             soundFile->getBitsPerSample(),
                             soundFile->isFloatingPoint(),
                             soundFile->numFramesWritten(),
                             outputHash };
    soundFile = nullptr;
    wrapped.reset();
    if (written.failed())
        return cannotWrite (job, reasonFor (written));
    if (const auto completed = completeProvenance (file, job.format, line, inputHash, outputHash); completed.failed())
        return cannotWrite (job, completed.getErrorMessage());
    if (const auto readBackAsWritten = readBack (file, expected, meter, stop); readBackAsWritten.failed())
        return stop != nullptr && stop->load() ? interrupted (job) : cannotWrite (job, readBackAsWritten.getErrorMessage());

    outcome.outputRate = expected.sampleRate;
    outcome.outputSamples = samples;
    return juce::Result::ok();
}

juce::Result tagLoudness (const Job& job, const RenderSettings& settings, const juce::File& file, const Levels& delivered, juce::StringArray& warnings, const std::optional<Levels>& album)
{
    if (! settings.loudnessTags)
        return juce::Result::ok();
    const auto tags = loudnessTagsFor (delivered, album);
    if (! tags.trackGainDb.has_value())
        warnings.add (quoted (job.output) + ": it is silent, and silence has no loudness to tag");
    if (const auto tagged = writeLoudnessTags (file, job.format, tags); tagged.failed())
        return cannotWrite (job, "its loudness tags could not be written: " + tagged.getErrorMessage());
    return juce::Result::ok();
}

const juce::String& OutputWriter::notCarried() const
{
    return soundFile->notCarried();
}

juce::Result readWhole (juce::AudioFormatReader& reader, const std::function<void (const juce::AudioBuffer<float>&, int)>& use, const std::atomic<bool>* stop)
{
    constexpr int framesPerRead = 8192;
    juce::AudioBuffer<float> buffer (static_cast<int> (reader.numChannels), framesPerRead);
    // The length is read afresh each time: a FLAC stream's can shrink to what it holds.
    for (juce::int64 position = 0; position < reader.lengthInSamples; position += framesPerRead)
    {
        if (stop != nullptr && stop->load())
            return juce::Result::fail ("stopped reading it");
        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (framesPerRead), reader.lengthInSamples - position));
        if (! reader.read (&buffer, 0, numSamples, position, true, true))
            return juce::Result::fail ("it could not be read");
        use (buffer, static_cast<int> (juce::jmin (static_cast<juce::int64> (numSamples), reader.lengthInSamples - position)));
    }
    return juce::Result::ok();
}

juce::Result hashWhole (juce::AudioFormatReader& reader, juce::String& hash, LevelMeter* meter, const std::atomic<bool>* stop)
{
    const auto numChannels = static_cast<int> (reader.numChannels);
    AudioHash audioHash;
    const auto read = readWhole (
        reader, [&] (const juce::AudioBuffer<float>& buffer, int numSamples)
        {
            audioHash.add (buffer.getArrayOfReadPointers(), numChannels, 0, numSamples);
            if (meter != nullptr)
                meter->add (buffer, 0, numSamples);
        },
        stop);
    hash = audioHash.text();
    return read;
}

void setDamageBeforeReadBack (std::function<void (const juce::File&)> damage)
{
    const std::lock_guard<std::mutex> lock (damageLock);
    damageBeforeReadBack = std::move (damage);
}

juce::Result cannotWrite (const Job& job, const juce::String& reason)
{
    return juce::Result::fail ("cannot write " + quoted (job.output) + ": " + reason);
}

juce::String reasonFor (const juce::Result& status)
{
    return status.getErrorMessage().toLowerCase();
}

void reportOvers (const Job& job, const RenderSettings& settings, RenderOutcome& outcome)
{
    const auto& levels = outcome.output;
    if (levels.overs == 0)
        return;

    const auto peak = "+" + formatDecibels (levels.samplePeakDb) + " dBFS";

    if (settings.sampleFormat == SampleFormat::float32)
    {
        outcome.warnings.add (quoted (job.output) + ": " + juce::String (levels.overs) + " samples lie beyond full scale (peak "
                              + peak + "), kept as they are in the float file");
        return;
    }

    // A loudness target chooses the output gain itself; its ceiling is what keeps the peaks down.
    const auto lowerBy = std::ceil (levels.samplePeakDb / ParameterRanges::gain.step) * ParameterRanges::gain.step;
    const auto remedy = juce::String (job.format == FileFormat::wav ? "write --bits 32f" : "write a .wav file with --bits 32f")
                      + (settings.target.has_value() ? juce::String (" or give a --true-peak-max, e.g. -1")
                                                     : " or lower --output-gain by " + juce::String (lowerBy, 1) + " dB");
    const auto clipped = juce::String (levels.overs) + " samples clipped at full scale; they would have peaked at " + peak + ": "
                       + remedy;

    if (settings.noClip)
    {
        outcome.exitCode = renderFailed;
        outcome.error = "refused to write " + quoted (job.output) + " (--no-clip): " + clipped;
    }
    else
    {
        outcome.warnings.add (quoted (job.output) + ": " + clipped);
    }
}
} // namespace KorvanellRender
