#include "RenderFixture.h"
#include "commandline/Arguments.h"
#include "commandline/Options.h"
#include "commandline/Usage.h"
#include "files/Paths.h"
#include "files/Tags.h"

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using namespace RenderTesting;

// Compares magnitudes, so a negative peak counts as much as a positive one. Of equal peaks the
// first wins, and an empty buffer gives 0.
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    const auto* samples = buffer.getReadPointer (channel);
    const auto* peak = std::max_element (samples,
                                         samples + buffer.getNumSamples(),
                                         [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return static_cast<int> (peak - samples);
}

//==============================================================================
TEST_F (RenderTest, ParsesGoodArguments)
{
    struct Case
    {
        juce::StringArray arguments;
        juce::String input, output; // relative to the working directory; no input means the demo
        // Empty means the option was not given, which the parser must keep apart from a given 0.
        std::optional<float> drive, inputGain, outputGain;
        int blockSize;
        bool floatOutput, overwrite;
    };

    // An option's value may follow as the next argument or after an equals sign, and "--" ends the
    // options, so "-odd.wav" after it is an input. Units are optional, in either case, with or
    // without a space: "-3.5 dB" is -3.5 and "+2db" is 2. The values 100 %, -30, 30, 1 and 65536
    // are the ends of the accepted ranges; RejectsBadArgumentsWithOneLine tries values just
    // outside them.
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
        // Must stop the test when it fails, because the next lines index jobs[0].
        ASSERT_EQ (commandLine.jobs.size(), 1u);
        // The demo is a job whose input is a default-constructed File.
        EXPECT_EQ (commandLine.jobs[0].input, c.input.isEmpty() ? juce::File() : file (c.input));
        EXPECT_EQ (commandLine.jobs[0].output, file (c.output));
        // Compares optionals, so an option that was not given must come back empty and not as a
        // default number. Exact equality works because values such as 37.5 and -3.5 have exact
        // binary floats.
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

// Passes arguments as std::string, which holds any bytes, and compares names as std::string too,
// so a conversion to Unicode text on the way would show as a difference.
TEST_F (RenderTest, KeepsTheBytesOfNamesThatAreNotUtf8)
{
    // Names on Linux are bytes; an old archive's may be Latin-1, where é is the one byte E9.
    const std::filesystem::path here = directory.getFullPathName().toStdString();
    // Removes the test's directory when the test body ends, also when an ASSERT returns early. It
    // is declared before the first oddly named file is made, so none can outlive it.
    struct RemovedAfter
    {
        std::filesystem::path path;
        ~RemovedAfter()
        {
            // Before JUCE walks the directory to remove it.
            std::error_code ignored;
            // The overload with an error_code reports a failure instead of throwing; an exception
            // leaving a destructor would end the whole test program.
            std::filesystem::remove_all (path, ignored);
        }
    } removedAfter { here };
    // A hex escape takes in each hex digit that follows it. That works here because t, a dot, a
    // hyphen or a slash comes next; a name with a letter from a to f after the byte would need its
    // literal split in two.
    ASSERT_TRUE (std::filesystem::create_directory (here / "\xe9t\xe9"));
    // The temporary stream is closed at the end of this statement, so the manifest is complete on
    // disk before it is parsed. Its first line is the column's heading and the second its one
    // input.
    std::ofstream (here / "m.csv") << "input\ncaf\xe9.flac\n";

    struct Case
    {
        std::vector<std::string> arguments;
        std::string output;
        FileFormat format;
    };

    // The odd byte comes in by each route a name can take here: an input's name, an input's
    // folder, an output folder, an output name and a manifest row. The folder has to exist for the
    // row that passes it alone to -o.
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
        // Compares the path byte by byte, so a replacement character or a two-byte é in place of
        // E9 fails.
        EXPECT_EQ (commandLine.jobs[0].output.getFullPathName().toStdString(), (here / c.output).string());
        EXPECT_EQ (commandLine.jobs[0].format, c.format);
    }

    // A value that is not UTF-8 is bad, and named as it was given.
    const std::pair<std::vector<std::string>, std::string> badValues[] = {
        { { "--drive", "4\xe9" }, "bad --drive value '4\xe9': expected a number from 0.0% to 100.0%" },
        { { "--bits", "16\xf0" }, "bad --bits value '16\xf0': expected 16, 24 or 32f" },
    };
    // In UTF-8 the byte F0 opens a four-byte sequence, so a decoder that relied on it would run on
    // into the closing quote. The message has to show the lone byte and still end properly.
    for (const auto& [arguments, message] : badValues)
        EXPECT_EQ (parseArguments (arguments, directory).error.toStdString(), message);

    // The render reads and writes the files by their own bytes, into a folder whose name
    // is not UTF-8 either; the line saying what made the output, and the report, are
    // text, which show those bytes escaped; and a resume finds the output its own.
    writeWav (fileAt (here / "caf\xe9.wav"), sine (2, 4800));
    // On the first run there is nothing to skip, so --skip-existing does not stop the render. The
    // same arguments are used again below, where the output must be recognised.
    const std::vector<std::string> arguments { "caf\xe9.wav", "-o", "\xe9t\xe9", "--seed", "1", "--report", "r.json", "--skip-existing" };
    std::ostringstream out, err;
    ASSERT_EQ (run (arguments, directory, out, err, false), success) << err.str();
    const auto output = here / "\xe9t\xe9" / "caf\xe9-korvanell.wav";
    EXPECT_NE (out.str().find ("wrote '" + output.string() + "'"), std::string::npos) << out.str();
    EXPECT_EQ (readAudio (fileAt (output)).samples.getNumChannels(), 2);
    EXPECT_TRUE (std::filesystem::directory_iterator (here / "\xe9t\xe9")->path() == output); // nothing hidden left beside it

    const auto tags = readTags (fileAt (output));
    const auto line = std::find_if (tags.fields.begin(), tags.fields.end(), [] (const auto& field) { return field.second.contains ("korvanell-render "); });
    // The iterator is dereferenced next, so a missing tag has to stop the test here.
    ASSERT_NE (line, tags.fields.end());
    // The doubled backslash in the literal stands for one in the text: the tag holds the four
    // characters \xE9 and not the byte itself, unlike the "wrote" line above, which prints the raw
    // path.
    EXPECT_TRUE (line->second.contains ("from 'caf\\xE9.wav' audio fnv1a64:")) << line->second;
    const auto report = readReport (file ("r.json"));
    EXPECT_EQ (report["files"][0]["output"].toString().toStdString(), here.string() + "/\\xE9t\\xE9/caf\\xE9-korvanell.wav");

    // Fresh streams, so that "skipped" can only come from the second run.
    std::ostringstream resumedOut, resumedErr;
    ASSERT_EQ (run (arguments, directory, resumedOut, resumedErr, false), success) << resumedErr.str();
    EXPECT_NE (resumedOut.str().find ("skipped"), std::string::npos) << resumedOut.str();
}

// No in.wav is ever created, so success shows that these options take effect before an input is
// opened, wherever they stand among the arguments.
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

//==============================================================================
TEST_F (RenderTest, ImpulseComesOutAtTheSameIndex)
{
    struct Case
    {
        double sampleRate;
        int length, blockSize;
        // Its size sets the number of channels. Different indices per channel would show channels
        // that were swapped or mixed.
        std::vector<int> impulseAt; // one index per channel
        const char* drive;
    };

    // 4410 samples make 13 blocks of 333 with 81 left over. With blocks of 4096, index 4095 is the
    // last sample of the first block and 4096 the first of the second.
    const Case cases[] = {
        { 48000.0, 4800, 512, { 1000 }, "0" },
        { 48000.0, 4800, 512, { 1000, 2345 }, "0" },
        { 44100.0, 4410, 333, { 0 }, "0" },              // the very first sample, blocks not dividing the length
        { 96000.0, 4000, 1, { 3999, 17 }, "0" },         // the very last sample, one-sample blocks
        { 48000.0, 5000, 4096, { 4096, 4095 }, "60%" },  // either side of a block boundary, tube stage working
        { 48000.0, 100, 4096, { 50 }, "100" },           // a file shorter than one block
    };

    for (const auto& c : cases)
    {
        const auto numChannels = static_cast<int> (c.impulseAt.size());
        SCOPED_TRACE (juce::String (numChannels) + " channels, block size " + juce::String (c.blockSize) + ", drive " + c.drive);

        juce::AudioBuffer<float> input (numChannels, c.length);
        // A new AudioBuffer's contents are undefined, so without this leftover memory could hold a
        // higher peak than the impulse.
        input.clear();
        for (int channel = 0; channel < numChannels; ++channel)
            input.setSample (channel, c.impulseAt[static_cast<size_t> (channel)], 0.5f);
        writeWav (file ("impulse.wav"), input, c.sampleRate);

        const auto output = renderToFile ({ "impulse.wav", "--float", "--drive", c.drive, "--block-size", juce::String (c.blockSize) },
                                          "out.wav");

        ASSERT_EQ (output.samples.getNumChannels(), numChannels);
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        // The output goes on for the processor's tail after the input ends, and that length
        // depends on the channels and the sample rate.
        EXPECT_EQ (output.samples.getNumSamples(), c.length + processorTailSamples (numChannels, c.sampleRate));

        for (int channel = 0; channel < numChannels; ++channel)
            EXPECT_EQ (peakIndex (output.samples, channel), c.impulseAt[static_cast<size_t> (channel)]) << "channel " << channel;
    }
}

TEST_F (RenderTest, BlockSizeDoesNotChangeTheOutput)
{
    // Seeded, the output is the same to the bit: the processor's state does not follow
    // where blocks end, nor does what a sample that is not a finite number costs.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    struct BadSample
    {
        int channel, position;
        float value;
    };
    // Samples 5000 and 5001 are neighbours in different channels. In blocks of 3 they fall into
    // separate blocks, since 5001 is 3 times 1667 and starts a new one; in blocks of 4096 they
    // share the second. The result must not depend on that.
    const std::pair<const char*, std::vector<BadSample>> cases[] = {
        { "finite", {} },
        { "NaN and infinities", { { 0, 5000, nan }, { 1, 5001, infinity }, { 1, 7, -infinity } } },
    };

    for (const auto& [name, badSamples] : cases)
    {
        SCOPED_TRACE (name);
        auto input = sine (2, 10000);
        for (const auto& bad : badSamples)
            input.setSample (bad.channel, bad.position, bad.value);
        // Written as 32 bits because JUCE stores 32-bit WAV as float; integer samples could not
        // hold a NaN or an infinity.
        writeAudio (file ("in.wav"), input, 48000.0, juce::WavAudioFormat(), 32);
        const juce::StringArray arguments { "in.wav", "--float", "--drive", "50", "--seed", "5" };

        // The reference is rendered without --block-size, so at the default of 512, and each
        // listed size is held against it.
        expectSameAtBlockSizes (arguments, renderToFile (arguments, "reference.wav"), { "1", "3", "333", "4096" });
    }

    // A FLAC stream that ends before its header's claim is found to end in the middle of
    // a block, and the output ends at the same sample whatever the block.
    soxSynth ("short.flac", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "0.2", "sine", "440", "vol", "0.5" });
    // 0.2 seconds at 48000 Hz are 9600 samples, and the header now claims 28800. The stream really
    // ends 384 samples into the nineteenth block of 512, or 1408 into the third of 4096.
    setFlacFrameCount (file ("short.flac"), 3 * 9600);
    const juce::StringArray arguments { "short.flac", "--float", "--drive", "50", "--seed", "5" };
    const auto reference = renderToFile (arguments, "reference.wav");
    // The length follows the samples that were decoded, not the number the header claims.
    EXPECT_EQ (reference.samples.getNumSamples(), 9600 + processorTailSamples (2, 48000.0));
    expectSameAtBlockSizes (arguments, reference, { "1", "3", "4096" });
}

