/*
 * Turns render outcomes into text: a padded table of levels for reading, and a JSON document
 * covering a list of jobs. Neither measures anything; both take the figures already held in the
 * outcome. Both return the text, leaving its printing to the caller.
 */
#include "Report.h"

#include "Parameters.h"

namespace KorvanellRender
{
namespace
{
// Pads but never cuts: "input" at width 8 gains three spaces, while longer text pushes the later
// columns right.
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

// JSON has no NaN or infinity, so either becomes a void var, written as null.
juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

juce::var levelsObject (const Levels& levels)
{
    // The var made on return takes shared ownership by reference count, so nothing here deletes
    // the object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("integrated_lufs", number (levels.integratedLufs));
    object->setProperty ("loudness_range_lu", number (levels.rangeLu));
    object->setProperty ("true_peak_dbtp", number (levels.truePeakDb));
    object->setProperty ("sample_peak_dbfs", number (levels.samplePeakDb));
    object->setProperty ("samples_beyond_full_scale", levels.overs);
    return object;
}
} // namespace

juce::String levelTable (const RenderOutcome& outcome)
{
    // These widths must match those in row(), or the headings drift off their figures.
    auto table = "  " + column ({}, 8) + column ("loudness", 13) + column ("range", 10) + column ("true peak", 13) + "sample peak\n"
                 + row ("input", outcome.input) + row ("output", outcome.output);

    if (outcome.gainMatched)
        table << "  output gain " << ParameterText::fromGain (outcome.outputGainDb, 0) << ", matching the input's loudness\n";

    return table;
}

juce::String toJson (const std::vector<FileResult>& results)
{
    juce::Array<juce::var> files;

    for (const auto& [job, outcome] : results)
    {
        auto* file = new juce::DynamicObject();
        const auto ok = outcome.exitCode == success;
        // A default File stands for no input path and gives null rather than an empty string.
        file->setProperty ("input", job.input == juce::File() ? juce::var() : juce::var (job.input.getFullPathName()));
        file->setProperty ("output", job.output.getFullPathName());
        file->setProperty ("status", ok ? "written" : "failed");
        // Every key is present whatever the outcome: a failure has its error text and null gain
        // and levels, a success the reverse.
        file->setProperty ("error", ok ? juce::var() : juce::var (outcome.error));
        file->setProperty ("warnings", juce::StringArray (outcome.warnings));
        file->setProperty ("output_gain_db", ok ? juce::var (outcome.outputGainDb) : juce::var());
        file->setProperty ("gain_matched", outcome.gainMatched);
        file->setProperty ("input_levels", ok ? levelsObject (outcome.input) : juce::var());
        file->setProperty ("output_levels", ok ? levelsObject (outcome.output) : juce::var());
        files.add (file);
    }

    auto* root = new juce::DynamicObject();
    // The var copies the array, so it is set only once filled.
    root->setProperty ("files", files);
    return juce::JSON::toString (root) + "\n";
}
} // namespace KorvanellRender
