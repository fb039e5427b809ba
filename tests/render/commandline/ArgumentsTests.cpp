#include "commandline/Arguments.h"
#include "commandline/Options.h"
#include "commandline/Usage.h"
#include "files/Paths.h"
#include "files/Tags.h"
#include "render/RenderFixture.h"

#include <filesystem>
#include <fstream>

namespace
{
using namespace RenderTesting;

//==============================================================================
TEST_F (RenderTest, ParsesGoodArguments)
{
    struct Case
    {
        juce::StringArray arguments;
        juce::String input, output; // relative to the working directory; no input means the demo
        std::optional<float> drive, inputGain, outputGain;
        int blockSize;
        bool floatOutput, overwrite;
    };

    const Case cases[] = {
        { {}, {}, "korvanell-demo.wav", {}, {}, {}, 512, false, false },
        { { "song.wav" }, "song.wav", "song-korvanell.wav", {}, {}, {}, 512, false, false },
        { { "sub/take.aiff" }, "sub/take.aiff", "sub/take-korvanell.aiff", {}, {}, {}, 512, false, false },
        { { "sub/take.aiff", "-o", "out.wav" }, "sub/take.aiff", "out.wav", {}, {}, {}, 512, false, false },
        { { "--output=mix/out.wav" }, {}, "mix/out.wav", {}, {}, {}, 512, false, false },
        { { "--", "-odd.wav" }, "-odd.wav", "-odd-korvanell.wav", {}, {}, {}, 512, false, false },
        { { "--drive", "40%" }, {}, "korvanell-demo.wav", 40.0f, {}, {}, 512, false, false },
        { { "--drive=37.5" }, {}, "korvanell-demo.wav", 37.5f, {}, {}, 512, false, false },
        { { "--input-gain", "-3.5 dB", "--output-gain", "+2db" }, {}, "korvanell-demo.wav", {}, -3.5f, 2.0f, 512, false, false },
        { { "--drive", "100 %", "--input-gain", "-30dB", "--output-gain", "30" },
          {}, "korvanell-demo.wav", 100.0f, -30.0f, 30.0f, 512, false, false },
        { { "--block-size", "1", "--float", "-f" }, {}, "korvanell-demo.wav", {}, {}, {}, 1, true, true },
        { { "--block-size=65536", "--overwrite" }, {}, "korvanell-demo.wav", {}, {}, {}, 65536, false, true },
        { { "--bits", "32f" }, {}, "korvanell-demo.wav", {}, {}, {}, 512, true, false },
        { { "-fo", "mix/out.wav" }, {}, "mix/out.wav", {}, {}, {}, 512, false, true }, // short flags go together
        { { "--drive", "10", "--drive=20" }, {}, "korvanell-demo.wav", 20.0f, {}, {}, 512, false, false }, // the last counts
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto commandLine = parseArguments (argumentsOf (c.arguments), directory);
        const auto& settings = commandLine.settings;

        EXPECT_EQ (commandLine.error, juce::String());
        EXPECT_FALSE (commandLine.showHelp);
        ASSERT_EQ (commandLine.jobs.size(), 1u);
        EXPECT_EQ (commandLine.jobs[0].input, c.input.isEmpty() ? juce::File() : file (c.input));
        EXPECT_EQ (commandLine.jobs[0].output, file (c.output));
        EXPECT_EQ (settings.drive, c.drive);
        EXPECT_EQ (settings.inputGain, c.inputGain);
        EXPECT_EQ (settings.outputGain, c.outputGain);
        EXPECT_EQ (settings.blockSize, c.blockSize);
        EXPECT_EQ (settings.sampleFormat == SampleFormat::float32, c.floatOutput);
        EXPECT_EQ (settings.overwrite, c.overwrite);
    }
}

TEST_F (RenderTest, ChoosesEachOutputsNameAndFormat)
{
    ASSERT_TRUE (file ("masters").createDirectory());

    struct Case
    {
        juce::StringArray arguments;
        std::vector<std::pair<const char*, FileFormat>> outputs; // one per input, in order
        SampleFormat sampleFormat;
    };

    const Case cases[] = {
        { { "a.flac" }, { { "a-korvanell.flac", FileFormat::flac } }, SampleFormat::int24 },
        { { "a.AIF", "--bits", "16" }, { { "a-korvanell.aiff", FileFormat::aiff } }, SampleFormat::int16 },
        { { "a.caf" }, { { "a-korvanell.wav", FileFormat::wav } }, SampleFormat::int24 },
        { { "a.wav", "-o", "b.Flac" }, { { "b.Flac", FileFormat::flac } }, SampleFormat::int24 },
        { { "a.wav", "-o", "b.aif" }, { { "b.aif", FileFormat::aiff } }, SampleFormat::int24 },
        { { "a.wav", "-o", "b.bin", "--format", "AIFF" }, { { "b.bin", FileFormat::aiff } }, SampleFormat::int24 },
        { { "a.wav", "--format=flac", "--bits=16" }, { { "a-korvanell.flac", FileFormat::flac } }, SampleFormat::int16 },
        { { "a.wav", "-o", "masters" }, { { "masters/a-korvanell.wav", FileFormat::wav } }, SampleFormat::int24 },
        { { "a.wav", "sub/b.flac", "-o", "masters", "--float", "--format", "wav" },
          { { "masters/a-korvanell.wav", FileFormat::wav }, { "masters/b-korvanell.wav", FileFormat::wav } },
          SampleFormat::float32 },
        { { "a.wav", "sub/b.aiff", "-j2" }, { { "a-korvanell.wav", FileFormat::wav }, { "sub/b-korvanell.aiff", FileFormat::aiff } }, SampleFormat::int24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto commandLine = parseArguments (argumentsOf (c.arguments), directory);

        EXPECT_EQ (commandLine.error, juce::String());
        EXPECT_EQ (commandLine.settings.sampleFormat, c.sampleFormat);
        ASSERT_EQ (commandLine.jobs.size(), c.outputs.size());
        for (size_t i = 0; i < c.outputs.size(); ++i)
        {
            EXPECT_EQ (commandLine.jobs[i].output, file (c.outputs[i].first));
            EXPECT_EQ (commandLine.jobs[i].format, c.outputs[i].second);
        }
    }

    const auto options = parseArguments ({ "--seed", "123456789012345678", "-j", "3", "--no-clip", "--match-loudness", "--report", "r.json" }, directory);
    EXPECT_EQ (options.error, juce::String());
    EXPECT_EQ (options.settings.seed, 123456789012345678);
    EXPECT_EQ (options.numThreads, 3);
    EXPECT_TRUE (options.settings.noClip);
    ASSERT_TRUE (options.settings.target.has_value());
    EXPECT_TRUE (options.settings.target->matchesInput());
    EXPECT_EQ (options.report, file ("r.json"));
}

TEST_F (RenderTest, RejectsBadArgumentsWithOneLine)
{
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "--drive", "abc" }, "bad --drive value 'abc': expected a number from 0.0% to 100.0%" },
        { { "--drive", "%" }, "'%'" },
        { { "--drive", "" }, "''" },
        { { "--drive", "100.5" }, "'100.5'" },
        { { "--drive=-1%" }, "'-1%'" },
        { { "--input-gain", "dB" }, "bad --input-gain value 'dB': expected a number from -30.0 dB to 30.0 dB" },
        { { "--input-gain", "-30.1 dB" }, "'-30.1 dB'" },
        { { "--output-gain", "31" }, "bad --output-gain value '31'" },
        { { "--output-gain" }, "--output-gain needs a value" },
        { { "--block-size", "0" }, "bad --block-size value '0'" },
        { { "--block-size", "65537" }, "'65537'" },
        { { "--block-size", "99999999999" }, "'99999999999'" },
        { { "--block-size", "1.5" }, "'1.5'" },
        { { "--block-size", "-4" }, "'-4'" },
        { { "--bogus" }, "unknown option '--bogus'" },
        { { "-x", "in.wav" }, "unknown option '-x'" },
        { { "--float=yes" }, "--float takes no value" },
        { { "-o" }, "-o needs a value" },
        { { "-o", "" }, "-o needs a path" },
        { { "a.wav", "b.wav", "-o", "out.wav" }, "with several inputs, -o names an existing directory" },
        { { "a.wav", "sub/a.wav", "-o", "." }, "two inputs would both be written to" },
        { { "-o", "out.ogg" }, "name it .wav, .aif, .aiff, .flac, .mp3 or .opus, or choose a format with --format" },
        { { "-o", "out" }, "name it .wav" },
        { { "-o", "out.flac", "--bits", "32f" }, "FLAC is written with 16 or 24 bits; write a .wav file for 32-bit float" },
        { { "in.aiff", "--float" }, "AIFF is written with 16 or 24 bits" },
        { { "in.wav", "--format", "flac", "--float" }, "FLAC is written with 16 or 24 bits" },
        { { "--bits", "20" }, "bad --bits value '20': expected 16, 24 or 32f" },
        { { "--bits", "32" }, "'32'" },
        { { "--format", "vorbis" }, "bad --format value 'vorbis': expected wav, aiff, flac, mp3 or opus" },
        { { "--seed", "x1" }, "bad --seed value 'x1'" },
        { { "--seed", "-1" }, "'-1'" },
        { { "-j", "0" }, "bad -j value '0': expected a whole number from 1 to 256" },
        { { "-j257" }, "'257'" },
        { { "--jobs=" }, "bad --jobs value ''" },
        { { "--match-loudness", "--output-gain", "2" }, "--match-loudness chooses the output gain itself" },
        { { "--report" }, "--report needs a value" },
        { { "--no-clip=1" }, "--no-clip takes no value" },
    };

    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = runRenderer (arguments);

        EXPECT_EQ (outcome.exitCode, badArguments);
        EXPECT_EQ (outcome.out, "");
        EXPECT_EQ (outcome.err.rfind ("korvanell-render: ", 0), 0u) << outcome.err;
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }

    EXPECT_TRUE (snapshot().empty());
}

