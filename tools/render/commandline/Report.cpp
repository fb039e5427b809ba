#include "commandline/Report.h"

#include "files/Paths.h"
#include "job/Messages.h"
#include "job/Program.h"
#include "loudness/Levels.h"

#include "Parameters.h"

namespace KorvanellRender
{
namespace
{
juce::String column (const juce::String& text, int width)
{
    return text.paddedRight (' ', width);
}

juce::String row (const juce::String& name, const Levels& levels)
{
    return "  " + column (name, 8) + column (formatDecibels (levels.integratedLufs) + " LUFS", 13)
         + column (juce::String (levels.rangeLu, 1) + " LU", 10) + column (formatDecibels (levels.truePeakDb) + " dBTP", 13)
         + formatDecibels (levels.samplePeakDb) + " dBFS\n";
}

juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

juce::var levelsObject (const Levels& levels)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("integrated_lufs", number (levels.integratedLufs));
    object->setProperty ("loudness_range_lu", number (levels.rangeLu));
    object->setProperty ("true_peak_dbtp", number (levels.truePeakDb));
    object->setProperty ("sample_peak_dbfs", number (levels.samplePeakDb));
    object->setProperty ("samples_beyond_full_scale", levels.overs);
    return object;
}

double overshootOf (const CodecPeaks& codec)
{
    return codec.afterDb - codec.beforeDb;
}

juce::String overshootText (const CodecPeaks& codec)
{
    const auto overshoot = overshootOf (codec);
    return (overshoot >= 0.0 ? "+" : "") + juce::String (overshoot, 2);
}

juce::var codecObject (const CodecPeaks& codec)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("true_peak_before_dbtp", number (codec.beforeDb));
    object->setProperty ("true_peak_after_dbtp", number (codec.afterDb));
    object->setProperty ("overshoot_db", number (overshootOf (codec)));
    object->setProperty ("encodings", codec.encodings);
    return object;
}

/** A rate as a whole number when it is one, as nearly every rate is. */
juce::var hertzValue (double rate)
{
    return rate == std::floor (rate) ? juce::var (static_cast<juce::int64> (rate)) : juce::var (rate);
}
} // namespace

juce::String levelTable (const RenderOutcome& outcome)
{
    auto table = "  " + column ({}, 8) + column ("loudness", 13) + column ("range", 10) + column ("true peak", 13) + "sample peak\n"
               + row ("input", outcome.input) + row ("output", outcome.output);

    const auto gain = "  output gain " + ParameterText::fromGain (outcome.outputGainDb, 0);
    if (outcome.target.has_value() && outcome.target->inputsOwn)
        table << gain << ", matching the input's loudness\n";
    else if (outcome.target.has_value())
        table << gain << ", for " << formatDecibels (outcome.target->loudnessLufs) << " LUFS\n";

    if (outcome.ceilingDecided)
        table << "  the true-peak ceiling of " << formatDecibels (*outcome.target->truePeakMax) << " dBTP decided the gain: "
              << juce::String (missedBy (outcome), 1) << " LU short of the loudness\n";

    if (const auto& codec = outcome.codec)
        table << "  the codec took the true peak from " << formatDecibels (codec->beforeDb) << " to " << formatDecibels (codec->afterDb) << " dBTP ("
              << overshootText (*codec) << " dB) as decoded" << (codec->encodings > 1 ? ", in the last of " + juce::String (codec->encodings) + " encodings" : juce::String()) << "\n";

    return table;
}

juce::String albumTable (const AlbumResult& album)
{
    auto table = "album of " + juce::String (album.numFiles) + " files, output gain " + ParameterText::fromGain (album.outputGainDb, 0) + ": "
               + formatDecibels (album.inputLufs) + " LUFS in, " + formatDecibels (album.outputLufs) + " LUFS and "
               + formatDecibels (album.outputTruePeakDb) + " dBTP out, for " + formatDecibels (album.target.loudnessLufs) + " LUFS\n";

    if (album.ceilingDecided)
        table << "  the true-peak ceiling of " << formatDecibels (*album.target.truePeakMax) << " dBTP decided the gain: "
              << juce::String (album.target.loudnessLufs - album.outputLufs, 1) << " LU short of the loudness\n";

    if (! album.cdImage.empty())
    {
        juce::StringArray names;
        for (const auto& file : album.cdImage)
            names.add (quoted (file));
        table << "  wrote the CD image " << names.joinIntoString (", ") << "\n";
    }
    return juce::String (programName) + ": " + table;
}

