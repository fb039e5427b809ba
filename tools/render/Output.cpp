#include "Output.h"

#include "OutputFile.h"
#include "Parameters.h"
#include "Paths.h"
#include "Placement.h"
#include "Provenance.h"
#include "SoundFile.h"
#include "WordLength.h"

namespace KorvanellRender
{
juce::Result checkOutput (const Job& job, bool overwrite)
{
    const auto& output = job.output;

    if (isSameFile (job.input, output))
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

juce::Result openWriter (const Job& job,
                         const RenderSettings& settings,
                         const Input& input,
                         const juce::String& provenance,
                         const juce::File& file,
                         juce::Result& written,
                         std::unique_ptr<juce::AudioFormatWriter>& writer,
                         SoundFileWriter*& soundFile)
{
    // Cue points, loops and chunks such as iXML go only to a file of the input's own format;
    // the tags, to any.
    const auto rate = deliveredRate (settings, input);
    auto tags = tagsFor (job.format, input.tags, provenance);
    const auto* source = dynamic_cast<const SoundFileReader*> (input.reader.get());
    // A copy, so that fitting it to this output's rate leaves the reader's own as it was: several
    // outputs can be delivered from one input.
    auto carried = source != nullptr ? std::optional<Carried> (source->carried) : std::nullopt;
    if (carried.has_value())
        changeRate (tags, *carried, input.sampleRate, rate);

    // What the render writes, with room for the processor's tail, decides an AIFF's refusal and a WAV's RF64.
    const auto numFrames = static_cast<juce::int64> (std::ceil (static_cast<double> (input.source->getTotalLength() + static_cast<juce::int64> (input.sampleRate)) * rate / input.sampleRate));
    // The room is one second of input: 10 s at 48000 Hz delivered at 44100 Hz count as (480000 +
    // 48000) * 44100 / 48000 = 485100 frames.
    if (const auto why = whyCannotWrite (job.format, settings.sampleFormat, input.numChannels, numFrames); why.isNotEmpty())
        return cannotWrite (job, why);
    if (settings.sampleFormat != SampleFormat::float32)
        if (const auto why = whyCannotDither (settings.dither, rate); why.isNotEmpty())
            return cannotWrite (job, why);

    // A file that would not open, or a disk too full for its headers, fails here.
    writer = createWriter (std::make_unique<OutputFile> (file, written),
                           job.format,
                           settings.sampleFormat,
                           rate,
                           input.numChannels,
                           numFrames,
                           tags,
                           carried.has_value() ? &*carried : nullptr);
    // Tested before the null writer, so that a file failure gives its own reason and not the
    // format's.
    if (written.failed())
        return cannotWrite (job, reasonFor (written));

    if (writer == nullptr)
        return cannotWrite (job, nameOf (job.format) + " cannot hold " + juce::String (input.numChannels) + " channels at " + hertz (rate)
                                     + " in " + nameOf (settings.sampleFormat) + " bits");
    // Taken before the writer may be wrapped below. Moving the unique_ptr does not move the
    // object, so the pointer stays good until the writer is destroyed.
    soundFile = static_cast<SoundFileWriter*> (writer.get());

    // Integer words are rounded here, not by JUCE's writers, which truncate.
    if (! writer->isFloatingPoint())
    {
        // Without a seed the dither differs from one render to the next.
        const auto seed = settings.seed.has_value() ? static_cast<juce::uint64> (*settings.seed)
                                                    : static_cast<juce::uint64> (juce::Random::getSystemRandom().nextInt64());
        writer = std::make_unique<WordLengthWriter> (std::move (writer), settings.dither, seed);
    }

    return juce::Result::ok();
}

juce::Result closeWriter (const Job& job,
                          std::unique_ptr<juce::AudioFormatWriter>& writer,
                          const juce::Result& written,
                          const juce::File& file,
                          const SoundFileWriter& soundFile,
                          const juce::String& inputHash)
{
    const auto outputHash = soundFile.audioHash();
    const auto line = soundFile.historyLine; // the writer goes with it
    writer.reset();
    if (written.failed())
        return cannotWrite (job, reasonFor (written));
    if (const auto completed = completeProvenance (file, job.format, line, inputHash, outputHash); completed.failed())
        return cannotWrite (job, completed.getErrorMessage());
    return juce::Result::ok();
}

juce::Result cannotWrite (const Job& job, const juce::String& reason)
{
    // Names the job's output, not the temporary file that is really being written.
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

    // Float samples hold values beyond full scale, so nothing is clipped and even --no-clip lets
    // the render pass with a warning.
    if (settings.sampleFormat == SampleFormat::float32)
    {
        outcome.warnings.add (quoted (job.output) + ": " + juce::String (levels.overs) + " samples lie beyond full scale (peak "
                              + peak + "), kept as they are in the float file");
        return;
    }

    // A loudness target chooses the output gain itself; its ceiling is what keeps the peaks down.
    const auto lowerBy = std::ceil (levels.samplePeakDb / ParameterRanges::gain.step) * ParameterRanges::gain.step;
    // The cut is rounded up to a whole gain step so that it covers the peak: with a step of 0.1, a
    // peak of 1.23 dB suggests 1.3, where 1.2 would still clip.
    const auto remedy = juce::String (job.format == FileFormat::wav ? "write --bits 32f" : "write a .wav file with --bits 32f")
                      + (settings.matchLoudness || settings.loudness.has_value() ? juce::String (" or give a --true-peak-max, e.g. -1")
                                                                                 : " or lower --output-gain by " + juce::String (lowerBy, 1) + " dB");
    const auto clipped = juce::String (levels.overs) + " samples clipped at full scale; they would have peaked at " + peak + ": "
                       + remedy;

    if (settings.noClip)
    {
        // The caller returns on this exit code before closing the writer or putting the file in
        // place, so an output already there is left alone.
        outcome.exitCode = renderFailed;
        outcome.error = "refused to write " + quoted (job.output) + " (--no-clip): " + clipped;
    }
    else
    {
        outcome.warnings.add (quoted (job.output) + ": " + clipped);
    }
}
} // namespace KorvanellRender