TEST_F (RenderTest, KeepsTheBytesOfNamesThatAreNotUtf8)
{
    // Names on Linux are bytes; an old archive's may be Latin-1, where é is the one byte E9.
    const std::filesystem::path here = directory.getFullPathName().toStdString();
    struct RemovedAfter
    {
        std::filesystem::path path;
        ~RemovedAfter()
        {
            // Before JUCE walks the directory to remove it.
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }
    } removedAfter { here };
    ASSERT_TRUE (std::filesystem::create_directory (here / "\xe9t\xe9"));
    std::ofstream (here / "m.csv") << "input\ncaf\xe9.flac\n";

    struct Case
    {
        std::vector<std::string> arguments;
        std::string output;
        FileFormat format;
    };

    const Case cases[] = {
        { { "caf\xe9.wav" }, "caf\xe9-korvanell.wav", FileFormat::wav },
        { { "caf\xe9.flac" }, "caf\xe9-korvanell.flac", FileFormat::flac },
        { { "\xe9t\xe9/take.aiff" }, "\xe9t\xe9/take-korvanell.aiff", FileFormat::aiff },
        { { "a.wav", "-o", "\xe9t\xe9" }, "\xe9t\xe9/a-korvanell.wav", FileFormat::wav },
        { { "a.wav", "-o", "\xe9t\xe9/out\xe9.flac" }, "\xe9t\xe9/out\xe9.flac", FileFormat::flac },
        { { "--manifest", "m.csv" }, "caf\xe9-korvanell.flac", FileFormat::flac },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const auto commandLine = parseArguments (c.arguments, directory);

        EXPECT_EQ (commandLine.error, juce::String());
        ASSERT_EQ (commandLine.jobs.size(), 1u);
        EXPECT_EQ (commandLine.jobs[0].output.getFullPathName().toStdString(), (here / c.output).string());
        EXPECT_EQ (commandLine.jobs[0].format, c.format);
    }

    // A value that is not UTF-8 is bad, and named as it was given.
    const std::pair<std::vector<std::string>, std::string> badValues[] = {
        { { "--drive", "4\xe9" }, "bad --drive value '4\xe9': expected a number from 0.0% to 100.0%" },
        { { "--bits", "16\xf0" }, "bad --bits value '16\xf0': expected 16, 24 or 32f" },
    };
    for (const auto& [arguments, message] : badValues)
        EXPECT_EQ (parseArguments (arguments, directory).error.toStdString(), message);

    // The render reads and writes the files by their own bytes, into a folder whose name
    // is not UTF-8 either; the line saying what made the output, and the report, are
    // text, which show those bytes escaped; and a resume finds the output its own.
    writeWav (fileAt (here / "caf\xe9.wav"), sine (2, 4800));
    const std::vector<std::string> arguments { "caf\xe9.wav", "-o", "\xe9t\xe9", "--seed", "1", "--report", "r.json", "--skip-existing" };
    std::ostringstream out, err;
    ASSERT_EQ (run (arguments, directory, out, err, false), success) << err.str();
    const auto output = here / "\xe9t\xe9" / "caf\xe9-korvanell.wav";
    EXPECT_NE (out.str().find ("wrote '" + output.string() + "'"), std::string::npos) << out.str();
    EXPECT_EQ (readAudio (fileAt (output)).samples.getNumChannels(), 2);
    EXPECT_TRUE (std::filesystem::directory_iterator (here / "\xe9t\xe9")->path() == output); // nothing hidden left beside it

    const auto tags = readTags (fileAt (output));
    const auto line = std::find_if (tags.fields.begin(), tags.fields.end(), [] (const auto& field) { return field.second.contains ("korvanell-render "); });
    ASSERT_NE (line, tags.fields.end());
    EXPECT_TRUE (line->second.contains ("from 'caf\\xE9.wav' audio fnv1a64:")) << line->second;
    const auto report = readReport (file ("r.json"));
    EXPECT_EQ (report["files"][0]["output"].toString().toStdString(), here.string() + "/\\xE9t\\xE9/caf\\xE9-korvanell.wav");

    std::ostringstream resumedOut, resumedErr;
    ASSERT_EQ (run (arguments, directory, resumedOut, resumedErr, false), success) << resumedErr.str();
    EXPECT_NE (resumedOut.str().find ("skipped"), std::string::npos) << resumedOut.str();
}