double missedBy (const RenderOutcome& outcome)
{
    return outcome.target.has_value() ? outcome.target->loudnessLufs - outcome.output.integratedLufs : 0.0;
}

juce::var toObject (const FileResult& result)
{
    const auto& [job, outcome] = result;
    auto* file = new juce::DynamicObject();
    const auto ok = outcome.exitCode == success && ! outcome.skipped;
    // JSON is UTF-8: a name that is not is shown with its other bytes escaped.
    file->setProperty ("input", job.input == juce::File() ? juce::var() : juce::var (escapedText (pathOf (job.input).native())));
    file->setProperty ("output", escapedText (pathOf (job.output).native()));
    if (job.row > 0)
        file->setProperty ("row", job.row);
    file->setProperty ("status", outcome.skipped ? "skipped" : ok ? "written"
                                                                  : "failed");
    file->setProperty ("exit_code", static_cast<int> (outcome.exitCode));
    file->setProperty ("error", outcome.exitCode == success ? juce::var() : juce::var (outcome.error));
    file->setProperty ("warnings", juce::StringArray (outcome.warnings));
    file->setProperty ("format", nameOf (job.format).toLowerCase()); // as --format names it
    file->setProperty ("rate_hz", ok ? hertzValue (outcome.outputRate) : juce::var());
    file->setProperty ("bits", ok ? juce::var (nameOf (outcome.outputSamples)) : juce::var());
    file->setProperty ("output_gain_db", ok ? juce::var (outcome.outputGainDb) : juce::var());
    file->setProperty ("gain_matched", outcome.target.has_value() && outcome.target->inputsOwn);

    if (ok && outcome.target.has_value())
    {
        auto* target = new juce::DynamicObject();
        target->setProperty ("loudness_lufs", number (outcome.target->loudnessLufs));
        target->setProperty ("true_peak_max_dbtp", outcome.target->truePeakMax.has_value() ? juce::var (*outcome.target->truePeakMax) : juce::var());
        target->setProperty ("decided_by", outcome.ceilingDecided ? "true_peak" : "loudness");
        target->setProperty ("missed_by_lu", number (missedBy (outcome)));
        file->setProperty ("target", target);
    }

    file->setProperty ("input_levels", ok ? levelsObject (outcome.input) : juce::var());
    file->setProperty ("output_levels", ok ? levelsObject (outcome.output) : juce::var());
    // An MP3 or Opus delivery's true peak on each side of its codec; its output levels are the decoded file's.
    if (ok && outcome.codec.has_value())
        file->setProperty ("codec", codecObject (*outcome.codec));
    return file;
}

juce::var toObject (const AlbumResult& album)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("output_gain_db", album.outputGainDb);
    object->setProperty ("files", album.numFiles);
    object->setProperty ("input_integrated_lufs", number (album.inputLufs));
    object->setProperty ("output_integrated_lufs", number (album.outputLufs));
    object->setProperty ("output_true_peak_dbtp", number (album.outputTruePeakDb));
    object->setProperty ("loudness_lufs", number (album.target.loudnessLufs));
    object->setProperty ("true_peak_max_dbtp", album.target.truePeakMax.has_value() ? juce::var (*album.target.truePeakMax) : juce::var());
    object->setProperty ("decided_by", album.ceilingDecided ? "true_peak" : "loudness");
    object->setProperty ("missed_by_lu", number (album.target.loudnessLufs - album.outputLufs));
    if (! album.cdImage.empty())
    {
        juce::Array<juce::var> files;
        for (const auto& file : album.cdImage)
            files.add (file.getFullPathName());
        object->setProperty ("cd_image", files);
    }
    return object;
}

juce::String toJson (const std::vector<FileResult>& results, const std::optional<AlbumResult>& album)
{
    juce::Array<juce::var> files;
    for (const auto& result : results)
        files.add (toObject (result));

    auto* root = new juce::DynamicObject();
    root->setProperty ("files", files);
    if (album.has_value())
        root->setProperty ("album", toObject (*album));
    return juce::JSON::toString (root) + "\n";
}

juce::String toJsonLine (const juce::var& object)
{
    return juce::JSON::toString (object, juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none)) + "\n";
}
} // namespace KorvanellRender
