/*
 * Turns per-file options and an input name into render settings and a finished job, for the
 * command line and for a manifest's columns alike. Option names go through isFileOption first,
 * then applyFileOption writes each value into the settings or the format, and makeJob combines
 * these with the input to settle where the output goes and in what format. Errors travel as
 * strings: an empty one means success, anything else is the message to show. The functions share
 * nothing that changes, so the caller's settings, format and job carry all the state.
 */
#include "FileOptions.h"

#include "Parameters.h"

namespace KorvanellRender
{
namespace
{
/** A command-line option that sets one of the plug-in's parameters from the texts the plug-in reads. */
struct ParameterOption
{
    const char* name;
    ParameterRange range;
    juce::String (*fromValue) (float, int);
    juce::String (*stripUnit) (const juce::String&);
    float (*toValue) (const juce::String&);
    // A pointer to a member, so that parseParameter can fill whichever setting the row names
    // without a branch for each option.
    std::optional<float> RenderSettings::*value;
};

// Both gains share a range and text functions and differ only in the setting they fill. A row
// added here is picked up by isFileOption and applyFileOption without further changes.
const ParameterOption parameterOptions[] = {
    { "--drive", ParameterRanges::drive, ParameterText::fromDrive, ParameterText::stripDriveUnit, ParameterText::toDrive, &RenderSettings::drive },
    { "--input-gain", ParameterRanges::gain, ParameterText::fromGain, ParameterText::stripGainUnit, ParameterText::toGain, &RenderSettings::inputGain },
    { "--output-gain", ParameterRanges::gain, ParameterText::fromGain, ParameterText::stripGainUnit, ParameterText::toGain, &RenderSettings::outputGain },
};

juce::String rangeText (const ParameterOption& option)
{
    return option.fromValue (option.range.start, 0) + " to " + option.fromValue (option.range.end, 0);
}

// The plug-in reads a missing number as 0; on the command line that is a typing mistake.
bool startsWithNumber (const juce::String& text)
{
    // Skips at most one sign and then one point, so "-.5" and "+3" pass while "", "-" and "drive"
    // fail. At the end of the text the pointer reads the terminator, which is no digit.
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    if (*p == '.')
        ++p;

    return juce::CharacterFunctions::isDigit (*p);
}

juce::String parseParameter (const ParameterOption& option, const juce::String& text, RenderSettings& settings)
{
    const auto value = option.toValue (text);

    // The unit is stripped only for the digit test; the value comes from the whole text. Both ends
    // of the range are allowed, and the settings stay untouched on failure.
    if (! startsWithNumber (option.stripUnit (text)) || value < option.range.start || value > option.range.end)
        return "bad " + juce::String (option.name) + " value '" + text + "': expected a number from " + rangeText (option);

    settings.*option.value = value;
    return {};
}

/** Reads a level in decibels within the range: a plain number, as -14 or -1.5. */
std::optional<double> parseLevel (const juce::String& text, double minimum, double maximum)
{
    // Spaces around the number are dropped, but a unit or an exponent is refused: "-14" passes,
    // "-14 LUFS" and "1e1" do not.
    const auto trimmed = text.trim();
    if (! startsWithNumber (trimmed) || ! trimmed.containsOnly ("+-.0123456789"))
        return std::nullopt;

    const auto level = trimmed.getDoubleValue();
    if (! (level >= minimum && level <= maximum))
        return std::nullopt;

    return level;
}

// Loudness targets and ceilings as delivery asks for them, and well beyond.
constexpr double lowestLoudness = -70.0, highestLoudness = 0.0;
// applyFileOption checks against these limits and prints them in its messages, so the two change
// together.
constexpr double lowestCeiling = -30.0, highestCeiling = 0.0;

constexpr auto writableNames = ".wav, .aif, .aiff or .flac";
} // namespace

std::optional<juce::int64> parseWholeNumber (const juce::String& text, juce::int64 minimum, juce::int64 maximum)
{
    // Eighteen nines still fit in 64 bits, so the length is checked before converting. The empty
    // text needs its own test because containsOnly accepts it. Leading zeros count towards the
    // length.
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto number = text.getLargeIntValue();
    if (number < minimum || number > maximum)
        return std::nullopt;

    return number;
}


bool isFileOption (const juce::String& name)
{
    // The names listed below must match the branches of applyFileOption, which has no error for a
    // name it does not know.
    const auto isParameter = std::any_of (std::begin (parameterOptions), std::end (parameterOptions), [&name] (const auto& o) { return name == o.name; });
    return isParameter || juce::StringArray { "--bits", "--dither", "--format", "--seed", "--loudness", "--true-peak-max" }.contains (name);
}

// A name that matches no branch returns the empty string, the same as success, so callers check it
// with isFileOption first.
juce::String applyFileOption (const juce::String& name, const juce::String& value, RenderSettings& settings, std::optional<FileFormat>& format)
{
    auto bad = [&] (const juce::String& expected) { return "bad " + name + " value '" + value + "': expected " + expected; };

    if (const auto* option = std::find_if (std::begin (parameterOptions), std::end (parameterOptions), [&name] (const auto& o) { return name == o.name; });
        option != std::end (parameterOptions))
        return parseParameter (*option, value, settings);

    if (name == "--seed")
    {
        if (const auto seed = parseWholeNumber (value, 0, std::numeric_limits<juce::int64>::max()))
            settings.seed = *seed;
        else
            return bad ("a whole number of up to 18 digits");
    }
    else if (name == "--bits")
    {
        if (const auto sampleFormat = sampleFormatNamed (value))
            settings.sampleFormat = *sampleFormat;
        else
            return bad ("16, 24 or 32f");
    }
    else if (name == "--dither")
    {
        if (const auto dither = ditherNamed (value))
            settings.dither = *dither;
        else
            return bad ("tpdf or none");
    }
    else if (name == "--format")
    {
        format = formatNamed (value);
        if (! format.has_value())
            return bad ("wav, aiff or flac");
    }
    else if (name == "--loudness")
    {
        // A bad value leaves the setting empty rather than at its former value; the same goes for
        // the format and the true peak.
        settings.loudness = parseLevel (value, lowestLoudness, highestLoudness);
        if (! settings.loudness.has_value())
            return bad ("a loudness in LUFS from " + juce::String (lowestLoudness, 0) + " to " + juce::String (highestLoudness, 0) + ", e.g. -14");
    }
    else if (name == "--true-peak-max")
    {
        settings.truePeakMax = parseLevel (value, lowestCeiling, highestCeiling);
        if (! settings.truePeakMax.has_value())
            return bad ("a true peak in dBTP from " + juce::String (lowestCeiling, 0) + " to " + juce::String (highestCeiling, 0) + ", e.g. -1");
    }

    return {};
}

juce::String makeJob (const juce::File& input,
                      const std::optional<juce::File>& output,
                      bool intoDirectory,
                      const std::optional<FileFormat>& format,
                      const RenderSettings& settings,
                      const juce::File& workingDirectory,
                      Job& job)
{
    job.input = input;
    // An empty File as the input stands for the demo signal. The suffix keeps an output placed
    // beside its input from taking the input's own name: take.wav gives take-korvanell.
    const auto stem = input == juce::File() ? juce::String ("korvanell-demo") : input.getFileNameWithoutExtension() + "-korvanell";

    if (output.has_value() && ! intoDirectory)
    {
        // A format given explicitly wins over the one the name implies, so an unknown extension is
        // refused only when no format was given.
        const auto named = formatOfFile (*output);
        if (! format.has_value() && ! named.has_value())
            return "cannot write " + quoted (*output) + ": name it " + writableNames + ", or choose a format with --format";

        job.output = *output;
        job.format = format.value_or (named.value_or (FileFormat::wav));
    }
    else
    {
        // Each output keeps its input's format unless told otherwise.
        job.format = format.value_or (formatOfFile (input).value_or (FileFormat::wav));
        // intoDirectory requires an output, which is dereferenced here. The demo has no parent
        // directory, so it falls back to the working directory.
        const auto directory = intoDirectory ? *output : input == juce::File() ? workingDirectory : input.getParentDirectory();
        job.output = directory.getChildFile (stem + extensionOf (job.format));
    }

    // Checked last because the format is only now settled. The job is already filled in when this
    // fails, so it is usable only if the returned message is empty.
    return whyCannotHold (job.format, settings.sampleFormat).isEmpty() ? juce::String()
                                                                       : "cannot write " + quoted (job.output) + ": " + whyCannotHold (job.format, settings.sampleFormat);
}
} // namespace KorvanellRender
