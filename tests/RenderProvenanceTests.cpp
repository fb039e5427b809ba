#include "RenderFixture.h"
#include "files/Tags.h"

namespace
{
using namespace RenderTesting;

// The run most of the resumed runs below resume: one file, and the settings that keep it.
const juce::StringArray oneFile { "in.wav", "-o", "out.wav" };
const juce::StringArray same { "--drive", "40", "--seed", "3" };

TEST_F (RenderTest, SkipsOnlyAnOutputThatRecordsThisRunsInputAndSettings)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "pinknoise", "vol", "0.3" });

    // An album whose first gain leaves a steady tone's true peak a hair under the ceiling,
    // which sixteen bits' dither lifts past it: the gain goes a step lower, and the tracks
    // record that gain. Found from the album's peak in float, where nothing is rounded.
    soxSynth ("tone.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "sine", "997", "vol", "0.5" });
    soxSynth ("noise.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "pinknoise", "vol", "0.05" });
    ASSERT_TRUE (file ("album").createDirectory());
    const juce::StringArray album { "tone.wav", "noise.wav", "--album", "-o", "album" };
    auto inFloat = album;
    inFloat.addArray ({ "--loudness", "-20", "--float", "-f", "--report", "float.json" });
    ASSERT_EQ (runRenderer (inFloat).exitCode, success);
    const auto firstGain = static_cast<double> (readReport (file ("float.json"))["album"]["output_gain_db"]);
    const auto floatPeak = static_cast<double> (readReport (file ("float.json"))["album"]["output_true_peak_dbtp"]);
    const juce::StringArray albumSettings { "--loudness", "-20", "--true-peak-max", juce::String (floatPeak + 1.0e-4, 6), "--bits", "16", "--seed", "3" };

    auto lowered = album;
    lowered.addArray (albumSettings);
    lowered.addArray ({ "-f", "--report", "lowered.json" });
    ASSERT_EQ (runRenderer (lowered).exitCode, success);
    ASSERT_NEAR (static_cast<double> (readReport (file ("lowered.json"))["album"]["output_gain_db"]), firstGain - 0.1, 1.0e-3);
    ASSERT_TRUE (file ("float.json").deleteFile() && file ("lowered.json").deleteFile());

    struct Case
    {
        const char* name;
        std::function<void()> change; // what happened to the files since the first run
        juce::StringArray settings;   // the resumed run's
        bool skipped;
        juce::StringArray files = oneFile;      // the inputs and where they go, in both runs
        juce::StringArray firstSettings = same; // the first run's
        juce::StringArray outputs = { "out.wav" };
    };

    const Case cases[] = {
        { "the same run", [] {}, same, true },
        { "another drive", [] {}, { "--drive", "50", "--seed", "3" }, false },
        { "another seed, so other dither", [] {}, { "--drive", "40", "--seed", "4" }, false },
        { "no seed", [] {}, { "--drive", "40" }, false },
        { "a word length of its own", [] {}, { "--drive", "40", "--seed", "3", "--bits", "16" }, false },
        { "another rate", [] {}, { "--drive", "40", "--seed", "3", "--rate", "44100" }, false },
        { "the same run at another rate", [] {}, { "--drive", "40", "--seed", "3", "--rate", "44100" }, true, oneFile, { "--drive", "40", "--seed", "3", "--rate", "44100" } },
        { "a power cut: the name, empty", [this] { ASSERT_TRUE (file ("out.wav").replaceWithText ({})); }, same, false },
        // The output made again from itself: its line for this run is history now, handed down.
        { "an inherited line",
          [this] {
              ASSERT_TRUE (file ("out.wav").moveFileTo (file ("mid.wav")));
              ASSERT_EQ (runRenderer ({ "mid.wav", "-o", "out.wav", "--drive", "90", "--seed", "3" }).exitCode, success);
          },
          same,
          false },
        // Edited by a tool that keeps the metadata: one sample of the audio changed.
        { "its audio edited",
          [this] {
              auto bytes = contentsOf (file ("out.wav"));
              bytes[bytes.size() / 2] ^= 0x40;
              ASSERT_TRUE (file ("out.wav").replaceWithData (bytes.data(), bytes.size()));
          },
          same,
          false },
        { "other audio under the input's name",
          [this] { soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "pinknoise", "vol", "0.31" }); },
          same,
          false },
        // Resumed, the album chooses the first gain again; the tracks at the gain a step lower are its own.
        { "an album whose gain the true-peak ceiling lowered", [] {}, albumSettings, true, album, albumSettings, { "album/tone-korvanell.wav", "album/noise-korvanell.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "pinknoise", "vol", "0.3" });
        auto first = c.files;
        first.addArray (c.firstSettings);
        first.add ("-f");
        ASSERT_EQ (runRenderer (first).exitCode, success);
        c.change();

        auto resumed = c.files;
        resumed.add ("--skip-existing");
        resumed.addArray (c.settings);
        const auto outputs = [&]
        {
            std::vector<std::vector<char>> contents;
            for (const auto& output : c.outputs)
                contents.push_back (contentsOf (file (output)));
            return contents;
        };
        const auto before = outputs();
        const auto kept = runRenderer (resumed);
        EXPECT_EQ (kept.exitCode, c.skipped ? success : renderFailed) << kept.err;
        EXPECT_EQ (kept.out.find ("skipped") != std::string::npos, c.skipped) << kept.out;
        EXPECT_TRUE (outputs() == before);
        if (c.skipped)
            continue;

        EXPECT_NE (kept.err.find ("is in place, but was not rendered from this input at these settings; use --overwrite"), std::string::npos) << kept.err;

        // With --overwrite it is rendered again, and then kept by the same run.
        resumed.add ("--overwrite");
        ASSERT_EQ (runRenderer (resumed).exitCode, success);
        EXPECT_FALSE (outputs() == before);
        EXPECT_NE (runRenderer (resumed).out.find ("skipped"), std::string::npos);
    }
}

// What another delivery wrote under this run's name is never kept: the line records the
// delivery's format, rate, bits and dither, so a file in place that another format or
// word length made, from the same input at the same settings and seed, is refused as
// any other render's is, and rendered again with --overwrite, as this run writes it. So
// is a file whose line, written before the delivery was recorded, says nothing of it.
TEST_F (RenderTest, KeepsNoOutputThatAnotherDeliveryWrote)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "pinknoise", "vol", "0.3" });

    // The first run's output, its audio as it is, with its line as a version that did not record the delivery wrote it.
    const auto withLineOfOld = [this]
    {
        const auto tags = readTags (file ("out.wav"));
        const auto history = std::find_if (tags.fields.begin(), tags.fields.end(), [] (const auto& field)
                                           {
                                               return field.first == juce::WavAudioFormat::bwavCodingHistory;
                                           });
        ASSERT_NE (history, tags.fields.end());
        const auto line = history->second.fromFirstOccurrenceOf ("A=PCM,T=", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
        ASSERT_TRUE (line.contains ("; format WAV; rate 48000 Hz; ")) << line;
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavCodingHistory, "A=PCM,T=" + line.replace ("; format WAV; rate 48000 Hz; ", "; ") + "\r\n");
        const auto audio = readAudio (file ("out.wav"));
        writeAudio (file ("out.wav"), audio.samples, audio.sampleRate, juce::WavAudioFormat(), 24, metadata);
        ASSERT_EQ (maxDifference (readAudio (file ("out.wav")).samples, audio.samples), 0.0f);
    };

    struct Case
    {
        const char* name;
        juce::StringArray first, resumed; // each run's delivery options, after `same`
        bool skipped = false;
        std::function<void()> change {}; // what happened to the output since the first run, if anything
    };
    const Case cases[] = {
        { "an AIFF file where a WAV file goes", { "--format", "aiff" }, {} },
        { "a FLAC file where a WAV file goes", { "--format", "flac" }, {} },
        { "a WAV file where an AIFF file goes", {}, { "--format", "aiff" } },
        { "16 bits where 24 go", { "--bits", "16" }, {} },
        { "24 bits where floats go", {}, { "--bits", "32f" } },
        { "44.1 kHz where the input's 48 kHz goes", { "--rate", "44100" }, {} },
        { "the input's 48 kHz where 96 kHz goes", {}, { "--rate", "96000" } },
        { "shaped dither where TPDF goes", { "--dither", "shaped" }, {} },
        { "no dither where TPDF goes", { "--dither", "none" }, {} },
        // The file the run writes, whether its rate is asked for or not.
        { "the input's rate, asked for", {}, { "--rate", "48000" }, true },
        { "a line that does not record the delivery", {}, {}, false, withLineOfOld },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto first = oneFile;
        first.addArray (same);
        first.addArray (c.first);
        first.add ("-f");
        ASSERT_EQ (runRenderer (first).exitCode, success);
        if (c.change)
            c.change();
        const auto before = contentsOf (file ("out.wav"));

        auto resumed = oneFile;
        resumed.addArray (same);
        resumed.addArray (c.resumed);
        resumed.add ("--skip-existing");
        const auto kept = runRenderer (resumed);
        EXPECT_EQ (kept.exitCode, c.skipped ? success : renderFailed) << kept.err;
        EXPECT_EQ (kept.out.find ("skipped") != std::string::npos, c.skipped) << kept.out;
        EXPECT_EQ (contentsOf (file ("out.wav")), before);
        if (c.skipped)
            continue;
        EXPECT_NE (kept.err.find ("is in place, but was not rendered from this input at these settings; use --overwrite"), std::string::npos) << kept.err;

        // Rendered again, it is the file the resumed run writes afresh, which that run then keeps.
        resumed.add ("--overwrite");
        ASSERT_EQ (runRenderer (resumed).exitCode, success);
        auto fresh = resumed;
        fresh.removeString ("--skip-existing");
        fresh.set (fresh.indexOf ("out.wav"), "fresh.wav");
        ASSERT_EQ (runRenderer (fresh).exitCode, success);
        EXPECT_EQ (contentsOf (file ("out.wav")), contentsOf (file ("fresh.wav")));
        EXPECT_NE (runRenderer (resumed).out.find ("skipped"), std::string::npos);
    }
}