// Gains move in steps of 0.1 dB, so -6.04 must act as -6.0, and -12.46 as -12.5, which together
// with 2.5 makes -10.
TEST_F (RenderTest, ParametersReachTheProcessorSnappedToTheirSteps)
{
    writeWav (file ("sine.wav"), sine (2, 4800));
    const auto reference = renderToFile ({ "sine.wav", "--float" }, "reference.wav");
    const auto referencePeak = reference.samples.getMagnitude (0, reference.samples.getNumSamples());

    // With no drive the tube stage passes the signal through, so the gains scale it exactly.
    const std::pair<juce::StringArray, float> gainCases[] = {
        { { "--output-gain", "-6 dB" }, -6.0f },
        { { "--output-gain=-6.04 dB" }, -6.0f },
        { { "--input-gain", "+6" }, 6.0f },
        { { "--input-gain", "-12.46db", "--output-gain", "2.5" }, -10.0f },
    };

    for (const auto& [arguments, expectedDb] : gainCases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        auto withInput = arguments;
        withInput.addArray ({ "sine.wav", "--float" });
        const auto output = renderToFile (withInput, "out.wav");

        const auto ratio = output.samples.getMagnitude (0, output.samples.getNumSamples()) / referencePeak;
        // The tolerance is relative, 0.02 percent or about 0.002 dB. A gain left unsnapped at
        // -6.04 dB would be off by 0.04 dB, nearly half a percent, and fail.
        EXPECT_NEAR (ratio, juce::Decibels::decibelsToGain (expectedDb), 2.0e-4f * ratio);
    }

    // No exact result is expected of the drive, only a clear change, which proves that the value
    // arrives.
    const auto driven = renderToFile ({ "sine.wav", "--float", "--drive", "50%" }, "out.wav");
    EXPECT_GT (maxDifference (driven.samples, reference.samples), 0.01f);
}

