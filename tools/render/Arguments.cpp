#include "Arguments.h"

#include "Parameters.h"

#include <set>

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
    std::optional<float> RenderSettings::*value;
};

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

    if (! startsWithNumber (option.stripUnit (text)) || value < option.range.start || value > option.range.end)
        return "bad " + juce::String (option.name) + " value '" + text + "': expected a number from " + rangeText (option);

    settings.*option.value = value;
    return {};
}

/** Reads a whole number from 1 to the maximum; digits only, and few enough that they cannot overflow. */
std::optional<juce::int64> parseWholeNumber (const juce::String& text, juce::int64 minimum, juce::int64 maximum)
{
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto number = text.getLargeIntValue();
    if (number < minimum || number > maximum)
        return std::nullopt;

    return number;
}

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

constexpr auto writableNames = ".wav, .aif, .aiff or .flac";
} // namespace

juce::String usage()
{
    const auto& drive = parameterOptions[0];
    const auto& gain = parameterOptions[1];

    return "Usage: korvanell-render [options] [INPUT...]\n"
           "\n"
           "Runs WAV, AIFF or FLAC files (mono or stereo, " + juce::String (minimumSampleRate / 1000.0) + " to " + juce::String (maximumSampleRate / 1000.0) + " kHz) through Korvanell,\n"
           "the same processor the plug-in runs, lined up sample for sample with the input\n"
           "and followed by the processor's short tail. Prints the loudness and peaks of\n"
           "input and output for every file.\n"
           "Without INPUT, renders a built-in six-second stereo demo at 48 kHz.\n"
           "\n"
           "Options:\n"
           "  -o, --output PATH    the output file; with several inputs, an existing\n"
           "                       directory to write them into (default: INPUT-korvanell\n"
           "                       beside each INPUT, in INPUT's format; korvanell-demo.wav\n"
           "                       here for the demo)\n"
           "  --format FORMAT      wav, aiff or flac, whatever the output's name (default:\n"
           "                       the one its name ends in: " + juce::String (writableNames) + ")\n"
           "  --bits BITS          16, 24 or 32f (32-bit float, WAV only) (default 24)\n"
           "  --float              the same as --bits 32f\n"
           "  --drive TEXT         drive, " + rangeText (drive) + ", e.g. \"40%\" (default 0%)\n"
           "  --input-gain TEXT    gain before the tube stage, " + rangeText (gain) + ",\n"
           "                       e.g. \"-3.5 dB\"\n"
           "  --output-gain TEXT   gain after it, the same range (both default to 0 dB)\n"
           "  --match-loudness     choose the output gain, on its " + juce::String (gain.range.step, 1) + " dB steps, that gives\n"
           "                       the output the input's integrated loudness\n"
           "  --no-clip            fail, writing nothing, when integer samples would clip\n"
           "  --seed N             fix the dither's noise so renders repeat bit for bit\n"
           "  --report FILE        also write every file's figures to FILE as JSON\n"
           "  -j, --jobs N         render N files at a time (default: one per core)\n"
           "  --block-size N       samples per processing block, 1 to " + juce::String (maximumBlockSize) + " (default " + juce::String (defaultBlockSize) + ")\n"
           "  -f, --overwrite      replace output files that exist\n"
           "  -h, --help           show this help\n"
           "  --version            show the version\n"
           "\n"
           "Examples:\n"
           "  korvanell-render mix.wav --drive 40% --input-gain \"-3 dB\" -o mix-warm.flac\n"
           "  korvanell-render *.flac -o masters/ -j 2 --bits 24 --report levels.json\n"
           "  korvanell-render mix.wav --drive 70 --match-loudness --float -o compare.wav\n"
           "  korvanell-render mix.aiff --seed 1 -o a.aiff\n"
           "  korvanell-render mix.aiff --seed 1 -o b.aiff && cmp a.aiff b.aiff\n"
           "\n"
           "Values are snapped to the parameters' 0.1 steps, as in a host. Options also take\n"
           "the form --drive=40. The output is never the input, an existing output is only\n"
           "replaced with --overwrite, and a file is only put in place once complete. When\n"
           "integer output would clip, the render says how much; --no-clip makes it fail.\n"
           "\n"
           "Exit status: 0 on success, 1 if any render failed, 2 for bad arguments or an\n"
           "output gain --match-loudness cannot reach. A second Ctrl-C ends the program at\n"
           "once, with status 130, and may leave a hidden temporary file behind.\n";
}

juce::String versionLine()
{
    return juce::String (programName) + " " + KORVANELL_VERSION + "\n";
}