TEST_F (RenderTest, HelpAndVersionPrintAndRenderNothing)
{
    const juce::String version = "korvanell-render " KORVANELL_VERSION "\n";
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { { "--help" }, usage() },
        { { "in.wav", "-h" }, usage() },
        { { "--version" }, version },
        { { "in.wav", "--version", "--drive", "40" }, version },
    };

    for (const auto& [arguments, printed] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = runRenderer (arguments);

        EXPECT_EQ (outcome.exitCode, success);
        EXPECT_EQ (outcome.out, printed.toStdString());
        EXPECT_EQ (outcome.err, "");
    }

    EXPECT_TRUE (snapshot().empty());
}

TEST_F (RenderTest, TheManPageAndTheManualShowEveryOption)
{
    juce::StringArray options;
    for (const auto& token : juce::StringArray::fromTokens (usage(), " ,\n", ""))
        if (token.startsWith ("--") && token.containsOnly ("-abcdefghijklmnopqrstuvwxyz"))
            options.addIfNotAlreadyThere (token);
    ASSERT_GE (options.size(), 15) << options.joinIntoString (" ");

    // The man page writes a hyphen as \-.
    const auto manPage = juce::File (KORVANELL_SOURCE_DIR "/tools/render/korvanell-render.1").loadFileAsString().replace ("\\-", "-");
    const auto manual = juce::File (KORVANELL_SOURCE_DIR "/docs/render.md").loadFileAsString();

    // Its header names the version --version prints.
    EXPECT_TRUE (manPage.contains ("\"Korvanell " KORVANELL_VERSION "\" \"User Commands\"")) << manPage.upToFirstOccurrenceOf ("\n", false, false);

    for (const auto& option : options)
    {
        EXPECT_TRUE (manPage.contains ("\\fB" + option)) << option;
        EXPECT_TRUE (manual.contains ("`" + option) || manual.contains (", " + option)) << option;
    }

    // The man page's --manifest names every column --help names.
    const auto manifest = manPage.fromFirstOccurrenceOf (".TP\n\\fB--manifest\\fR", false, false).upToFirstOccurrenceOf (".TP", false, false);
    ASSERT_TRUE (manifest.isNotEmpty());
    for (const auto& column : columnNames())
        EXPECT_TRUE (manifest.contains ("\\fB" + column + "\\fR")) << column;
}

