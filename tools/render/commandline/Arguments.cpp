#include "commandline/Arguments.h"

#include "commandline/FileOptions.h"
#include "commandline/Manifest.h"
#include "commandline/Options.h"
#include "files/CdImage.h"
#include "files/Paths.h"
#include "files/Placement.h"
#include "job/Messages.h"

#include <CLI/CLI.hpp>
#include <map>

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
/** The option an argument gives, as --name, --name=value, -x or -xvalue; null for none. */
const Option* optionIn (const std::string& argument)
{
    if (argument.rfind ("--", 0) == 0)
        return optionNamed (argument.substr (0, argument.find ('=')));
    return argument.size() >= 2 && argument[0] == '-' ? optionNamed (argument.substr (0, 2)) : nullptr;
}

/** Whether the argument after this one is its option's value. */
bool takesNextAsValue (const Option* option, const std::string& argument)
{
    return option != nullptr && option->value != nullptr && optionNamed (argument) == option;
}

/**
    Splits the arguments at each --deliver: the run's own first (with everything after
    --, which are inputs, and the options that may stand anywhere), then each
    delivery's, starting with its --deliver PATH.
*/
std::vector<std::vector<std::string>> splitAtDeliveries (const std::vector<std::string>& arguments)
{
    std::vector<std::vector<std::string>> parts (1);
    auto* part = &parts.front();
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument)
    {
        if (*argument == "--")
        {
            parts.front().insert (parts.front().end(), argument, arguments.end());
            break;
        }
        if (*argument == "--deliver" || argument->rfind ("--deliver=", 0) == 0)
            part = &parts.emplace_back();
        const auto* option = optionIn (*argument);
        auto& to = option != nullptr && option->scope == Scope::anywhere ? parts.front() : *part;
        to.push_back (*argument);
        // An option's value is never an option of its own, however it is spelled.
        if (takesNextAsValue (option, *argument) && std::next (argument) != arguments.end())
            to.push_back (*++argument);
    }
    return parts;
}

/** The message when a delivery's arguments hold what belongs to the run, which every delivery shares. */
juce::String whyNotADelivery (const std::vector<std::string>& delivery, const std::vector<std::string>& inputs)
{
    if (! inputs.empty())
        return "after --deliver PATH come that delivery's options; give the inputs, such as '" + bytesAsText (inputs.front()) + "', before the first --deliver";

    for (size_t i = 0; i < delivery.size(); ++i)
    {
        const auto* option = optionIn (delivery[i]);
        if (option != nullptr && option->scope == Scope::run && i > 0)
            return juce::String (bytesAsText (delivery[i].substr (0, delivery[i].find ('='))))
                 + " applies to the whole run, every delivery alike; give it before the first --deliver";
        if (takesNextAsValue (option, delivery[i]))
            ++i;
    }
    return {};
}

/** True when the file is a report this program wrote, as far as its JSON shows: an object listing files. */
bool isReport (const juce::File& file)
{
    // No report of any run comes near this size; a file that does is no report, and is not read whole.
    constexpr juce::int64 largestReport = 64 << 20;
    if (file.getSize() > largestReport)
        return false;
    const auto report = juce::JSON::parse (file);
    return report.isObject() && report["files"].isArray();
}

/**
    Why a report cannot be written where it is asked for: its path names what takes no
    report, a report in place that --overwrite does not let go, or a file the run also
    reads or writes (compared as files, through links and other names). Empty when it can.
*/
juce::String whyNoReport (const juce::String& option, const juce::File& report, const CommandLine& commandLine, const std::vector<std::pair<juce::String, juce::File>>& others)
{
    const auto what = option + " " + quoted (report);
    const auto path = pathOf (report);
    const auto kind = kindOf (path);
    if (kind == PathKind::directory || kind == PathKind::other || kind == PathKind::loop)
        return "cannot write the report " + quoted (report) + ": it is " + nameOf (kind);

    // A stream is written into, and clashes with nothing.
    if (const auto identity = identityOf (path))
        for (const auto& [name, file] : others)
            if (name != option && identityOf (pathOf (file)) == identity)
                return what + " is the same file as " + name + " " + quoted (file) + "; write the report elsewhere";

    if (kind == PathKind::regular && report == commandLine.report && ! commandLine.replaceReport)
        return what + " already exists; use --overwrite to replace it";
    return {};
}

