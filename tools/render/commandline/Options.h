#pragma once

#include "commandline/Arguments.h"

#include <functional>
#include <string>
#include <vector>

namespace KorvanellRender
{
/** The options a loudness target is read from, kept apart until they are known to go together (whyNotTogether). */
struct TargetOptions
{
    bool matchLoudness = false;                  // --match-loudness
    std::optional<double> loudness, truePeakMax; // --loudness, --true-peak-max
    bool strict = false;                         // --strict
};

/** What the options say, paths as the bytes they were given in. */
struct OptionValues
{
    RenderSettings settings; // its target is made of `target` by settingsFrom()
    TargetOptions target;
    std::optional<FileFormat> format;
    std::optional<std::string> output, deliver, manifest, report, reportLines, cdImage;
    DiscSettings disc;                     // what --cd-image's disc says of itself, once it is asked for
    std::optional<std::string> discOption; // the first option given that only --cd-image's disc takes
    std::optional<int> row;
    int numThreads = 0; // 0: one per core
    bool album = false, showHelp = false, showVersion = false;
};

/** Takes an option's value (ignored for a flag) into the values; the message, naming the option as given, when it is bad. */
using ApplyOption = std::function<juce::String (const std::string& name, const std::string& value, OptionValues& values)>;

/** Where an option may stand among deliveries (--deliver PATH), and what it applies to there. */
enum class Scope
{
    run,      // the whole run, every delivery alike: before the first --deliver
    delivery, // after a --deliver, that delivery alone; before the first, every one
    anywhere  // how the run runs or reports, wherever it stands
};

/** An option of the command line, and of a manifest's columns when it may differ from file to file. */
struct Option
{
    std::vector<std::string> names; // the last, without its dashes, names its manifest column
    const char* value;              // what the usage calls its value; null for a flag
    bool perFile;                   // also a manifest column
    Scope scope;                    // where it may stand among deliveries
    juce::String help;              // what --help says of it
    ApplyOption apply;
};

/** The settings the values give, their target made of its options: one for --match-loudness or --loudness, none for neither. */
RenderSettings settingsFrom (const OptionValues& values);

/** The target's options that give the settings' target, for a manifest's row to start from. */
TargetOptions targetOptionsOf (const RenderSettings& settings);

/** Every option, in the order --help lists them. */
const std::vector<Option>& options();

/** The option of that name (--drive, -j), or null for none. */
const Option* optionNamed (const std::string& name);

/** A manifest's columns: input, output and the per-file options. */
juce::StringArray columnNames();
} // namespace KorvanellRender