//==============================================================================
TEST_F (RenderTest, WritesTheChosenSampleFormat)
{
    struct Case
    {
        bool aiffInput;
        int numChannels;
        double sampleRate;
        bool floatOutput;
    };

    // The output is named .wav in each row, so an AIFF input also checks that the container
    // follows the output's name. Without --float the result is 24-bit integer.
    const Case cases[] = {
        { false, 2, 48000.0, false },
        { false, 1, 44100.0, true },
        { true, 1, 96000.0, false },
        { true, 2, 44100.0, true },
    };

    for (const auto& c : cases)
    {
        const auto inputName = c.aiffInput ? "in.aiff" : "in.wav";
        SCOPED_TRACE (juce::String (inputName) + ", " + juce::String (c.numChannels) + " channels" + (c.floatOutput ? ", float" : ""));

        const auto input = sine (c.numChannels, 2000);
        if (c.aiffInput)
            writeAudio (file (inputName), input, c.sampleRate, juce::AiffAudioFormat());
        else
            writeWav (file (inputName), input, c.sampleRate);

        auto arguments = juce::StringArray { inputName };
        if (c.floatOutput)
            arguments.add ("--float");
        const auto output = renderToFile (arguments, "out.wav");

        EXPECT_EQ (output.bitsPerSample, c.floatOutput ? 32u : 24u);
        EXPECT_EQ (output.usesFloat, c.floatOutput);
        EXPECT_EQ (output.samples.getNumChannels(), c.numChannels);
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        // Silence would pass the checks of the format above, so the level shows that the signal
        // itself got through.
        EXPECT_GT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 0.4f);
    }
}