/** Why the run cannot write its reports where they are asked for; empty when it can. */
juce::String whyCannotPlace (const CommandLine& commandLine, const std::optional<std::filesystem::path>& manifest)
{
    std::vector<std::pair<juce::String, juce::File>> files;
    if (manifest.has_value())
        files.emplace_back ("the manifest", fileAt (*manifest));
    for (const auto& job : commandLine.jobs)
    {
        if (job.input != juce::File())
            files.emplace_back ("the input", job.input);
        files.emplace_back ("the output", job.output);
    }
    std::vector<std::pair<juce::String, juce::File>> reports;
    for (const auto& [option, report] : { std::pair ("--report", commandLine.report), std::pair ("--report-lines", commandLine.reportLines) })
        if (report != juce::File())
            reports.emplace_back (option, report);
    files.insert (files.end(), reports.begin(), reports.end());

    for (const auto& [option, report] : reports)
        if (const auto why = whyNoReport (option, report, commandLine, files); why.isNotEmpty())
            return why;
    return {};
}
} // namespace

juce::String whyOutputsClash (const std::vector<Job>& jobs)
{
    // Compared as files, so that a link, a hard link or another spelling is seen through.
    std::map<FileIdentity, const Job*> readers;
    for (const auto& job : jobs)
        if (job.input != juce::File())
            if (const auto identity = identityOf (pathOf (job.input)))
                readers.emplace (*identity, &job);

    for (const auto& writer : jobs)
    {
        const auto identity = identityOf (pathOf (writer.output));
        const auto reader = identity.has_value() ? readers.find (*identity) : readers.end();
        if (reader == readers.end())
            continue;
        const auto& input = reader->second->input;
        const auto named = input == writer.output ? juce::String() : " " + quoted (input);
        if (reader->second == &writer || reader->second->input == writer.input)
            return quoted (writer.output) + " is the input file" + named + "; choose another output";
        return quoted (writer.output) + " is an input of this run" + named + " and the output of another of its files; write that one elsewhere";
    }
    return {};
}

juce::String whyNotTogether (const OptionValues& values)
{
    const auto& target = values.target;
    const auto& outputGain = values.settings.outputGain;
    if (target.matchLoudness && outputGain.has_value())
        return "--match-loudness chooses the output gain itself; leave out --output-gain";

    if (target.loudness.has_value() && outputGain.has_value())
        return "--loudness chooses the output gain itself; leave out --output-gain";

    if (target.loudness.has_value() && target.matchLoudness)
        return "--loudness and --match-loudness each choose the output gain; give one";

    if (target.truePeakMax.has_value() && ! target.loudness.has_value() && ! target.matchLoudness)
        return "--true-peak-max bounds the gain --loudness or --match-loudness chooses; give one of them";

    if (target.strict && ! target.truePeakMax.has_value())
        return "--strict fails a render whose --true-peak-max keeps it from its loudness; give --true-peak-max";

    return {};
}

