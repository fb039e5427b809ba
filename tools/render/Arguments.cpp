/*
 * Turns the command-line words into a CommandLine holding either jobs to render and run-wide
 * options, or an error and no jobs. parseArguments walks the words once, gathering settings,
 * inputs and paths, and only then checks combinations and builds jobs, so options may stand before
 * or after the inputs they apply to. Jobs come from readManifest when a manifest is named,
 * otherwise from one makeJob call per input. Helpers return a message that is empty when nothing
 * is wrong, and the first non-empty one ends parsing.
 */
#include "Arguments.h"

#include "FileOptions.h"
#include "Manifest.h"

#include <set>

namespace KorvanellRender
{
// Compares every job's output with every other job's input. A job is not compared with itself, and
// an empty input file matches nothing. With inputs a.wav and b.wav, a job for a.wav that writes
// b.wav is refused, since it could replace b.wav before that is read.
juce::String whyOutputsClash (const std::vector<Job>& jobs)
{
    for (const auto& writer : jobs)
        for (const auto& reader : jobs)
            if (&writer != &reader && reader.input != juce::File() && isSameFile (writer.output, reader.input))
                return quoted (writer.output) + " is an input of this run and the output of another of its files; write that one elsewhere";
    return {};
}

// Needs the settings as they stand after the last option, because each rule looks at two or more
// of them whatever order they were given in.
juce::String whyNotTogether (const RenderSettings& settings)
{
    if (settings.matchLoudness && settings.outputGain.has_value())
        return "--match-loudness chooses the output gain itself; leave out --output-gain";

    if (settings.loudness.has_value() && settings.outputGain.has_value())
        return "--loudness chooses the output gain itself; leave out --output-gain";

    if (settings.loudness.has_value() && settings.matchLoudness)
        return "--loudness and --match-loudness each choose the output gain; give one";

    if (settings.truePeakMax.has_value() && ! settings.loudness.has_value() && ! settings.matchLoudness)
        return "--true-peak-max bounds the gain --loudness or --match-loudness chooses; give one of them";

    // The check above has already tied a ceiling to a loudness choice, so passing this one means
    // --strict has both a ceiling and a loudness to judge by.
    if (settings.strict && ! settings.truePeakMax.has_value())
        return "--strict fails a render whose --true-peak-max keeps it from its loudness; give --true-peak-max";

    return {};
}

CommandLine parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory, std::istream* standardInput)
{
    CommandLine commandLine;
    auto& settings = commandLine.settings;
    juce::Array<juce::File> inputs;
    std::optional<juce::File> output;
    std::optional<FileFormat> format;
    std::optional<juce::String> manifest;
    std::optional<int> row;
    bool optionsEnded = false;

    // Returns a copy of the command line with the error set. Jobs are cleared because some may
    // already have been added when a later one fails; flags such as showHelp keep their values.
    auto fail = [&commandLine] (const juce::String& message)
    {
        commandLine.error = message;
        commandLine.jobs.clear();
        return commandLine;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // After "--" even a word like -take.wav is an input.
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
        // Only names starting with "--" are split at '=': --output-gain=-3 gives the name
        // --output-gain and the value -3, while -o=x is looked up whole.
        const auto hasInlineValue = argument.startsWith ("--") && argument.containsChar ('=');
        const auto name = attachedJobs ? juce::String ("-j") : hasInlineValue ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;

        // Values may start with '-' (negative gains), so the next argument is always taken.
        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (attachedJobs)
                return argument.substring (2);

            if (hasInlineValue)
                return argument.fromFirstOccurrenceOf ("=", false, false);

            // Advances the loop's own index so the value is not read again as an argument;
            // takeValue must therefore run at most once per option.
            if (i + 1 < arguments.size())
                return arguments[++i];

            return std::nullopt;
        };

        bool floatOutput = false; // --float is --bits 32f
        // Picks the bool that a valueless option switches on; null means the name is not a flag
        // and goes on to the options that take a value.
        auto* flag = name == "-h" || name == "--help"        ? &commandLine.showHelp
                     : name == "--version"                   ? &commandLine.showVersion
                     : name == "--float"                     ? &floatOutput
                     : name == "--match-loudness"            ? &settings.matchLoudness
                     : name == "--no-clip"                   ? &settings.noClip
                     : name == "--dual-mono"                 ? &settings.dualMono
                     : name == "--strict"                    ? &settings.strict
                     : name == "--skip-existing"             ? &settings.skipExisting
                     : name == "--album"                     ? &commandLine.album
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

        const juce::StringArray runOptions { "-o", "--output", "--block-size", "--report", "--report-lines", "-j", "--jobs", "--manifest", "--row" };
        // Checked before a value is taken, so a mistyped option is reported as unknown and does
        // not swallow the next argument.
        if (! isFileOption (name) && ! runOptions.contains (name))
            return fail ("unknown option '" + name + "'; see --help");

        const auto value = takeValue();
        if (! value.has_value())
            return fail ("option " + name + " needs a value");

        juce::String error;
        // Only records the message; the single check after the chain of branches returns it.
        auto badValue = [&] (const juce::String& expected) { error = "bad " + name + " value '" + *value + "': expected " + expected; };

        if (isFileOption (name))
        {
            error = applyFileOption (name, *value, settings, format);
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
        else if (name == "--row")
        {
            // The upper bound is the largest int, so the cast below cannot lose anything; 0 is
            // refused because rows count from 1.
            if (const auto number = parseWholeNumber (*value, 1, std::numeric_limits<int>::max()))
                row = static_cast<int> (*number);
            else
                badValue ("a row number, from 1 for the first row after the header");
        }
        else if (value->isEmpty())
        {
            // Every option left at this point takes a path. An empty one, as in --report=, would
            // otherwise resolve to the working directory itself.
            error = "option " + name + " needs a path";
        }
        else if (name == "--report")
        {
            commandLine.report = workingDirectory.getChildFile (*value);
        }
        else if (name == "--report-lines")
        {
            // Both fields are set each time, so when the option is repeated the last one wins
            // entirely, whether it names a file or "-".
            commandLine.reportLinesToOutput = *value == "-";
            commandLine.reportLines = commandLine.reportLinesToOutput ? juce::File() : workingDirectory.getChildFile (*value);
        }
        else if (name == "--manifest")
        {
            manifest = *value;
        }
        else
        {
            // Reached by elimination for -o and --output. A name added to runOptions without a
            // branch of its own would end up here and be taken as the output.
            output = workingDirectory.getChildFile (*value);
        }

        if (error.isNotEmpty())
            return fail (error);
    }

    if (const auto why = whyNotTogether (settings); why.isNotEmpty())
        return fail (why);

    if (commandLine.album && ! settings.loudness.has_value())
        return fail ("--album chooses one gain for a --loudness target; give --loudness");

    // Several inputs, or an output that is a directory, write each input into it.
    const auto intoDirectory = output.has_value() && (inputs.size() > 1 || manifest.has_value() || output->isDirectory());
    // For example, a.wav b.wav -o out.wav is refused unless out.wav is an existing directory;
    // several inputs without -o pass.
    if ((inputs.size() > 1 || manifest.has_value()) && output.has_value() && ! output->isDirectory())
        return fail ("with several inputs, -o names an existing directory to write them into; " + quoted (*output) + " is not one");

    if (manifest.has_value())
    {
        if (! inputs.isEmpty())
            return fail ("--manifest names the inputs; give no other");

        if (commandLine.album && row.has_value())
            return fail ("--album chooses one gain for every row; it cannot render one row alone");

        const ManifestDefaults defaults { settings, format, output, workingDirectory };
        if (const auto read = readManifest (*manifest, standardInput, defaults, row, commandLine.jobs); read.isNotEmpty())
            return fail (read);

        // renderAlbum chooses its gain from the run's settings alone, so a row's differing target
        // would not be honoured. The comparison relies on each job from readManifest carrying
        // settings.
        if (commandLine.album)
            for (const auto& job : commandLine.jobs)
                if (job.settings->loudness != settings.loudness || job.settings->truePeakMax != settings.truePeakMax || job.settings->strict != settings.strict)
                    return fail ("--album gives every row the run's --loudness, --true-peak-max and --strict; row " + juce::String (job.row)
                                 + " has its own");

        return commandLine;
    }

    if (row.has_value())
        return fail ("--row picks a row of a --manifest; give the manifest");

    // An empty File stands for no named input, so the loop below still makes one job.
    if (inputs.isEmpty())
        inputs.add (juce::File());

    std::set<juce::String> outputPaths;

    for (const auto& input : inputs)
    {
        Job job;
        if (const auto why = makeJob (input, output, intoDirectory, format, settings, workingDirectory, job); why.isNotEmpty())
            return fail (why);

        // insert gives false for a path already present, so the second of two jobs that both come
        // to out/a.wav stops the run.
        if (! outputPaths.insert (job.output.getFullPathName()).second)
            return fail ("two inputs would both be written to " + quoted (job.output) + "; render them into different directories");

        commandLine.jobs.push_back (job);
    }

    // Waits until all jobs exist, since an output may match an input that comes later in the list.
    if (const auto why = whyOutputsClash (commandLine.jobs); why.isNotEmpty())
        return fail (why);

    return commandLine;
}
} // namespace KorvanellRender
