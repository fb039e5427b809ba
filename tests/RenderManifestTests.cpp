#include "RenderFixture.h"
#include "commandline/Arguments.h"
#include "commandline/Manifest.h"

namespace
{
using namespace RenderTesting;

//==============================================================================
TEST (Csv, SplitsRowsAsSpreadsheetsWriteThem)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::pair<int, std::vector<std::string>>> rows; // line, cells
    };

    const Case cases[] = {
        { "plain", "a,b\n1,2\n", { { 1, { "a", "b" } }, { 2, { "1", "2" } } } },
        { "CRLF, no last line break", "a,b\r\n1,2", { { 1, { "a", "b" } }, { 2, { "1", "2" } } } },
        { "byte-order mark", "\xef\xbb\xbf" "input\nx.wav\n", { { 1, { "input" } }, { 2, { "x.wav" } } } },
        { "empty lines", "\na\n\n \r\nb\n\n", { { 2, { "a" } }, { 5, { "b" } } } },
        { "quotes", "\"a, b.wav\",\"say \"\"hi\"\"\",\"\"\n", { { 1, { "a, b.wav", "say \"hi\"", "" } } } },
        { "a line break in quotes", "\"two\nlines\",x\ny,z\n", { { 1, { "two\nlines", "x" } }, { 3, { "y", "z" } } } },
        { "spaces", "  a , \" b \" ,c\n", { { 1, { "a", " b ", "c" } } } },
        { "empty cells", "a,,\n", { { 1, { "a", "", "" } } } },
        // A byte that would start a longer UTF-8 character must not swallow the bytes after it.
        { "bytes that are not UTF-8", "caf\xe9.wav,\xe9,\"\xf0\"\n\xc3(\n", { { 1, { "caf\xe9.wav", "\xe9", "\xf0" } }, { 2, { "\xc3(" } } } },
        { "UTF-8", "Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga.wav\n", { { 1, { "Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga.wav" } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<CsvRow> rows;
        EXPECT_EQ (splitCsv (c.text, rows), juce::String());
        // Must stop the test on a mismatch, since the loop below indexes the expected rows by the
        // count of actual ones.
        ASSERT_EQ (rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            EXPECT_EQ (rows[i].line, c.rows[i].first);
            EXPECT_EQ (rows[i].cells, c.rows[i].second);
        }
    }

    std::vector<CsvRow> rows;
    EXPECT_EQ (splitCsv ("a,b\n\"open,c\nd\n", rows), "line 2: a quoted cell is not closed");
}

//==============================================================================
TEST_F (RenderTest, ReadsEachRowsSettingsFromAManifest)
{
    ASSERT_TRUE (file ("in").createDirectory() && file ("out").createDirectory());
    file ("in/tracks.csv")
        .replaceWithText (juce::String::fromUTF8 ("\xef\xbb\xbf") + "Input,OUTPUT,drive,input_gain,bits,format,loudness,seed\r\n"
                          "a.wav,\"a, mastered.flac\",40,,16,,-14,\r\n"
                          "\r\n"
                          "sub/b.wav,,,-3 dB,,aiff,,5\r\n"
                          "c.flac,c.wav,,,32f,,,\r\n");

    const auto commandLine = parseArguments ({ "--manifest", "in/tracks.csv", "--drive", "10", "--loudness", "-16", "--true-peak-max", "-1", "-o", "out" },
                                            directory);
    ASSERT_EQ (commandLine.error, juce::String());
    ASSERT_EQ (commandLine.jobs.size(), 3u);

    const auto& [a, b, c] = std::tie (commandLine.jobs[0], commandLine.jobs[1], commandLine.jobs[2]);
    // Paths are the manifest's own; outputs go into -o's directory.
    EXPECT_EQ (a.input, file ("in/a.wav"));
    EXPECT_EQ (a.output, file ("out/a, mastered.flac"));
    EXPECT_EQ (b.output, file ("out/b-korvanell.aiff"));
    EXPECT_EQ (c.output, file ("out/c.wav"));
    EXPECT_EQ (b.format, FileFormat::aiff);
    EXPECT_EQ ((std::vector<int> { a.row, b.row, c.row }), (std::vector<int> { 1, 2, 3 }));

    // Cells override the command line's options, which fill the cells left empty.
    EXPECT_EQ (a.settings->drive, 40.0f);
    EXPECT_EQ (b.settings->drive, 10.0f);
    EXPECT_EQ (b.settings->inputGain, -3.0f);
    EXPECT_EQ (a.settings->sampleFormat, SampleFormat::int16);
    EXPECT_EQ (c.settings->sampleFormat, SampleFormat::float32);
    EXPECT_EQ (a.settings->target.value_or (LoudnessTarget {}).loudness, -14.0);
    EXPECT_EQ (b.settings->target.value_or (LoudnessTarget {}).loudness, -16.0);
    EXPECT_EQ (b.settings->seed, 5);
    EXPECT_EQ (a.settings->seed, std::nullopt);
    EXPECT_EQ (c.settings->target.value_or (LoudnessTarget {}).truePeakMax, -1.0);

    const auto one = parseArguments ({ "--manifest", "in/tracks.csv", "--row", "2" }, directory);
    ASSERT_EQ (one.jobs.size(), 1u);
    EXPECT_EQ (one.jobs[0].output, file ("in/sub/b-korvanell.aiff"));
}

TEST_F (RenderTest, NamesTheRowAndColumnOfABadManifest)
{
    struct Case
    {
        const char* name;
        juce::String manifest;
        juce::StringArray options;
        const char* message;
    };

    const Case cases[] = {
        { "unknown column", "input,output,colour\na.wav,b.wav,red\n", {}, "header, column 3: unknown column 'colour'" },
        { "a column twice", "input,drive,Drive\n", {}, "column 'drive' is named twice" },
        { "no input column", "output\nb.wav\n", {}, "it has no 'input' column" },
        { "empty", "\r\n\r\n", {}, "is empty; it needs a header" },
        { "bad cell", "input,drive\na.wav,40\nb.wav,lots\n", {}, "row 2 (line 3), column 'drive': bad --drive value 'lots'" },
        { "bad bits", "input,output,bits\na.wav,a.flac,32f\n", {}, "row 1 (line 2), column 'output': cannot write" },
        { "empty input", "input,drive\n,40\n", {}, "row 1 (line 2), column 'input': it is empty" },
        { "cell count", "input,drive\na.wav,40,extra\n", {}, "row 1 (line 2): it has 3 cells and the header 2" },
        { "same output", "input,output\na.wav,x.wav\n\nb.wav,x.wav\n", {}, "row 2 (line 4): row 1 is written to" },
        { "open quote", "input\n\"a.wav\n", {}, "line 2: a quoted cell is not closed" },
        { "settings that clash", "input,output-gain\na.wav,2\n", { "--loudness", "-14" }, "row 1 (line 2): --loudness chooses the output gain itself" },
        { "row beyond", "input\na.wav\n", { "--row", "2" }, "--row 2: manifest '" },
        { "row zero", "input\na.wav\n", { "--row", "0" }, "bad --row value '0'" },
        { "inputs too", "input\na.wav\n", { "b.wav" }, "--manifest names the inputs" },
        { "album of one row", "input\na.wav\n", { "--album", "--loudness", "-14", "--row", "1" }, "--album chooses one gain for every row" },
        { "album with its own target", "input,loudness\na.wav,-10\n", { "--album", "--loudness", "-14" }, "row 1 has its own" },
        { "album with its own ceiling", "input,true-peak-max\na.wav,-3\n", { "--album", "--loudness", "-14" }, "row 1 has its own" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file ("m.csv").replaceWithText (c.manifest);
        auto arguments = c.options;
        arguments.addArray ({ "--manifest", "m.csv" });
        // Taken after the manifest is written, so the comparison below covers only what the run
        // did.
        const auto before = snapshot();
        const auto outcome = runRenderer (arguments);

        EXPECT_EQ (outcome.exitCode, badArguments);
        EXPECT_NE (outcome.err.find (c.message), std::string::npos) << outcome.err;
        // One line break means one message, with no usage text or second complaint after it.
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ (snapshot(), before);
    }

    const auto missing = runRenderer ({ "--manifest", "nowhere.csv" });
    EXPECT_EQ (missing.exitCode, badArguments);
    EXPECT_NE (missing.err.find ("cannot read the manifest '" + file ("nowhere.csv").getFullPathName().toStdString() + "': no such file"),
               std::string::npos);
}

//==============================================================================
TEST_F (RenderTest, RendersARowAsTheCommandLineWouldAndSkipsWhatIsInPlace)
{
    soxSynth ("a.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "pinknoise", "vol", "0.3" });
    soxSynth ("b.wav", { "-r", "44100", "-c", "1", "-b", "16" }, { "synth", "2", "brownnoise", "vol", "0.3" });
    const juce::String manifest = "input,output,drive,loudness,bits\na.wav,a-out.wav,40,,24\nb.wav,b-out.flac,,-20,16\n";
    file ("m.csv").replaceWithText (manifest);

    // A row alone, and rows from standard input, write what the command line does at the row's settings.
    std::istringstream standardInput (manifest.toStdString());
    std::ostringstream out, err;
    ASSERT_EQ (run ({ "--manifest", "-", "--row", "2", "--seed", "3" }, directory, out, err, false, nullptr, &standardInput), success)
        << err.str();
    EXPECT_TRUE (file ("b-out.flac").existsAsFile());
    EXPECT_FALSE (file ("a-out.wav").exists());
    const auto rowTwo = contentsOf (file ("b-out.flac"));
    ASSERT_EQ (runRenderer ({ "--manifest", "m.csv", "--row", "1", "--seed", "3" }).exitCode, success);
    EXPECT_TRUE (contentsOf (file ("b-out.flac")) == rowTwo);

    ASSERT_EQ (runRenderer ({ "a.wav", "--drive", "40", "--seed", "3", "-o", "a-cmd.wav" }).exitCode, success);
    ASSERT_EQ (runRenderer ({ "b.wav", "--loudness", "-20", "--seed", "3", "--bits", "16", "-o", "b-cmd.flac" }).exitCode, success);
    EXPECT_TRUE (contentsOf (file ("a-out.wav")) == contentsOf (file ("a-cmd.wav")));
    EXPECT_TRUE (contentsOf (file ("b-out.flac")) == contentsOf (file ("b-cmd.flac")));

    // Once in place, outputs rendered at the same settings are skipped, untouched, and each file's line says so.
    const auto before = snapshot();
    const auto again = runRenderer ({ "--manifest", "m.csv", "--seed", "3", "--skip-existing", "--report-lines", "lines.jsonl" });
    EXPECT_EQ (again.exitCode, success) << again.err;
    EXPECT_NE (again.out.find ("skipped '" + file ("a-out.wav").getFullPathName().toStdString() + "': it is in place, rendered from this input at these settings"),
               std::string::npos);
    EXPECT_NE (again.out.find ("rendered 0 of 2 files, 2 skipped"), std::string::npos) << again.out;

    auto after = snapshot();
    after.erase ("lines.jsonl");
    EXPECT_EQ (after, before);

    const auto lines = juce::StringArray::fromLines (file ("lines.jsonl").loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 2);
    for (const auto& line : lines)
    {
        const auto object = juce::JSON::parse (line);
        EXPECT_EQ (object["status"].toString(), "skipped");
        EXPECT_EQ (static_cast<int> (object["exit_code"]), 0);
    }

    // A second run adds its lines to the same file; without --skip-existing an output in place is an error, as always.
    const auto refused = runRenderer ({ "--manifest", "m.csv", "--row", "1", "--report-lines", "lines.jsonl" });
    EXPECT_EQ (refused.exitCode, renderFailed);
    EXPECT_NE (refused.err.find ("already exists; use --overwrite"), std::string::npos) << refused.err;
    const auto added = juce::StringArray::fromLines (file ("lines.jsonl").loadFileAsString().trimEnd());
    ASSERT_EQ (added.size(), 3);
    EXPECT_EQ (juce::JSON::parse (added[2])["status"].toString(), "failed");
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (added[2])["row"]), 1);
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (added[2])["exit_code"]), renderFailed);

    // With the lines on standard output, it holds nothing else.
    const auto onOutput = runRenderer ({ "--manifest", "m.csv", "--skip-existing", "--report-lines", "-" });
    for (const auto& line : juce::StringArray::fromLines (juce::String (onOutput.out).trimEnd()))
        EXPECT_TRUE (juce::JSON::parse (line).isObject()) << line;
}
} // namespace