namespace
{
/** What the arguments say before any job is made: the run's options, its inputs, and each delivery's options. */
struct ReadArguments
{
    OptionValues values;
    std::vector<std::string> inputs;
    std::vector<OptionValues> deliveries; // each the run's options, then its own
};

/** Reads the run's options and then each delivery's, in the order given, so that the first bad one is reported; throws BadArgument. */
ReadArguments readAllOptions (const std::vector<std::string>& arguments)
{
    ReadArguments read;
    const auto parts = splitAtDeliveries (arguments);
    read.inputs = readOptions (parts.front(), read.values);
    for (auto part = std::next (parts.begin()); part != parts.end(); ++part)
    {
        auto& delivery = read.deliveries.emplace_back (read.values);
        if (const auto why = whyNotADelivery (*part, readOptions (*part, delivery)); why.isNotEmpty())
            throw BadArgument { why };
    }
    return read;
}

/** Copies the run's own options into the command line, with its reports' paths resolved from the working directory. */
void takeRunOptions (const OptionValues& values, const std::filesystem::path& here, CommandLine& commandLine)
{
    commandLine.settings = settingsFrom (values);
    const auto& settings = commandLine.settings;
    commandLine.numThreads = values.numThreads;
    commandLine.album = values.album;
    commandLine.showHelp = values.showHelp;
    commandLine.showVersion = values.showVersion;
    if (values.report.has_value())
        commandLine.report = fileAt (resolvePath (here, *values.report));
    // A resumed run's report replaces the report of the run it resumes, and nothing else.
    commandLine.replaceReport = settings.overwrite || (settings.skipExisting && commandLine.report != juce::File() && isReport (commandLine.report));
    if (values.cdImage.has_value())
    {
        commandLine.settings.disc = values.disc;
        commandLine.settings.disc->image = fileAt (resolvePath (here, *values.cdImage));
    }
    commandLine.reportLinesToOutput = values.reportLines == "-";
    if (values.reportLines.has_value() && ! commandLine.reportLinesToOutput)
        commandLine.reportLines = fileAt (resolvePath (here, *values.reportLines));
}

/** Why the run's options cannot go together or with deliveries, checked before any input is looked at; empty when they can. */
juce::String checkRunOptions (const CommandLine& commandLine, const OptionValues& values, bool withDeliveries)
{
    // With deliveries, the run's options are only what each delivery starts from.
    if (const auto why = whyNotTogether (values); why.isNotEmpty() && ! withDeliveries)
        return why;

    if (withDeliveries)
    {
        if (values.output.has_value())
            return "--deliver names each output; leave out -o";
        if (values.manifest.has_value())
            return "--manifest gives each row its own output; give each delivery a row of its own instead of --deliver";
        if (commandLine.album)
            return "--album cannot go with --deliver; render each delivery's album in a run of its own";
    }

    if (commandLine.album && ! values.target.loudness.has_value())
        return "--album chooses one gain for a --loudness target; give --loudness";
    if (values.discOption.has_value() && ! values.cdImage.has_value())
        return juce::String (*values.discOption) + " says what the disc of --cd-image holds; give --cd-image";
    if (values.cdImage.has_value() && ! commandLine.album)
        return "--cd-image makes one disc of an album; give --album";
    return {};
}

/**
    Why the album's CD image cannot be written where it is asked for: a track given a
    CD image's text without one, or one of the image's files an input, an output, the
    manifest or a report of the run, what no file is written as, or a file in place
    that --overwrite does not let go. Empty when it can.
*/
juce::String whyNoImage (const CommandLine& commandLine, const std::optional<std::filesystem::path>& manifest)
{
    const auto& disc = commandLine.settings.disc;
    for (const auto& job : commandLine.jobs)
        if (const auto& track = job.settings.value_or (commandLine.settings).track; ! disc.has_value() && (track.isrc || track.title || track.performer))
            return "--isrc, --title and --performer (and a manifest's columns of those names) say what a CD image holds of a track; give --cd-image";
    if (! disc.has_value())
        return {};

    std::vector<juce::File> others { commandLine.report, commandLine.reportLines };
    if (manifest.has_value())
        others.push_back (fileAt (*manifest));
    for (const auto& job : commandLine.jobs)
        others.insert (others.end(), { job.input, job.output });

    for (const auto& file : cdImageFiles (disc->image))
    {
        const auto what = "cannot write the CD image's " + quoted (file) + ": ";
        const auto path = pathOf (file);
        if (const auto kind = kindOf (path); kind != PathKind::missing && kind != PathKind::regular)
            return what + "it is " + nameOf (kind);
        if (! file.getParentDirectory().isDirectory())
            return what + "no such directory";
        if (file.existsAsFile() && ! commandLine.settings.overwrite)
            return what + "it already exists; use --overwrite to replace it";
        const auto identity = identityOf (path);
        for (const auto& other : others)
            if (other != juce::File() && identityOf (pathOf (other)) == identity)
                return what + "it is " + quoted (other) + ", which the run also reads or writes; name the image otherwise";
    }
    return {};
}

/** Reads the jobs from the manifest's rows, with the checks that only a manifest needs; the first fault's message, empty when none. */
juce::String jobsFromManifest (const OptionValues& values,
                               const std::vector<std::string>& inputs,
                               const std::optional<std::filesystem::path>& output,
                               const std::filesystem::path& here,
                               std::istream* standardInput,
                               CommandLine& commandLine)
{
    if (! inputs.empty())
        return "--manifest names the inputs; give no other";

    const auto& settings = commandLine.settings;
    if (commandLine.album && values.row.has_value())
        return "--album chooses one gain for every row; it cannot render one row alone";

    const ManifestDefaults defaults { settings, values.format, output, here };
    if (const auto read = readManifest (*values.manifest, standardInput, defaults, values.row, commandLine.jobs); read.isNotEmpty())
        return read;

    if (commandLine.album)
        for (const auto& job : commandLine.jobs)
            if (job.settings->target != settings.target)
                return "--album gives every row the run's --loudness, --true-peak-max and --strict; row " + juce::String (job.row)
                     + " has its own";

    const auto manifest = *values.manifest == "-" ? std::nullopt : std::optional (resolvePath (here, *values.manifest));
    if (const auto why = whyNoImage (commandLine, manifest); why.isNotEmpty())
        return why;
    return whyCannotPlace (commandLine, manifest);
}

/** The inputs' paths, each resolved from the working directory; one empty path, the demo's, when none is given. */
std::vector<std::filesystem::path> inputPaths (const std::vector<std::string>& inputs, const std::filesystem::path& here)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& input : inputs)
        paths.push_back (resolvePath (here, input));
    if (paths.empty())
        paths.emplace_back(); // the demo
    return paths;
}