TEST_F (RenderTest, RendersTheDemoWithoutAnInput)
{
    const auto outcome = runRenderer ({});
    const auto output = readAudio (file ("korvanell-demo.wav"));

    EXPECT_EQ (outcome.exitCode, success);
    EXPECT_EQ (outcome.out.rfind ("korvanell-render: wrote '" + file ("korvanell-demo.wav").getFullPathName().toStdString() + "'\n", 0), 0u)
        << outcome.out;
    EXPECT_EQ (outcome.err, ""); // no progress bar when not asked for one
    EXPECT_EQ (output.samples.getNumChannels(), 2);
    EXPECT_EQ (output.sampleRate, 48000.0);
    // At least six seconds at 48000 Hz.
    EXPECT_GE (output.samples.getNumSamples(), 6 * 48000);
    EXPECT_GT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 0.1f);
    EXPECT_LT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 1.0f);
}

//==============================================================================
TEST_F (RenderTest, RefusesInputsItCannotRead)
{
    juce::AudioBuffer<float> surround (6, 100);
    surround.clear();
    writeWav (file ("surround.wav"), surround);
    writeWav (file ("good.wav"), sine (1, 100));
    juce::MemoryBlock wav;
    file ("good.wav").loadFileAsData (wav);
    file ("truncated.wav").replaceWithData (wav.getData(), 20);
    file ("notes.wav").replaceWithText ("not audio");
    soxSynth ("sun.wav", { "-t", "au", "-r", "48000", "-c", "1" }, { "synth", "0.01", "sine", "440" });
    file ("empty.aiff").create();
    file ("folder.wav").createDirectory();
    // What is not a regular file is refused by name, without waiting on it: a FIFO no one
    // writes to would keep an open() waiting for good.
    ASSERT_EQ (mkfifo (file ("fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    const auto socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    file ("socket.wav").getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    ASSERT_EQ (bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    close (socket);
    std::filesystem::create_symlink ("loop2.wav", file ("loop.wav").getFullPathName().toStdString());
    std::filesystem::create_symlink ("loop.wav", file ("loop2.wav").getFullPathName().toStdString());
    std::filesystem::create_symlink ("missing.wav", file ("dangling.wav").getFullPathName().toStdString());

    const std::pair<const char*, const char*> cases[] = {
        { "missing.wav", "missing.wav': no such file" },
        { "folder.wav", "folder.wav': it is a directory" },
        { "fifo.wav", "fifo.wav': it is a FIFO, not a file" },
        { "socket.wav", "socket.wav': it is a socket, not a file" },
        { "/dev/null", "'/dev/null': it is a character device, not a file" },
        { "/dev/zero", "'/dev/zero': it is a character device, not a file" },
        { "loop.wav", "loop.wav': it is a symlink loop" },
        { "dangling.wav", "dangling.wav': it is a symlink to nothing" },
        { "notes.wav", "not a WAV, AIFF or FLAC file" },
        { "sun.wav", "not a WAV, AIFF or FLAC file" }, // libsndfile reads it, the renderer does not
        { "empty.aiff", "not a WAV, AIFF or FLAC file" },
        { "truncated.wav", "error in WAV file. No 'data' chunk marker" },
        { "surround.wav", "it has 6 channels, and Korvanell takes mono or stereo" },
    };

    const auto before = snapshot();

    for (const auto& [input, message] : cases)
    {
        SCOPED_TRACE (input);
        const auto outcome = runRenderer ({ input });

        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }

    EXPECT_EQ (snapshot(), before);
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

// The processor takes a NaN or an infinity as silence, that sample alone; the renderer
// says how many samples that was, and writes only numbers, in float and in integer files
// alike. Its meters take such a sample as silence too, so the input still has a loudness
// to match.
TEST_F (RenderTest, SaysHowManySamplesWereNotFiniteAndBecameSilence)
{
    // One second long, because integrated loudness is measured over blocks of 400 ms and a much
    // shorter signal would have none.
    auto input = sine (2, 48000);
    // Written before the bad samples go into the same buffer, so the two files differ in those
    // three samples alone.
    writeAudio (file ("clean.wav"), input, 48000.0, juce::WavAudioFormat(), 32);
    input.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    // Samples 100 and 113 both lie in the first block and in different channels. The expected
    // count of 3 is reached only by counting samples, not blocks or channels.
    input.setSample (1, 113, std::numeric_limits<float>::quiet_NaN()); // in the same block of 512
    input.setSample (1, 2000, std::numeric_limits<float>::infinity());
    writeAudio (file ("bad.wav"), input, 48000.0, juce::WavAudioFormat(), 32);

    for (const auto* bits : { "32f", "16" })
    {
        SCOPED_TRACE (bits);
        const auto outcome = runRenderer ({ "bad.wav", "--bits", bits, "-o", "out.wav", "--overwrite" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        EXPECT_NE (outcome.err.find ("3 samples were not finite numbers (NaN or infinity) and became silence"), std::string::npos) << outcome.err;

        const auto output = readAudio (file ("out.wav"));
        // With an empty output the loops below would check nothing and pass.
        ASSERT_GT (output.samples.getNumSamples(), 0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.samples.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.samples.getSample (ch, i))) << "channel " << ch << " sample " << i;
    }

    // Renders one file and returns the levels the report gives for its input. It uses EXPECT
    // because GoogleTest's ASSERT returns without a value, which a lambda with a result does not
    // allow. Both calls share the output and report names, so each report is read before the next
    // run.
    auto inputLevels = [&] (const char* name)
    {
        const auto outcome = runRenderer ({ name, "--match-loudness", "-o", "matched.wav", "--overwrite", "--report", "r.json" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        return readReport (file ("r.json"))["files"][0]["input_levels"];
    };
    const auto clean = inputLevels ("clean.wav");
    const auto bad = inputLevels ("bad.wav");
    for (const auto* level : { "integrated_lufs", "true_peak_dbtp", "sample_peak_dbfs" })
    {
        // A missing value would convert to 0, and two missing ones would then compare as equal.
        ASSERT_FALSE (bad[level].isVoid()) << level << " was not measured";
        // Silencing three of 96000 samples hardly moves the levels, so both files must agree to
        // 0.01. A NaN that reached a meter would fail, since it is not near any number.
        EXPECT_NEAR (static_cast<double> (bad[level]), static_cast<double> (clean[level]), 0.01) << level;
    }
    // The infinity counts as silence here as well, not as a sample above full scale.
    EXPECT_EQ (static_cast<int> (bad["samples_beyond_full_scale"]), 0);
}
