#include "commandline/Options.h"

#include "Parameters.h"
#include "files/CdImage.h"
#include "files/Paths.h"

#include <algorithm>
#include <cmath>

namespace KorvanellRender
{
namespace
{
// Loudness targets and ceilings as delivery asks for them, and well beyond.
constexpr double lowestLoudness = -70.0, highestLoudness = 0.0;
constexpr double lowestCeiling = -30.0, highestCeiling = 0.0;

// Gives one wording to the factories' messages, as in: bad --bits value '20': expected 16, 24 or
// 32f. The name is the one the caller passes in, so a manifest cell is reported under its option's
// name as well.
juce::String bad (const std::string& name, const std::string& value, const juce::String& expected)
{
    return "bad " + juce::String (name) + " value '" + bytesAsText (value) + "': expected " + expected;
}

// The plug-in reads a missing number as 0; on the command line that is a typing mistake.
bool startsWithNumber (const juce::String& text)
{
    // Steps over at most one sign and one point, then wants a digit: "-.5 dB" passes and "dB" does
    // not. The text may be empty, since the pointer then rests on the terminating zero, which is
    // neither a sign, a point nor a digit.
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    if (*p == '.')
        ++p;

    return juce::CharacterFunctions::isDigit (*p);
}

/** Reads a whole number from the minimum to the maximum; digits only, and few enough that they cannot overflow. */
std::optional<juce::int64> parseWholeNumber (const juce::String& text, juce::int64 minimum, juce::int64 maximum)
{
    // Eighteen digits reach 999999999999999999, which is below the largest 64-bit value, so the
    // conversion cannot overflow. This also limits an option whose maximum is larger, as --seed's
    // is. Signs and spaces are refused, and leading zeros count towards the length.
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto number = text.getLargeIntValue();
    if (number < minimum || number > maximum)
        return std::nullopt;

    return number;
}

/** Reads a level in decibels within the range: a plain number, as -14 or -1.5. */
std::optional<double> parseLevel (const juce::String& text, double minimum, double maximum)
{
    const auto trimmed = text.trim();
    // The set of characters leaves out letters, so an exponent or a unit is refused: "-14" is
    // read, "-14 LUFS" and "1e1" are not.
    if (! startsWithNumber (trimmed) || ! trimmed.containsOnly ("+-.0123456789"))
        return std::nullopt;

    const auto level = trimmed.getDoubleValue();
    // Both ends of the range are allowed. Written as a negation, the test would also turn away a
    // value that is not a number, for which every comparison is false.
    if (! (level >= minimum && level <= maximum))
        return std::nullopt;

    return level;
}

/** A member of the values, or of their settings. */
template <typename Value>
Value& in (OptionValues& values, Value OptionValues::*member)
{
    return values.*member;
}

// The class in the member pointer's type picks the overload, so a factory can set a member of
// either struct without knowing which one it was given.
template <typename Value>
Value& in (OptionValues& values, Value RenderSettings::*member)
{
    return values.settings.*member;
}

template <typename Value>
Value& in (OptionValues& values, Value TargetOptions::*member)
{
    return values.target.*member;
}

template <typename Value>
Value& in (OptionValues& values, Value TrackText::*member)
{
    return values.settings.track.*member;
}

/** Sets a member to one value: a flag. */
template <typename Member, typename Value>
ApplyOption setTo (Member member, Value value)
{
    // A flag ignores the name and the text and simply stores its value. Options may share a
    // member: --float and --bits both set the sample format, so whichever is applied last stands.
    return [member, value] (const std::string&, const std::string&, OptionValues& values)
    {
        in (values, member) = value;
        return juce::String();
    };
}

/** One of the names `lookup` knows, as 16 or flac. */
template <typename Value, typename Member>
ApplyOption named (std::optional<Value> (*lookup) (const juce::String&), const juce::String& expected, Member member)
{
    return [lookup, expected, member] (const std::string& name, const std::string& value, OptionValues& values)
    {
        const auto found = lookup (utf8Text (value));
        if (! found.has_value())
            return bad (name, value, expected);

        in (values, member) = *found;
        return juce::String();
    };
}

/** The delivery rates as the help and a refusal name them: "44100, 48000, [...] or 192000". */
juce::String deliveryRatesText()
{
    juce::String text;
    for (size_t i = 0; i < deliveryRates.size(); ++i)
        text << (i == 0 ? "" : (i + 1 < deliveryRates.size() ? ", " : " or ")) << deliveryRates[i];
    return text;
}

using ValueText = juce::String (*) (float value, int maximumLength);

// Writes the limits with the plug-in's own value-to-text function, so that help and error messages
// show them the way the plug-in does.
juce::String rangeText (const ParameterRange& range, ValueText fromValue)
{
    return fromValue (range.start, 0) + " to " + fromValue (range.end, 0);
}

/** One of the plug-in's parameters, in the texts the plug-in reads ("40%", "-3 dB"). */
ApplyOption parameter (ParameterRange range,
                       ValueText fromValue,
                       juce::String (*stripUnit) (const juce::String&),
                       float (*toValue) (const juce::String&),
                       std::optional<float> RenderSettings::*member)
{
    // Everything is captured by value, since the function is stored in the table and runs long
    // after this call has returned.
    return [=] (const std::string& name, const std::string& value, OptionValues& values)
    {
        const auto text = utf8Text (value);
        const auto number = toValue (text);
        // The number test is needed as well as the range: a text without a number would be read as
        // 0 and could pass for a value within the range. It looks at the text with its unit
        // stripped, and the limits themselves are allowed.
        if (! startsWithNumber (stripUnit (text)) || number < range.start || number > range.end)
            return bad (name, value, "a number from " + rangeText (range, fromValue));

        values.settings.*member = number;
        return juce::String();
    };
}

/** A level in decibels, within the range. */
ApplyOption level (double minimum, double maximum, const char* what, const char* example, std::optional<double> TargetOptions::*member)
{
    return [=] (const std::string& name, const std::string& value, OptionValues& values)
    {
        values.target.*member = parseLevel (utf8Text (value), minimum, maximum);
        if (! (values.target.*member).has_value())
            return bad (name, value, juce::String (what) + " from " + juce::String (minimum, 0) + " to " + juce::String (maximum, 0) + ", e.g. " + example);

        return juce::String();
    };
}

/** A whole number, which the range keeps within the member's type. */
template <typename Integer>
void assign (Integer& member, juce::int64 number)
{
    member = static_cast<Integer> (number);
}

// Optional members match both templates, and this one is chosen as the more specialised. It
// narrows the number to the contained type first, so an std::optional<int> is given an int.
template <typename Integer>
void assign (std::optional<Integer>& member, juce::int64 number)
{
    member = static_cast<Integer> (number);
}

/** A whole number within the range. */
template <typename Member>
ApplyOption wholeNumber (juce::int64 minimum, juce::int64 maximum, const juce::String& expected, Member member)
{
    return [=] (const std::string& name, const std::string& value, OptionValues& values)
    {
        // The range is tested in 64 bits, before assign narrows the number. A table entry's
        // maximum therefore has to fit its member's type: --row, an int, stops at the largest int.
        const auto number = parseWholeNumber (utf8Text (value), minimum, maximum);
        if (! number.has_value())
            return bad (name, value, expected);

        assign (in (values, member), *number);
        return juce::String();
    };
}

/** A path, kept as the bytes it was given in. */
ApplyOption path (std::optional<std::string> OptionValues::*member)
{
    return [member] (const std::string& name, const std::string& value, OptionValues& values)
    {
        // resolvePath turns an empty text into the base directory itself, so an empty path is
        // refused here. Whether the path exists is not looked at.
        if (value.empty())
            return "option " + juce::String (name) + " needs a path";

        values.*member = value;
        return juce::String();
    };
}

/** Text that `whyNot` checks, set into the member, as a CD image's ISRC or title. */
template <typename Member>
ApplyOption checkedText (juce::String (*whyNot) (const juce::String&), Member member)
{
    return [=] (const std::string& name, const std::string& value, OptionValues& values)
    {
        const auto text = utf8Text (value);
        if (const auto why = whyNot (text); why.isNotEmpty())
            return "bad " + juce::String (name) + " value: " + why;
        in (values, member) = text;
        return juce::String();
    };
}

/** What a CD image's disc says of itself: held until the run knows it writes one. */
ApplyOption discText (juce::String (*whyNot) (const juce::String&), juce::String DiscSettings::*member)
{
    return [=] (const std::string& name, const std::string& value, OptionValues& values)
    {
        const auto text = utf8Text (value);
        if (const auto why = whyNot (text); why.isNotEmpty())
            return "bad " + juce::String (name) + " value: " + why;
        values.disc.*member = text;
        values.discOption = values.discOption.value_or (name);
        return juce::String();
    };
}

/** The silence between a CD image's tracks, in seconds, taken to the nearest frame. */
ApplyOption discGap()
{
    return [] (const std::string& name, const std::string& value, OptionValues& values)
    {
        constexpr double longestGap = 60.0;
        const auto seconds = parseLevel (utf8Text (value), 0.0, longestGap);
        if (! seconds.has_value())
            return bad (name, value, "seconds from 0 to " + juce::String (longestGap, 0) + ", e.g. 2 or 0.5");
        values.disc.gapFrames = static_cast<int> (std::lround (*seconds * cdFramesPerSecond));
        values.discOption = values.discOption.value_or (name);
        return juce::String();
    };
}

/** A per-file option's manifest column: its long name without the dashes. */
std::string columnOf (const Option& option)
{
    // Relies on the long name being the last in an entry's list and starting with two dashes: {
    // "-o", "--output" } gives "output".
    return option.names.back().substr (2);
}

// Lists the columns in the table's order. It takes the table as an argument because makeTable
// needs the list while options() is still being initialised, when calling options() again would
// not be allowed.
juce::StringArray perFileColumns (const std::vector<Option>& table)
{
    juce::StringArray columns;
    for (const auto& option : table)
        if (option.perFile)
            columns.add (columnOf (option));
    return columns;
}

std::vector<Option> makeTable()
{
    using namespace ParameterRanges;
    const auto driveRange = rangeText (drive, ParameterText::fromDrive);
    const auto gainRange = rangeText (gain, ParameterText::fromGain);
    const auto gainSteps = "on its " + juce::String (gain.step, 1) + " dB steps";
    const auto rates = deliveryRatesText();

    std::vector<Option> table {
        { { "-o", "--output" }, "PATH", false, Scope::run, "the output file; with several inputs, an existing directory to write them into (default: INPUT-korvanell beside each INPUT, in INPUT's format; korvanell-demo.wav here for the demo)", path (&OptionValues::output) },
        { { "--deliver" }, "PATH", false, Scope::run, "one output of several from one pass: PATH is written at the options that follow it, up to the next --deliver, and at the run's for the rest; with several inputs, PATH is an existing directory to write them into", path (&OptionValues::deliver) },
        { { "--format" }, "FORMAT", true, Scope::delivery, "wav, aiff, flac, mp3 or opus, whatever the output's name (default: the one its name ends in: .wav, .aif, .aiff, .flac, .mp3 or .opus); MP3 and Opus are encoded from the 32-bit float samples, which --bits and --dither leave as they are, and Opus at 48000 Hz, converted to it", named (formatNamed, "wav, aiff, flac, mp3 or opus", &OptionValues::format) },
        { { "--bitrate" }, "KBPS", true, Scope::delivery, "an MP3's constant bit rate, 64 to 320 (default " + juce::String (defaultMp3Bitrate) + "), or an Opus file's, which varies around it, 6 to 256 a channel (default " + juce::String (defaultOpusBitrate) + ")", wholeNumber (1, 1000, "a bit rate in kbit/s, e.g. 320", &RenderSettings::bitrate) },
        { { "--vbr" }, "Q", true, Scope::delivery, "write the MP3 at LAME's variable bit rate of quality Q instead, 0 (best, about 245 kbit/s) to 9", wholeNumber (0, 9, "a quality from 0 (best) to 9", &RenderSettings::vbrQuality) },
        { { "--bits" }, "BITS", true, Scope::delivery, "16, 24 or 32f (32-bit float, WAV only) (default 24)", named (sampleFormatNamed, "16, 24 or 32f", &RenderSettings::sampleFormat) },
        { { "--float" }, nullptr, false, Scope::delivery, "the same as --bits 32f", setTo (&RenderSettings::sampleFormat, SampleFormat::float32) },
        { { "--rate" }, "HZ", true, Scope::delivery, "deliver at this sample rate, converted after the processor and before the word length: " + rates + ", from any of those (default: the input's)", named (deliveryRateNamed, rates, &RenderSettings::rate) },
        { { "--dither" }, "tpdf|shaped|none", true, Scope::delivery, "how integer samples are rounded: tpdf adds one step of triangular noise at each side first, as sox does, so quiet passages keep no distortion (default tpdf); shaped, at 44.1 and 48 kHz, also moves that noise from the middle of the band, where it is heard most, to above 15 kHz", named (ditherNamed, "tpdf, shaped or none", &RenderSettings::dither) },
        { { "--drive" }, "TEXT", true, Scope::run, "drive, " + driveRange + ", e.g. \"40%\" (default 0%)", parameter (drive, ParameterText::fromDrive, ParameterText::stripDriveUnit, ParameterText::toDrive, &RenderSettings::drive) },
        { { "--input-gain" }, "TEXT", true, Scope::run, "gain before the tube stage, " + gainRange + ", e.g. \"-3.5 dB\"", parameter (gain, ParameterText::fromGain, ParameterText::stripGainUnit, ParameterText::toGain, &RenderSettings::inputGain) },
        { { "--output-gain" }, "TEXT", true, Scope::delivery, "gain after it, the same range (both default to 0 dB)", parameter (gain, ParameterText::fromGain, ParameterText::stripGainUnit, ParameterText::toGain, &RenderSettings::outputGain) },
        { { "--match-loudness" }, nullptr, false, Scope::delivery, "choose the output gain, " + gainSteps + ", that gives the output the input's integrated loudness", setTo (&TargetOptions::matchLoudness, true) },
        { { "--loudness" }, "LUFS", true, Scope::delivery, "choose the output gain, " + gainSteps + ", that gives the output this integrated loudness, e.g. -14", level (lowestLoudness, highestLoudness, "a loudness in LUFS", "-14", &TargetOptions::loudness) },
        { { "--true-peak-max" }, "DBTP", true, Scope::delivery, "keep the output's true peak at or below this, e.g. -1: the gain is lowered, never limited, and the report says when the ceiling decided and by how much it missed", level (lowestCeiling, highestCeiling, "a true peak in dBTP", "-1", &TargetOptions::truePeakMax) },
        { { "--strict" }, nullptr, false, Scope::delivery, "fail, writing nothing, when the ceiling keeps the output from the loudness asked for (with --album, the album's)", setTo (&TargetOptions::strict, true) },
        { { "--dual-mono" }, nullptr, false, Scope::run, "measure a mono file as played from two loudspeakers, 3 dB louder, as ffmpeg's loudnorm and some streaming services do", setTo (&RenderSettings::dualMono, true) },
        { { "--album" }, nullptr, false, Scope::run, "one output gain for every file, chosen so that all of them as one programme meet --loudness and none crosses --true-peak-max; the tracks keep their relative levels", setTo (&OptionValues::album, true) },
        { { "--loudness-tags" }, nullptr, false, Scope::delivery, "write the tags players level by, measured on the delivered file: ReplayGain 2.0's gain (to -18 LUFS) and true peak into FLAC and MP3, the R128 gain (to -23 LUFS) into Opus; the track's and, with --album, the album's", setTo (&RenderSettings::loudnessTags, true) },
        { { "--cd-image" }, "NAME", false, Scope::run, "with --album, also write the album as one CD image: NAME.bin (16-bit stereo samples, little-endian, at 44.1 kHz), NAME.cue, NAME.toc (for cdrdao) and NAME-pq.txt, the PQ sheet; it holds the album's own samples, so the album is delivered at --bits 16 and 44.1 kHz", path (&OptionValues::cdImage) },
        { { "--gap" }, "SECONDS", false, Scope::run, "silence before each of a CD image's tracks after the first, on its frames of 1/75 s (default 2); a track is padded with silence to the frame after its end. With 0 the album plays through: each track's samples follow the last one's, and its index falls on the frame at or before its first sample", discGap() },
        { { "--catalog" }, "EAN", false, Scope::run, "a CD image's catalogue number: 13 digits, a UPC/EAN with its check digit", discText (whyNotACatalogNumber, &DiscSettings::catalog) },
        { { "--disc-title" }, "TEXT", false, Scope::run, "a CD image's title in its CD-TEXT (default: the first track's album tag)", discText (whyNotCdText, &DiscSettings::title) },
        { { "--disc-performer" }, "TEXT", false, Scope::run, "its performer (default: the one every track has)", discText (whyNotCdText, &DiscSettings::performer) },
        { { "--isrc" }, "CODE", true, Scope::run, "a track's ISRC in a CD image: 12 characters, CC-XXX-YY-NNNNN, with or without the dashes (default: the input's ISRC tag)", checkedText (whyNotAnIsrc, &TrackText::isrc) },
        { { "--title" }, "TEXT", true, Scope::run, "a track's title in a CD image's CD-TEXT: up to 80 characters of ISO 8859-1 (default: the input's title tag)", checkedText (whyNotCdText, &TrackText::title) },
        { { "--performer" }, "TEXT", true, Scope::run, "a track's performer there, the same (default: the input's artist tag)", checkedText (whyNotCdText, &TrackText::performer) },
        { { "--no-clip" }, nullptr, false, Scope::delivery, "fail, writing nothing, when integer samples would clip", setTo (&RenderSettings::noClip, true) },
        { { "--seed" }, "N", true, Scope::run, "fix the dithers' noise so renders repeat bit for bit", wholeNumber (0, std::numeric_limits<juce::int64>::max(), "a whole number of up to 18 digits", &RenderSettings::seed) },
        { { "--manifest" }, "FILE", false, Scope::run, {}, path (&OptionValues::manifest) },
        { { "--row" }, "N", false, Scope::run, "render only row N of the manifest (1 is the first after the header), one job of a job runner", wholeNumber (1, std::numeric_limits<int>::max(), "a row number, from 1 for the first row after the header", &OptionValues::row) },
        { { "--skip-existing" }, nullptr, false, Scope::run, "leave an output in place that this run would write (its input, settings and seed, as the file records them) and report it skipped, to resume a run; any other output of that name fails, or is rendered again with --overwrite", setTo (&RenderSettings::skipExisting, true) },
        { { "--report" }, "FILE", false, Scope::anywhere, "also write every file's figures to FILE as JSON", path (&OptionValues::report) },
        { { "--report-lines" }, "FILE", false, Scope::anywhere, "add one JSON line per file to FILE, which many runs may share; - prints the lines instead of the tables", path (&OptionValues::reportLines) },
        { { "-j", "--jobs" }, "N", false, Scope::anywhere, "render N files at a time (default: one per core)", wholeNumber (1, maximumJobs, "a whole number from 1 to " + juce::String (maximumJobs), &OptionValues::numThreads) },
        { { "--block-size" }, "N", false, Scope::anywhere, "samples per processing block, 1 to " + juce::String (maximumBlockSize) + " (default " + juce::String (defaultBlockSize) + ")", wholeNumber (1, maximumBlockSize, "a whole number from 1 to " + juce::String (maximumBlockSize), &RenderSettings::blockSize) },
        { { "-f", "--overwrite" }, nullptr, false, Scope::run, "replace output files and reports that exist", setTo (&RenderSettings::overwrite, true) },
        { { "-h", "--help" }, nullptr, false, Scope::anywhere, "show this help", setTo (&OptionValues::showHelp, true) },
        { { "--version" }, nullptr, false, Scope::anywhere, "show the version", setTo (&OptionValues::showVersion, true) },
    };

    // The manifest's help names its columns, which the per-file options are.
    auto& manifest = *std::find_if (table.begin(), table.end(), [] (const Option& option)
                                    {
                                        return option.names.front() == "--manifest";
                                    });
    manifest.help = "render the rows of a CSV file (- for standard input): a header, then one row per file, with columns input, output and any of "
                  + perFileColumns (table).joinIntoString (", ") + "; empty cells take the command line's options";
    return table;
}
} // namespace

RenderSettings settingsFrom (const OptionValues& values)
{
    auto settings = values.settings;
    const auto& target = values.target;
    settings.target.reset();
    if (target.matchLoudness || target.loudness.has_value())
        settings.target = LoudnessTarget { target.loudness, target.truePeakMax, target.strict };
    return settings;
}

TargetOptions targetOptionsOf (const RenderSettings& settings)
{
    if (! settings.target.has_value())
        return {};
    const auto& target = *settings.target;
    return { target.matchesInput(), target.loudness, target.truePeakMax, target.strict };
}

const std::vector<Option>& options()
{
    // A local static is built once, on the first call, even when several threads arrive together.
    // As the table is constant from then on, pointers to its entries stay valid until the program
    // ends.
    static const auto table = makeTable();
    return table;
}

const Option* optionNamed (const std::string& name)
{
    const auto& table = options();
    const auto found = std::find_if (table.begin(), table.end(), [&name] (const Option& option)
                                     {
                                         // Short and long names are searched alike and must match
                                         // exactly, dashes and case included. The manifest reader
                                         // therefore puts its column names in lower case and adds
                                         // the dashes before it asks.
                                         return std::find (option.names.begin(), option.names.end(), name) != option.names.end();
                                     });
    // The pointer leads into the shared table, so the caller must not delete it; null means that
    // no option has this name.
    return found == table.end() ? nullptr : &*found;
}

juce::StringArray columnNames()
{
    // These two are added by hand because they are not per-file options: --output belongs to the
    // run, and the table has no --input at all.
    juce::StringArray columns { "input", "output" };
    columns.addArray (perFileColumns (options()));
    return columns;
}
} // namespace KorvanellRender