/** Makes a job of each input (the demo when none), once or once for each delivery; the first fault's message, empty when none. */
juce::String jobsFromInputs (const ReadArguments& read,
                             const std::optional<std::filesystem::path>& output,
                             const std::filesystem::path& here,
                             CommandLine& commandLine)
{
    const auto& values = read.values;
    const auto& inputs = read.inputs;
    const auto& deliveries = read.deliveries;
    if (values.row.has_value())
        return "--row picks a row of a --manifest; give the manifest";

    // Several inputs, or an output that is a directory, write each input into it.
    std::error_code notADirectory;
    const auto several = inputs.size() > 1;
    const auto intoDirectory = output.has_value() && (several || std::filesystem::is_directory (*output, notADirectory));

    std::map<FileIdentity, juce::File> outputs; // as files, so that two names of one folder are seen through
    auto addJob = [&] (const std::filesystem::path& input, const std::optional<std::filesystem::path>& to, bool intoIt, const OptionValues& from, const char* whose)
    {
        Job job;
        const auto settings = settingsFrom (from);
        if (const auto why = makeJob (input, to, intoIt, from.format, settings, here, job); why.isNotEmpty())
            return why;

        if (const auto identity = identityOf (pathOf (job.output)))
            if (const auto [earlier, added] = outputs.emplace (*identity, job.output); ! added)
                return "two " + juce::String (whose) + " would both be written to " + quoted (job.output)
                     + (earlier->second == job.output ? juce::String() : " (as " + quoted (earlier->second) + ")") + "; render them into different directories";

        if (! deliveries.empty() && ! job.settings.has_value())
            job.settings = settings;
        commandLine.jobs.push_back (job);
        return juce::String();
    };

    for (const auto& input : inputPaths (inputs, here))
    {
        if (deliveries.empty())
            if (const auto why = addJob (input, output, intoDirectory, values, "inputs"); why.isNotEmpty())
                return why;

        for (const auto& delivery : deliveries)
        {
            const auto to = resolvePath (here, *delivery.deliver);
            const auto what = "--deliver " + quoted (fileAt (to)) + ": ";
            if (several && ! std::filesystem::is_directory (to, notADirectory))
                return what + "with several inputs, each delivery names an existing directory to write them into";
            if (const auto why = whyNotTogether (delivery); why.isNotEmpty())
                return what + why;
            if (const auto why = addJob (input, to, several || std::filesystem::is_directory (to, notADirectory), delivery, "deliveries"); why.isNotEmpty())
                return why;
        }
    }

    if (const auto why = whyOutputsClash (commandLine.jobs); why.isNotEmpty())
        return why;
    if (const auto why = whyNoImage (commandLine, std::nullopt); why.isNotEmpty())
        return why;
    return whyCannotPlace (commandLine, std::nullopt);
}
} // namespace

CommandLine parseArguments (const std::vector<std::string>& arguments, const juce::File& workingDirectory, std::istream* standardInput)
{
    CommandLine commandLine;
    auto fail = [&commandLine] (const juce::String& message)
    {
        commandLine.error = message;
        commandLine.jobs.clear();
        return commandLine;
    };

    ReadArguments read;
    try
    {
        read = readAllOptions (arguments);
    }
    catch (const BadArgument& bad)
    {
        return fail (bad.message);
    }

    const auto& values = read.values;
    const std::filesystem::path here = workingDirectory.getFullPathName().toStdString();
    takeRunOptions (values, here, commandLine);
    if (const auto why = checkRunOptions (commandLine, values, ! read.deliveries.empty()); why.isNotEmpty())
        return fail (why);

    std::optional<std::filesystem::path> output;
    if (values.output.has_value())
        output = resolvePath (here, *values.output);
    std::error_code notADirectory;
    const auto several = read.inputs.size() > 1 || values.manifest.has_value();
    if (several && output.has_value() && ! std::filesystem::is_directory (*output, notADirectory))
        return fail ("with several inputs, -o names an existing directory to write them into; " + quoted (fileAt (*output)) + " is not one");

    const auto why = values.manifest.has_value() ? jobsFromManifest (values, read.inputs, output, here, standardInput, commandLine)
                                                 : jobsFromInputs (read, output, here, commandLine);
    return why.isEmpty() ? commandLine : fail (why);
}
} // namespace KorvanellRender