// Resuming reads what it must once: an output in place is opened once, read whole once
// where it is kept, and its input only where the output's line could be this run's; a
// track of an album kept is read once, for its hash and its figures together.
TEST_F (RenderTest, AResumedRunReadsAnOutputInPlaceOnceAndItsInputOnlyWhereItCanDecide)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "0.5", "pinknoise", "vol", "0.3" });
    auto first = oneFile;
    first.addArray (same);
    first.add ("-f");
    const auto editAudio = [this]
    {
        auto bytes = contentsOf (file ("out.wav"));
        bytes[bytes.size() / 2] ^= 0x40;
        ASSERT_TRUE (file ("out.wav").replaceWithData (bytes.data(), bytes.size()));
    };

    struct Case
    {
        const char* name;
        juce::StringArray resumed; // after oneFile and --skip-existing
        int exitCode, inputOpens;
        std::function<void()> change {}; // what happened to the output since the first run, if anything
    };
    const Case cases[] = {
        { "kept", same, success, 1 },
        { "made at another drive", { "--drive", "50", "--seed", "3" }, renderFailed, 0 },
        { "made at another drive, rendered again", { "--drive", "50", "--seed", "3", "--overwrite" }, success, 1 },
        { "its audio edited since", same, renderFailed, 0, editAudio },
        { "its audio edited since, rendered again", { "--drive", "40", "--seed", "3", "--overwrite" }, success, 1, editAudio },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (runRenderer (first).exitCode, success);
        if (c.change)
            c.change();
        auto resumed = oneFile;
        resumed.add ("--skip-existing");
        resumed.addArray (c.resumed);
        const WatchedReads watched;
        const auto outcome = runRenderer (resumed);
        EXPECT_EQ (outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_EQ (watched.opensOf (file ("in.wav")), c.inputOpens);
        EXPECT_EQ (watched.opensOf (file ("out.wav")), 1);
    }

    // Deliveries of one input, one in place and one not: the render's own read of the input
    // judges the one in place, kept as it is, or refused once the input holds other audio.
    const juce::StringArray deliveries { "in.wav", "--seed", "3", "--skip-existing", "--deliver", "a.wav", "--deliver", "b.flac", "--bits", "16" };
    ASSERT_EQ (runRenderer (deliveries).exitCode, success);
    const auto kept = contentsOf (file ("a.wav"));
    for (const auto inputChanged : { false, true })
    {
        SCOPED_TRACE (inputChanged ? "the input changed since" : "the same input");
        if (inputChanged)
            soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "0.5", "pinknoise", "vol", "0.31" });
        ASSERT_TRUE (file ("b.flac").deleteFile());
        const WatchedReads watched;
        const auto outcome = runRenderer (deliveries);
        EXPECT_EQ (outcome.exitCode, inputChanged ? renderFailed : success) << outcome.err;
        EXPECT_NE (outcome.out.find (inputChanged ? "rendered 1 of 2 files, 1 failed" : "rendered 1 of 2 files, 1 skipped"), std::string::npos) << outcome.out;
        EXPECT_EQ (inputChanged, outcome.err.find ("'" + file ("a.wav").getFullPathName().toStdString() + "' is in place, but was not rendered from this input") != std::string::npos)
            << outcome.err;
        EXPECT_EQ (contentsOf (file ("a.wav")), kept);
        EXPECT_TRUE (file ("b.flac").existsAsFile());
        EXPECT_EQ (watched.opensOf (file ("in.wav")), 1);
        EXPECT_EQ (watched.opensOf (file ("a.wav")), 1);
    }

    // An album resumed whole: each track kept is opened once, and its figures are those of a fresh run's.
    soxSynth ("a.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "0.5", "sine", "997", "vol", "0.3" });
    soxSynth ("b.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "0.5", "pinknoise", "vol", "0.1" });
    ASSERT_TRUE (file ("album").createDirectory());
    const juce::StringArray album { "a.wav", "b.wav", "--album", "-o", "album", "--loudness", "-20", "--seed", "3" };
    auto fresh = album;
    fresh.addArray ({ "--report", "fresh.json" });
    ASSERT_EQ (runRenderer (fresh).exitCode, success);
    auto resumed = album;
    resumed.addArray ({ "--skip-existing", "--report", "resumed.json" });
    const WatchedReads watched;
    const auto outcome = runRenderer (resumed);
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;
    for (const auto* track : { "album/a-korvanell.wav", "album/b-korvanell.wav" })
        EXPECT_EQ (watched.opensOf (file (track)), 1) << track;
    const auto resumedReport = readReport (file ("resumed.json"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (resumedReport["files"][i]["status"].toString(), "skipped");
    // The album's figures out are the kept tracks' own, measured as they were read.
    for (const auto* figure : { "output_integrated_lufs", "output_true_peak_dbtp" })
        EXPECT_EQ (juce::JSON::toString (resumedReport["album"][figure]), juce::JSON::toString (readReport (file ("fresh.json"))["album"][figure])) << figure;
}

// The line's hashes are written where its writer put it: tags, a name and an older history
// line that read as a hash still to come are the user's, carried as they are, and the
// resumed run finds the line it wrote, in every format.
TEST_F (RenderTest, CompletesOnlyTheLineItWrote)
{
    const juce::String pending = "fnv1a64:----------------";
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoTitle, pending);
    metadata.set (juce::WavAudioFormat::riffInfoComment2, pending);
    metadata.set (juce::WavAudioFormat::bwavCodingHistory, "A=PCM,T=" + pending + "\r\n");
    const auto input = pending + ".wav";
    writeAudio (file (input), sine (2, 48000), 48000.0, juce::WavAudioFormat(), 24, metadata);

    // Where each format keeps the title and the comment, as the renderer names them.
    struct Case
    {
        const char* output;
        std::vector<const char*> carried;
        bool history; // the input's history goes on before the line, in a file of its format
    };
    const Case cases[] = {
        { "out.wav", { "INAM", "ICMT" }, true },
        { "out.aiff", { "NAME", "ANNO" }, false },
        { "out.flac", { "TITLE", "COMMENT" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const juce::StringArray arguments { input, "-o", c.output, "--seed", "3" };
        auto written = arguments;
        written.add ("-f");
        const auto outcome = runRenderer (written);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto tags = readTags (file (c.output));
        for (const auto* name : c.carried)
        {
            const auto field = std::find_if (tags.fields.begin(), tags.fields.end(), [name] (const auto& f)
                                             {
                                                 return f.first == name;
                                             });
            ASSERT_NE (field, tags.fields.end()) << name;
            EXPECT_EQ (field->second, pending) << name;
        }
        // Its own line names the input as it is and holds both hashes, each made.
        const auto line = std::find_if (tags.fields.rbegin(), tags.fields.rend(), [] (const auto& f)
                                        {
                                            return f.second.contains ("korvanell-render ");
                                        });
        ASSERT_NE (line, tags.fields.rend());
        if (c.history)
        {
            EXPECT_TRUE (line->second.startsWith ("A=PCM,T=" + pending + "\r\n")) << line->second;
        }
        const auto own = line->second.fromLastOccurrenceOf ("korvanell-render ", true, false).upToFirstOccurrenceOf ("\r", false, false);
        EXPECT_TRUE (own.contains ("from '" + input + "' audio fnv1a64:")) << own;
        EXPECT_FALSE (own.fromLastOccurrenceOf ("' audio ", false, false).contains ("-")) << own;

        auto resumed = arguments;
        resumed.add ("--skip-existing");
        EXPECT_NE (runRenderer (resumed).out.find ("skipped"), std::string::npos);
    }
}

TEST_F (RenderTest, CarriesTheInputsTagsAsValidTextIntoEveryFormat)
{
    // A WAV file whose title is not UTF-8 (Latin-1, as old tools wrote it) and whose other fields are.
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoTitle, juce::String::fromUTF8 ("Caf\xc3\xa9 Nights"));
    metadata.set (juce::WavAudioFormat::riffInfoArtist, "The Testers");
    metadata.set (juce::WavAudioFormat::riffInfoProductName, "Side A");
    metadata.set (juce::WavAudioFormat::riffInfoComment2, "final master");
    metadata.set (juce::WavAudioFormat::riffInfoSource, "GBAAA2600001");
    writeAudio (file ("tagged.wav"), sine (2, 4800), 48000.0, juce::WavAudioFormat(), 24, metadata);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("tagged.wav").loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    const std::string cafe = "Caf\xc3\xa9";
    auto* title = std::search (data, data + bytes.getSize(), cafe.begin(), cafe.end());
    ASSERT_NE (title, data + bytes.getSize());
    title[3] = '\xe9'; // Latin-1's é, then a stray byte: neither is UTF-8
    title[4] = '\x80';
    ASSERT_TRUE (file ("tagged.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    // ffprobe reads every format's tags, independently of the renderer.
    struct Case
    {
        const char* output;
        std::vector<std::pair<const char*, const char*>> tags; // as ffprobe names them
    };
    const Case cases[] = {
        { "out.flac", { { "TITLE", "Caf\xef\xbf\xbd\xef\xbf\xbd Nights" }, { "ARTIST", "The Testers" }, { "ALBUM", "Side A" }, { "ISRC", "GBAAA2600001" }, { "COMMENT", "final master" } } },
        { "out.wav", { { "title", "Caf\xef\xbf\xbd\xef\xbf\xbd Nights" }, { "artist", "The Testers" }, { "album", "Side A" }, { "ISRC", "GBAAA2600001" }, { "comment", "final master" } } },
        { "out.aiff", { { "title", "Caf\xef\xbf\xbd\xef\xbf\xbd Nights" }, { "author", "The Testers" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const auto outcome = runRenderer ({ "tagged.wav", "-o", c.output, "--bits", "16", "-f" });
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;
        const auto probe = runTool ({ "ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "flat", file (c.output).getFullPathName() });
        ASSERT_EQ (probe.exitCode, 0);
        for (const auto& [name, value] : c.tags)
            EXPECT_NE (probe.text.indexOf ("format.tags." + juce::String (name) + "=\"" + juce::String::fromUTF8 (value) + "\""), -1) << name << "\n" << probe.text;

        // And the line that says what made it, where each format keeps a file's history.
        const auto tags = readTags (file (c.output));
        const auto line = std::find_if (tags.fields.begin(), tags.fields.end(), [] (const auto& field) { return field.second.contains ("korvanell-render "); });
        ASSERT_NE (line, tags.fields.end());
        EXPECT_TRUE (line->second.contains ("bits 16; dither tpdf; seed none; from 'tagged.wav' audio fnv1a64:")) << line->second;
    }
}

TEST (Tags, TextFromBytesKeepsUtf8AndReplacesTheRest)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "caf\xe9", "caf\xef\xbf\xbd" },                     // Latin-1
        { "a\xc0\xafz", "a\xef\xbf\xbd\xef\xbf\xbdz" },       // an overlong '/'
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // a surrogate
        { "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // past U+10FFFF
        { "cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd" },    // a sequence the field's end cuts
        { std::string ("up to\0 a zero", 13), "up to" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (textFromBytes (bytes.data(), bytes.size()).toStdString(), text) << bytes;
}
} // namespace