TEST_F (RenderTest, NeverOverwritesWithoutBeingAsked)
{
    writeWav (file ("in.wav"), sine (2, 1000));
    file ("existing.wav").replaceWithText ("keep me");
    file ("in-korvanell.wav").createDirectory();
    ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), false));
    std::filesystem::create_hard_link (file ("in.wav").getFullPathName().toStdString(),
                                       file ("hard.wav").getFullPathName().toStdString());

    // The input as its own output is refused before anything is rendered, by any name.
    const std::tuple<juce::StringArray, const char*, ExitCode> cases[] = {
        { { "in.wav", "-o", "existing.wav" }, "already exists; use --overwrite", renderFailed },
        { { "in.wav", "-o", "in.wav" }, "is the input file", badArguments },
        { { "in.wav", "-o", "in.wav", "--overwrite" }, "is the input file", badArguments },
        { { "in.wav", "-o", "link.wav", "-f" }, "link.wav' is the input file '", badArguments },
        { { "link.wav", "-o", "in.wav", "-f" }, "is the input file '", badArguments },
        { { "hard.wav", "-o", "in.wav", "-f" }, "is the input file '", badArguments },
        { { "in.wav", "-f" }, "it is a directory", renderFailed },
        { { "in.wav", "-o", "nowhere/out.wav" }, "no such directory", renderFailed },
    };

    const auto before = snapshot();

    for (const auto& [arguments, message, exitCode] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = runRenderer (arguments);

        EXPECT_EQ (outcome.exitCode, exitCode);
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
    }

    EXPECT_EQ (snapshot(), before);

    // Asked, it replaces the file, and leaves no temporary file behind.
    const auto outcome = runRenderer ({ "in.wav", "-o", "existing.wav", "--overwrite" });
    EXPECT_EQ (outcome.exitCode, success) << outcome.err;
    EXPECT_EQ (readAudio (file ("existing.wav")).samples.getNumSamples(), 1000 + processorTailSamples (2, 48000.0));

    auto expected = before;
    expected.erase ("existing.wav");
    auto after = snapshot();
    after.erase ("existing.wav");
    EXPECT_EQ (after, expected);
}
} // namespace