CommandLine parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CommandLine commandLine;
    auto& settings = commandLine.settings;
    juce::Array<juce::File> inputs;
    std::optional<juce::File> output;
    std::optional<FileFormat> format;
    bool optionsEnded = false;

    auto fail = [&commandLine] (const juce::String& message)
    {
        commandLine.error = message;
        commandLine.jobs.clear();
        return commandLine;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (optionsEnded || ! argument.startsWithChar ('-'))
        {
            inputs.add (workingDirectory.getChildFile (argument));
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Also -j4, as make takes it.
        const auto attachedJobs = argument.startsWith ("-j") && argument.length() > 2;
        const auto hasInlineValue = argument.startsWith ("--") && argument.containsChar ('=');
        const auto name = attachedJobs ? juce::String ("-j") : hasInlineValue ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;

        // Values may start with '-' (negative gains), so the next argument is always taken.
        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (attachedJobs)
                return argument.substring (2);

            if (hasInlineValue)
                return argument.fromFirstOccurrenceOf ("=", false, false);

            if (i + 1 < arguments.size())
                return arguments[++i];

            return std::nullopt;
        };

        bool floatOutput = false; // --float is --bits 32f
        auto* flag = name == "-h" || name == "--help"        ? &commandLine.showHelp
                     : name == "--version"                   ? &commandLine.showVersion
                     : name == "--float"                     ? &floatOutput
                     : name == "--match-loudness"            ? &settings.matchLoudness
                     : name == "--no-clip"                   ? &settings.noClip
                     : name == "-f" || name == "--overwrite" ? &settings.overwrite
                                                             : nullptr;
        if (flag != nullptr)
        {
            if (hasInlineValue)
                return fail ("option " + name + " takes no value");

            *flag = true;
            if (floatOutput)
                settings.sampleFormat = SampleFormat::float32;
            continue;
        }

        const auto* parameterOption = std::find_if (std::begin (parameterOptions),
                                                    std::end (parameterOptions),
                                                    [&name] (const auto& option) { return name == option.name; });
        const auto isParameter = parameterOption != std::end (parameterOptions);
        const juce::StringArray valueOptions { "-o", "--output", "--block-size", "--bits", "--format", "--seed", "--report", "-j", "--jobs" };

        if (! isParameter && ! valueOptions.contains (name))
            return fail ("unknown option '" + name + "'; see --help");

        const auto value = takeValue();
        if (! value.has_value())
            return fail ("option " + name + " needs a value");

        juce::String error;
        auto badValue = [&] (const juce::String& expected) { error = "bad " + name + " value '" + *value + "': expected " + expected; };

        if (isParameter)
        {
            error = parseParameter (*parameterOption, *value, settings);
        }
        else if (name == "--block-size")
        {
            if (const auto size = parseWholeNumber (*value, 1, maximumBlockSize))
                settings.blockSize = static_cast<int> (*size);
            else
                badValue ("a whole number from 1 to " + juce::String (maximumBlockSize));
        }
        else if (name == "-j" || name == "--jobs")
        {
            if (const auto jobs = parseWholeNumber (*value, 1, maximumJobs))
                commandLine.numThreads = static_cast<int> (*jobs);
            else
                badValue ("a whole number from 1 to " + juce::String (maximumJobs));
        }
        else if (name == "--seed")
        {
            if (const auto seed = parseWholeNumber (*value, 0, std::numeric_limits<juce::int64>::max()))
                settings.seed = *seed;
            else
                badValue ("a whole number of up to 18 digits");
        }
        else if (name == "--bits")
        {
            if (const auto sampleFormat = sampleFormatNamed (*value))
                settings.sampleFormat = *sampleFormat;
            else
                badValue ("16, 24 or 32f");
        }
        else if (name == "--format")
        {
            format = formatNamed (*value);
            if (! format.has_value())
                badValue ("wav, aiff or flac");
        }
        else if (value->isEmpty())
        {
            error = "option " + name + " needs a path";
        }
        else if (name == "--report")
        {
            commandLine.report = workingDirectory.getChildFile (*value);
        }
        else
        {
            output = workingDirectory.getChildFile (*value);
        }

        if (error.isNotEmpty())
            return fail (error);
    }

    if (settings.matchLoudness && settings.outputGain.has_value())
        return fail ("--match-loudness chooses the output gain itself; leave out --output-gain");

    // Several inputs, or an output that is a directory, write each input into it.
    const auto intoDirectory = output.has_value() && (inputs.size() > 1 || output->isDirectory());
    if (inputs.size() > 1 && output.has_value() && ! output->isDirectory())
        return fail ("with several inputs, -o names an existing directory to write them into; " + quoted (*output) + " is not one");

    if (inputs.isEmpty())
        inputs.add (juce::File());

    std::set<juce::String> outputPaths;

    for (const auto& input : inputs)
    {
        Job job { input, {}, FileFormat::wav };
        const auto stem = input == juce::File() ? juce::String ("korvanell-demo") : input.getFileNameWithoutExtension() + "-korvanell";

        if (output.has_value() && ! intoDirectory)
        {
            const auto named = formatOfFile (*output);
            if (! format.has_value() && ! named.has_value())
                return fail ("cannot write " + quoted (*output) + ": name it " + writableNames + ", or choose a format with --format");

            job.output = *output;
            job.format = format.value_or (named.value_or (FileFormat::wav));
        }
        else
        {
            // Each output keeps its input's format unless told otherwise.
            job.format = format.value_or (formatOfFile (input).value_or (FileFormat::wav));
            const auto directory = intoDirectory ? *output : input == juce::File() ? workingDirectory : input.getParentDirectory();
            job.output = directory.getChildFile (stem + extensionOf (job.format));
        }

        if (const auto why = whyCannotHold (job.format, settings.sampleFormat); why.isNotEmpty())
            return fail ("cannot write " + quoted (job.output) + ": " + why);

        if (! outputPaths.insert (job.output.getFullPathName()).second)
            return fail ("two inputs would both be written to " + quoted (job.output) + "; render them into different directories");

        commandLine.jobs.push_back (job);
    }

    return commandLine;
}
} // namespace KorvanellRender
