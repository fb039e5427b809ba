#include "Arguments.h"

#include "FileOptions.h"
#include "Manifest.h"
#include "Options.h"

#include <CLI/CLI.hpp>
#include <set>

namespace KorvanellRender
{
namespace
{
/** Stops the reading of the arguments at the first bad one, with the message. */
struct BadArgument
{
    juce::String message;
};

/**
    Reads the options into `values`, each as it comes, so that of an option given twice
    the last counts and the first bad one is the one reported. Returns the inputs.
*/
std::vector<std::string> readOptions (const std::vector<std::string>& arguments, OptionValues& values)
{
    CLI::App app;
    app.set_help_flag(); // -h is in the table, as --help prints our own usage
    // What is not an option is left, in order, for the inputs and the unknown options below.
    app.allow_extras();

    for (const auto& option : options())
        for (const auto& name : option.names)
        {
            // A CLI11 option to each name, so that messages name the option as it was given.
            auto* added = app.add_option (name, [&option, &values, name] (const CLI::results_t& results)
                                          {
                                              // A flag reads "true" unless given a value of its own, as --float=yes.
                                              if (option.value == nullptr && results.front() != "true")
                                                  throw BadArgument { "option " + juce::String (name) + " takes no value" };

                                              if (const auto why = option.apply (name, results.front(), values); why.isNotEmpty())
                                                  throw BadArgument { why };

                                              return true;
                                          });
            added->trigger_on_parse();
            if (option.value == nullptr)
                added->expected (0);
        }

    // CLI11 reads --name= as --name alone, and would take the next argument as its value:
    // before --, such an empty value becomes an argument of its own.
    std::vector<std::string> given;
    const auto optionsEnd = std::find (arguments.begin(), arguments.end(), "--");
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument)
    {
        const auto name = argument->substr (0, argument->size() - 1);
        const auto* option = argument < optionsEnd && name.rfind ("--", 0) == 0 && argument->back() == '=' ? optionNamed (name) : nullptr;
        if (option != nullptr && option->value != nullptr)
            given.insert (given.end(), { name, {} });
        else
            given.push_back (*argument);
    }

    try
    {
        app.parse (std::vector<std::string> (given.rbegin(), given.rend())); // CLI11 takes them last first
    }
    catch (const CLI::ArgumentMismatch&)
    {
        // An option takes the next argument whatever it looks like (a gain of -3), so only the last can lack one.
        throw BadArgument { "option " + bytesAsText (arguments.back()) + " needs a value" };
    }

    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (const auto& argument : app.remaining())
    {
        if (! optionsEnded && argument == "--")
            optionsEnded = true;
        else if (! optionsEnded && argument.rfind ("-", 0) == 0)
            throw BadArgument { "unknown option '" + bytesAsText (argument.substr (0, argument.find ('='))) + "'; see --help" };
        else
            inputs.push_back (argument);
    }
    return inputs;
}
} // namespace

juce::String whyOutputsClash (const std::vector<Job>& jobs)
{
    for (const auto& writer : jobs)
        for (const auto& reader : jobs)
            if (&writer != &reader && reader.input != juce::File() && isSameFile (writer.output, reader.input))
                return quoted (writer.output) + " is an input of this run and the output of another of its files; write that one elsewhere";
    return {};
}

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

    if (settings.strict && ! settings.truePeakMax.has_value())
        return "--strict fails a render whose --true-peak-max keeps it from its loudness; give --true-peak-max";

    return {};
}

CommandLine parseArguments (const std::vector<std::string>& arguments, const juce::File& workingDirectory, std::istream* standardInput)
{
    CommandLine commandLine;
    auto fail = [&commandLine] (const juce::String& message)
    {
        commandLine.error = message;
        commandLine.jobs.clear();
        return commandLine;
    };

    OptionValues values;
    std::vector<std::string> inputs;
    try
    {
        inputs = readOptions (arguments, values);
    }
    catch (const BadArgument& bad)
    {
        return fail (bad.message);
    }

    const std::filesystem::path here = workingDirectory.getFullPathName().toStdString();
    commandLine.settings = values.settings;
    const auto& settings = commandLine.settings;
    commandLine.numThreads = values.numThreads;
    commandLine.album = values.album;
    commandLine.showHelp = values.showHelp;
    commandLine.showVersion = values.showVersion;
    if (values.report.has_value())
        commandLine.report = fileAt (resolvePath (here, *values.report));
    commandLine.reportLinesToOutput = values.reportLines == "-";
    if (values.reportLines.has_value() && ! commandLine.reportLinesToOutput)
        commandLine.reportLines = fileAt (resolvePath (here, *values.reportLines));

    if (const auto why = whyNotTogether (settings); why.isNotEmpty())
        return fail (why);

    if (commandLine.album && ! settings.loudness.has_value())
        return fail ("--album chooses one gain for a --loudness target; give --loudness");

    // Several inputs, or an output that is a directory, write each input into it.
    std::optional<std::filesystem::path> output;
    if (values.output.has_value())
        output = resolvePath (here, *values.output);
    std::error_code notADirectory;
    const auto several = inputs.size() > 1 || values.manifest.has_value();
    const auto intoDirectory = output.has_value() && (several || std::filesystem::is_directory (*output, notADirectory));
    if (several && output.has_value() && ! std::filesystem::is_directory (*output, notADirectory))
        return fail ("with several inputs, -o names an existing directory to write them into; " + quoted (fileAt (*output)) + " is not one");

    if (values.manifest.has_value())
    {
        if (! inputs.empty())
            return fail ("--manifest names the inputs; give no other");

        if (commandLine.album && values.row.has_value())
            return fail ("--album chooses one gain for every row; it cannot render one row alone");

        const ManifestDefaults defaults { settings, values.format, output, here };
        if (const auto read = readManifest (*values.manifest, standardInput, defaults, values.row, commandLine.jobs); read.isNotEmpty())
            return fail (read);

        if (commandLine.album)
            for (const auto& job : commandLine.jobs)
                if (job.settings->loudness != settings.loudness || job.settings->truePeakMax != settings.truePeakMax || job.settings->strict != settings.strict)
                    return fail ("--album gives every row the run's --loudness, --true-peak-max and --strict; row " + juce::String (job.row)
                                 + " has its own");

        return commandLine;
    }

    if (values.row.has_value())
        return fail ("--row picks a row of a --manifest; give the manifest");

    std::vector<std::filesystem::path> paths;
    for (const auto& input : inputs)
        paths.push_back (resolvePath (here, input));
    if (paths.empty())
        paths.emplace_back(); // the demo

    std::set<std::filesystem::path> outputPaths;

    for (const auto& input : paths)
    {
        Job job;
        if (const auto why = makeJob (input, output, intoDirectory, values.format, settings, here, job); why.isNotEmpty())
            return fail (why);

        if (! outputPaths.insert (job.output.getFullPathName().toStdString()).second)
            return fail ("two inputs would both be written to " + quoted (job.output) + "; render them into different directories");

        commandLine.jobs.push_back (job);
    }

    if (const auto why = whyOutputsClash (commandLine.jobs); why.isNotEmpty())
        return fail (why);

    return commandLine;
}
} // namespace KorvanellRender
