#include "RenderFixture.h"
#include "files/CdImage.h"

namespace
{
using namespace RenderTesting;

/** A disc of tracks of these lengths, in samples, with nothing said of them. */
Disc discOf (std::initializer_list<juce::int64> lengths, int gapFrames = firstPregapFrames)
{
    Disc disc;
    disc.gapFrames = gapFrames;
    for (const auto length : lengths)
        disc.tracks.push_back ({ {}, {}, length, {}, {}, {} });
    return disc;
}

/** A disc of `numTracks` tracks of `seconds` each, without gaps. */
Disc discOf (int numTracks, double seconds)
{
    auto disc = discOf ({}, 0);
    disc.tracks.resize (static_cast<size_t> (numTracks), { {}, {}, static_cast<juce::int64> (seconds * 44100.0), {}, {}, {} });
    return disc;
}

TEST (CdImage, RefusesWhatNoCdHoldsAndTakesWhatOneJustHolds)
{
    constexpr auto frames = [] (juce::int64 numFrames)
    {
        return numFrames * samplesPerCdFrame;
    };
    // 79:57:00 in all, the 2 s pregap included: two tracks without a gap.
    const auto fullDisc = frames ((79 * 60 + 57) * 75 - firstPregapFrames);

    struct Case
    {
        const char* what;
        std::function<void (Disc&)> change;
        const char* refusal; // part of the message; null: the disc is taken
    };
    const Case cases[] = {
        { "a disc to take", [] (Disc&)
          {
          },
          nullptr },
        { "99 tracks", [] (Disc& d)
          {
              d = discOf (99, 4.0);
          },
          nullptr },
        { "100 tracks", [] (Disc& d)
          {
              d = discOf (100, 4.0);
          },
          "a CD holds 1 to 99 tracks; this album has 100" },
        { "a track of 4 s", [] (Disc& d)
          {
              d.tracks[1].numSamples = 4 * 44100;
          },
          nullptr },
        { "a track under 4 s", [] (Disc& d)
          {
              d.tracks[1].numSamples = 4 * 44100 - 1;
          },
          "track 2 ('') lasts 4.00 s; a CD's tracks last at least 4 s" },
        { "79:57:00", [&] (Disc& d)
          {
              d = discOf ({ fullDisc / 2, fullDisc / 2 }, 0);
          },
          nullptr },
        { "a sample past 79:57:00", [&] (Disc& d)
          {
              d = discOf ({ fullDisc / 2, fullDisc / 2 + 1 }, 0);
          },
          "the disc would last 79:57:01; a CD holds 79:57:00" },
        // The first track padded to its frame, then the gap.
        { "79:57:00 with a gap", [&] (Disc& d)
          {
              d = discOf ({ frames (1000) - 1, fullDisc - frames (1075) }, 75);
          },
          nullptr },
        { "a sample past 79:57:00 with a gap", [&] (Disc& d)
          {
              d = discOf ({ frames (1000) - 1, fullDisc - frames (1075) + 1 }, 75);
          },
          "the disc would last 79:57:01" },
        { "an ISRC with dashes", [] (Disc& d)
          {
              d.tracks[0].isrc = "GB-AYE-25-00001";
          },
          nullptr },
        { "an ISRC in small letters", [] (Disc& d)
          {
              d.tracks[0].isrc = "gbaye2500001";
          },
          nullptr },
        { "an ISRC of 11 characters", [] (Disc& d)
          {
              d.tracks[0].isrc = "GBAYE250001";
          },
          "track 1 (''): the ISRC 'GBAYE250001' is not 12 characters of the form CC-XXX-YY-NNNNN" },
        { "an ISRC with a digit for a country", [] (Disc& d)
          {
              d.tracks[2].isrc = "G1AYE2500001";
          },
          "track 3 (''): the ISRC 'G1AYE2500001'" },
        { "an ISRC with a letter in its serial", [] (Disc& d)
          {
              d.tracks[0].isrc = "GBAYE250000X";
          },
          "the ISRC 'GBAYE250000X' is not" },
        { "an ISRC with dashes out of place", [] (Disc& d)
          {
              d.tracks[0].isrc = "GBA-YE-25-00001";
          },
          "the ISRC 'GBA-YE-25-00001' is not" },
        { "an ISRC with a dash too many", [] (Disc& d)
          {
              d.tracks[0].isrc = "GB-AYE-25-000-1";
          },
          "the ISRC 'GB-AYE-25-000-1' is not" },
        { "two tracks with one ISRC", [] (Disc& d)
          {
              d.tracks[0].isrc = "GBAYE2500001";
              d.tracks[2].isrc = "GB-AYE-25-00001";
          },
          "tracks 1 and 3 have one ISRC, GBAYE2500001" },
        { "a catalogue number", [] (Disc& d)
          {
              d.catalog = "4006381333931";
          },
          nullptr },
        { "a wrong check digit", [] (Disc& d)
          {
              d.catalog = "4006381333932";
          },
          "the catalogue number '4006381333932' is not a UPC/EAN: its check digit would be 1" },
        { "a UPC-A without its 0", [] (Disc& d)
          {
              d.catalog = "036000291452";
          },
          "is not 13 digits" },
        { "a letter in the catalogue number", [] (Disc& d)
          {
              d.catalog = "400638133393A";
          },
          "is not 13 digits" },
        { "a title of 80 characters", [] (Disc& d)
          {
              d.tracks[0].title = juce::String::repeatedString ("a", 80);
          },
          nullptr },
        { "a title of 81 characters", [] (Disc& d)
          {
              d.tracks[1].title = juce::String::repeatedString ("a", 81);
          },
          "track 2 (''), title: '" },
        { "a disc title of 81 characters", [] (Disc& d)
          {
              d.title = juce::String::repeatedString ("a", 81);
          },
          "the disc's title: '" },
        { "Latin-1", [] (Disc& d)
          {
              d.tracks[0].performer = juce::String::fromUTF8 ("Bj\xc3\xb6rk");
          },
          nullptr },
        { "past Latin-1", [] (Disc& d)
          {
              d.tracks[0].performer = juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac");
          },
          "track 1 (''), performer: '" },
        { "a double quote", [] (Disc& d)
          {
              d.tracks[0].title = "\"Hi\"";
          },
          "holds a double quote, which a CUE sheet cannot" },
        { "CD-TEXT past its packs", [] (Disc& d)
          {
              d = discOf (40, 4.0);
              for (auto& track : d.tracks)
                  track.title = track.performer = juce::String::repeatedString ("a", 40);
          },
          "the titles and performers take 277 CD-TEXT packs; a disc holds 256" },
    };

    for (const auto& [what, change, refusal] : cases)
    {
        SCOPED_TRACE (what);
        auto disc = discOf ({ 5 * 44100, 5 * 44100, 5 * 44100 });
        change (disc);
        const auto why = whyNotADisc (disc);
        if (refusal == nullptr)
            EXPECT_EQ (why, "");
        else
            EXPECT_TRUE (why.contains (refusal)) << why;
    }
}

TEST (CdImage, TracksStartOnFramesAndPlayThroughWithoutAGap)
{
    // 4 s and a part of a frame, then 5 s and a part.
    const juce::int64 first = 4 * 44100 + 100, second = 5 * 44100 + 300, third = 4 * 44100;
    struct Case
    {
        int gapFrames;
        std::vector<TrackPlace> expected;
    };
    const auto roundUp = [] (juce::int64 samples)
    {
        return (samples + samplesPerCdFrame - 1) / samplesPerCdFrame * samplesPerCdFrame;
    };
    const auto gap = 75 * samplesPerCdFrame;
    const auto secondGap = roundUp (first), secondStart = secondGap + gap, thirdGap = roundUp (secondStart + second);
    const Case cases[] = {
        // Padded to the next frame, then the gap; the image ends on a frame.
        { 75, { { 0, 0, 0, secondGap }, { secondGap, secondStart, secondStart, thirdGap }, { thirdGap, thirdGap + gap, thirdGap + gap, roundUp (thirdGap + gap + third) } } },
        // Each track's samples follow on; its index on the frame at or before its first sample.
        { 0,
          { { 0, 0, 0, first / samplesPerCdFrame * samplesPerCdFrame },
            { first / samplesPerCdFrame * samplesPerCdFrame, first / samplesPerCdFrame * samplesPerCdFrame, first, (first + second) / samplesPerCdFrame * samplesPerCdFrame },
            { (first + second) / samplesPerCdFrame * samplesPerCdFrame, (first + second) / samplesPerCdFrame * samplesPerCdFrame, first + second, roundUp (first + second + third) } } },
    };
    for (const auto& [gapFrames, expected] : cases)
    {
        SCOPED_TRACE (gapFrames);
        const auto places = layOut (discOf ({ first, second, third }, gapFrames));
        ASSERT_EQ (places.size(), expected.size());
        for (size_t i = 0; i < places.size(); ++i)
        {
            EXPECT_EQ (places[i].pregap, expected[i].pregap) << i;
            EXPECT_EQ (places[i].start, expected[i].start) << i;
            EXPECT_EQ (places[i].audioStart, expected[i].audioStart) << i;
            EXPECT_EQ (places[i].end, expected[i].end) << i;
        }
    }
}

/** An album of three tracks rendered with a CD image, and the image read back by the tools a plant's engineer has. */
class RenderCdImage : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (HasFatalFailure())
            return;
        // Lengths that are no whole number of frames; the third track's ISRC, text and the album from its tags.
        soxSynth ("one.flac", { "--add-comment", "ALBUM=First Light", "-r", "44100", "-c", "2" }, { "synth", "4.1", "sine", "300", "vol", "0.3" });
        soxSynth ("two-in.wav", { "-r", "44100", "-c", "2" }, { "synth", "4.2", "pinknoise", "vol", "0.3" });
        soxSynth ("three.flac", { "--add-comment", "TITLE=Dusk", "--add-comment", "ARTIST=Ada Vale", "--add-comment", "ISRC=GBAYE2500003", "-r", "48000", "-c", "2" },
                  { "synth", "4.3", "sine", "900", "vol", "0.3" });
        ASSERT_TRUE (file ("album.csv").replaceWithText (albumManifest));
    }

    static inline const juce::String albumManifest = "input,output,isrc,title,performer\n"
                                                     "one.flac,one.wav,GBAYE2500001,Morning,Ada Vale\n"
                                                     "two-in.wav,two.wav,GB-AYE-25-00002,Noon,The Vale Trio\n"
                                                     "three.flac,three.wav,,,\n";

    /** The album with its image, at 16 bits and 44.1 kHz, and the arguments after. */
    static juce::StringArray albumArguments (const juce::StringArray& more = {})
    {
        juce::StringArray arguments { "--manifest", "album.csv", "--album", "--loudness", "-16", "--bits", "16", "--rate", "44100", "--seed", "7", "--cd-image", "disc" };
        arguments.addArray (more);
        return arguments;
    }

    Outcome renderAlbum (const juce::StringArray& more = {}) const { return runRenderer (albumArguments (more)); }

    /** The lines of a tool's output that start with `start` (after blanks), with it cut off and trimmed. */
    static juce::StringArray linesAfter (const juce::String& text, const juce::String& start)
    {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.trimStart().startsWith (start))
                found.add (line.trimStart().substring (start.length()).trim());
        return found;
    }

    ToolOutput tool (const juce::StringArray& command) const
    {
        juce::StringArray inDirectory { "sh", "-c", "cd \"$0\" && exec \"$@\"", directory.getFullPathName() };
        inDirectory.addArray (command);
        const auto output = runTool (inDirectory);
        EXPECT_EQ (output.exitCode, 0) << command.joinIntoString (" ") << "\n"
                                       << output.text;
        return output;
    }

    /** Splits the image by its CUE sheet with shntool (the image given a WAV header by sox, samples untouched), and reads back each track. */
    std::vector<Audio> splitImage() const
    {
        tool ({ "sox", "-t", "raw", "-r", "44100", "-b", "16", "-c", "2", "-e", "signed-integer", "-L", "disc.bin", "disc.wav" });
        EXPECT_TRUE (file ("split").createDirectory());
        tool ({ "shntool", "split", "-q", "-f", "disc.cue", "-o", "wav", "-d", "split", "disc.wav" });
        std::vector<Audio> tracks;
        for (int i = 1; file ("split/split-track" + juce::String (i).paddedLeft ('0', 2) + ".wav").existsAsFile(); ++i)
            tracks.push_back (readAudio (file ("split/split-track" + juce::String (i).paddedLeft ('0', 2) + ".wav")));
        return tracks;
    }
};

TEST_F (RenderCdImage, EveryReaderFindsTheSameTracksCodesAndText)
{
    const auto outcome = renderAlbum ({ "--catalog", "4006381333931", "--gap", "1.5", "--disc-performer", "Ada Vale and friends", "--report", "album.json" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;
    juce::StringArray reported;
    const auto report = readReport (file ("album.json"));
    ASSERT_TRUE (report["album"]["cd_image"].isArray());
    for (const auto& name : *report["album"]["cd_image"].getArray())
        reported.add (name.toString());
    juce::StringArray image;
    for (const auto* name : { "disc.bin", "disc.cue", "disc.toc", "disc-pq.txt" })
        image.add (file (name).getFullPathName());
    EXPECT_EQ (reported, image);

    // The CUE sheet's indexes, MM:SS:FF from the image's start.
    const auto cue = file ("disc.cue").loadFileAsString();
    const auto indexes = linesAfter (cue, "INDEX ");
    EXPECT_EQ (indexes, juce::StringArray ({ "01 00:00:00", "00 00:04:08", "01 00:05:46", "00 00:09:62", "01 00:11:25" })) << cue;
    const juce::StringArray starts { "00:00:00", "00:05:46", "00:11:25" };
    const juce::StringArray isrcs { "GBAYE2500001", "GBAYE2500002", "GBAYE2500003" };

    // cdrdao reads the TOC to the same starts, pregaps, codes and catalogue number; toc2cue gives back the CUE sheet's indexes.
    const auto toc = tool ({ "cdrdao", "show-toc", "disc.toc" }).text;
    EXPECT_EQ (linesAfter (toc, "CATALOG NUMBER:"), juce::StringArray ({ "4006381333931" }));
    juce::StringArray tocStarts, tocIsrcs;
    for (const auto& start : linesAfter (toc, "START "))
        tocStarts.add (start.upToFirstOccurrenceOf ("(", false, false).trim());
    for (const auto& isrc : linesAfter (toc, "ISRC "))
        tocIsrcs.add (isrc.removeCharacters (" "));
    EXPECT_EQ (tocStarts, starts) << toc;
    EXPECT_EQ (tocIsrcs, isrcs) << toc;
    EXPECT_EQ (linesAfter (toc, "PREGAP "), juce::StringArray ({ "00:01:38(   113)", "00:01:38(   113)" })) << toc;
    // cdrdao reads the tracks' own samples from the image where the TOC puts them, in the byte order it gives (SWAP).
    std::vector<int> samples; // left, right, in turn
    std::istringstream data (tool ({ "cdrdao", "show-data", "disc.toc" }).text.fromFirstOccurrenceOf ("\n", false, false).toStdString());
    for (std::string index; data >> index;)
    {
        int left = 0, right = 0;
        data >> left >> right;
        samples.insert (samples.end(), { left, right });
    }
    juce::StringArray frames;
    for (const auto& start : linesAfter (toc, "START "))
        frames.add (start.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false).trim());
    ASSERT_EQ (frames.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto delivered = readAudio (file (juce::StringArray ({ "one.wav", "two.wav", "three.wav" })[i])).samples;
        const auto start = static_cast<size_t> (frames[i].getIntValue() * samplesPerCdFrame);
        ASSERT_LE ((start + static_cast<size_t> (delivered.getNumSamples())) * 2, samples.size()) << i;
        auto differing = 0;
        for (int n = 0; n < delivered.getNumSamples(); ++n)
            for (int channel = 0; channel < 2; ++channel)
                differing += samples[(start + static_cast<size_t> (n)) * 2 + static_cast<size_t> (channel)] != juce::roundToInt (delivered.getSample (channel, n) * 32768.0f) ? 1 : 0;
        EXPECT_EQ (differing, 0) << i;
    }
    tool ({ "toc2cue", "disc.toc", "fromtoc.cue" });
    EXPECT_EQ (linesAfter (file ("fromtoc.cue").loadFileAsString(), "INDEX "), indexes);

    // cueprint reads the CUE sheet's codes and CD-TEXT, with the album's title from the first track's tags and the third track's all from its own.
    const auto printed = tool ({ "cueprint", "-d", "%T|%P\n", "-t", "%n|%t|%p|%i\n", "disc.cue" }).text;
    EXPECT_EQ (juce::StringArray::fromLines (printed.trim()),
               juce::StringArray ({ "First Light|Ada Vale and friends", "1|Morning|Ada Vale|GBAYE2500001", "2|Noon|The Vale Trio|GBAYE2500002", "3|Dusk|Ada Vale|GBAYE2500003" }));

    // cd-info finds the tracks where the PQ sheet puts them on the disc, 2 s in, the catalogue number and the CD-TEXT.
    const auto info = tool ({ "cd-info", "--no-device-info", "--no-header", "--cue-file", "disc.cue" }).text;
    EXPECT_EQ (linesAfter (info, "Media Catalog Number (MCN):"), juce::StringArray ({ "4006381333931" }));
    juce::StringArray onDisc;
    for (const auto* track : { "1:", "2:", "3:" })
        onDisc.add (linesAfter (info, track)[0].upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (onDisc, juce::StringArray ({ "00:02:00", "00:07:46", "00:13:25" })) << info;
    EXPECT_EQ (linesAfter (info, "TITLE:"), juce::StringArray ({ "First Light", "Morning", "Noon", "Dusk" })) << info;

    const auto pq = file ("disc-pq.txt").loadFileAsString();
    EXPECT_EQ (linesAfter (pq, "Catalogue number (UPC/EAN):"), juce::StringArray ({ "4006381333931" }));
    EXPECT_EQ (linesAfter (pq, "Total time:")[0].upToFirstOccurrenceOf (" ", false, false), linesAfter (info, "170:")[0].upToFirstOccurrenceOf (" ", false, false));
    for (int i = 0; i < 3; ++i)
    {
        auto row = juce::StringArray::fromTokens (linesAfter (pq, "0" + juce::String (i + 1))[0], " ", "");
        row.removeEmptyStrings();
        // Index 00, index 01, length, pregap, ISRC.
        EXPECT_EQ (row[1], onDisc[i]) << pq;
        EXPECT_EQ (row[3], i == 0 ? "00:02:00" : "00:01:38") << pq;
        EXPECT_EQ (row[4], isrcs[i]) << pq;
    }
}

TEST_F (RenderCdImage, SplitByItsSheetTheImageGivesBackTheAlbumsOwnSamples)
{
    for (const auto* gap : { "2", "0" })
    {
        SCOPED_TRACE (gap);
        for (const auto* name : { "disc.bin", "disc.cue", "disc.toc", "disc-pq.txt", "disc.wav" })
            file (name).deleteFile();
        file ("split").deleteRecursively();
        const auto outcome = renderAlbum ({ "--gap", gap, "--overwrite" });
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto split = splitImage();
        ASSERT_EQ (split.size(), 3u);
        std::vector<Audio> delivered;
        for (const auto* name : { "one.wav", "two.wav", "three.wav" })
            delivered.push_back (readAudio (file (name)));

        if (juce::String (gap) == "2")
        {
            // Each track's own samples, then the silence that pads it to its frame and comes before the next track.
            for (size_t i = 0; i < 3; ++i)
            {
                const auto& ours = delivered[i].samples;
                const auto& theirs = split[i].samples;
                ASSERT_GT (theirs.getNumSamples(), ours.getNumSamples());
                juce::AudioBuffer<float> head (2, ours.getNumSamples());
                for (int channel = 0; channel < 2; ++channel)
                    head.copyFrom (channel, 0, theirs, channel, 0, ours.getNumSamples());
                EXPECT_TRUE (test::sameSamples (head, ours)) << i;
                EXPECT_EQ (theirs.getMagnitude (ours.getNumSamples(), theirs.getNumSamples() - ours.getNumSamples()), 0.0f) << i;
            }
        }
        else
        {
            // The album plays through: the tracks' samples one after another, unbroken, and the last padded to its frame.
            juce::AudioBuffer<float> album (2, 0), image (2, 0);
            auto append = [] (juce::AudioBuffer<float>& to, const juce::AudioBuffer<float>& from)
            {
                const auto at = to.getNumSamples();
                to.setSize (2, at + from.getNumSamples(), true);
                for (int channel = 0; channel < 2; ++channel)
                    to.copyFrom (channel, at, from, channel, 0, from.getNumSamples());
            };
            for (size_t i = 0; i < 3; ++i)
            {
                // Each track of the split starts on the frame at or before the first sample of its own.
                EXPECT_EQ (image.getNumSamples(), album.getNumSamples() / samplesPerCdFrame * samplesPerCdFrame) << i;
                append (album, delivered[i].samples);
                append (image, split[i].samples);
            }
            ASSERT_GE (image.getNumSamples(), album.getNumSamples());
            EXPECT_LT (image.getNumSamples() - album.getNumSamples(), samplesPerCdFrame);
            EXPECT_EQ (image.getNumSamples() % samplesPerCdFrame, 0);
            EXPECT_EQ (image.getMagnitude (album.getNumSamples(), image.getNumSamples() - album.getNumSamples()), 0.0f);
            image.setSize (2, album.getNumSamples(), true);
            EXPECT_TRUE (test::sameSamples (image, album));
        }
    }
}

TEST_F (RenderCdImage, ADiscThatCannotBeIsRefusedAndNothingIsWritten)
{
    // An ISRC tag that is no ISRC.
    soxSynth ("badcode.flac", { "--add-comment", "ISRC=GB-AYE-2500004", "-r", "44100", "-c", "2" }, { "synth", "4.1", "sine", "300", "vol", "0.3" });
    const auto album = albumArguments();

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        juce::String manifest; // the rows after the header; empty: the fixture's
        int exitCode;
        juce::String message;
    };
    const Case cases[] = {
        { "a malformed ISRC in a row", album, "one.flac,one.wav,GBAYE250000,,\n", badArguments,
          ", row 1 (line 2), column 'isrc': bad --isrc value: the ISRC 'GBAYE250000' is not 12 characters of the form CC-XXX-YY-NNNNN" },
        { "a malformed ISRC in a tag", album, "two-in.wav,two.wav,,,\nbadcode.flac,badcode.wav,,,\n", renderFailed,
          "not written: the album is put in place whole, with its CD image, and track 2 ('" + file ("badcode.flac").getFullPathName()
              + "'): the ISRC 'GB-AYE-2500004' is not 12 characters" },
        { "a catalogue number's check digit", albumArguments ({ "--catalog", "4006381333930" }), {}, badArguments, "bad --catalog value: the catalogue number '4006381333930' is not a UPC/EAN: its check digit would be 1" },
        { "a title past CD-TEXT", albumArguments ({ "--title", juce::String::repeatedString ("a", 81) }), {}, badArguments, "bad --title value: '" },
        { "a 24-bit album", albumArguments ({ "--bits", "24" }), {}, renderFailed, "track 1 ('" + file ("one.flac").getFullPathName() + "') is 24-bit, 2 channels at 44100 Hz; a CD image takes" },
        { "an image named as the report", albumArguments ({ "--report", "disc.cue" }), {}, badArguments, "cannot write the CD image's '" + file ("disc.cue").getFullPathName() + "': it is '" + file ("disc.cue").getFullPathName() + "', which the run also reads or writes" },
        { "an image without an album", { "--manifest", "album.csv", "--loudness", "-16", "--cd-image", "disc" }, {}, badArguments, "--cd-image makes one disc of an album; give --album" },
        { "a gap without an image", { "--manifest", "album.csv", "--album", "--loudness", "-16", "--gap", "0" }, {}, badArguments, "--gap says what the disc of --cd-image holds; give --cd-image" },
        { "a track's text without an image", { "--manifest", "album.csv", "--album", "--loudness", "-16" }, {}, badArguments, "--isrc, --title and --performer (and a manifest's columns of those names) say what a CD image holds of a track; give --cd-image" },
    };

    for (const auto& [what, arguments, manifest, exitCode, message] : cases)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (file ("album.csv").replaceWithText (manifest.isEmpty() ? albumManifest : "input,output,isrc,title,performer\n" + manifest));
        const auto before = snapshot();
        const auto outcome = runRenderer (arguments);
        EXPECT_EQ (outcome.exitCode, exitCode);
        EXPECT_TRUE (juce::String (outcome.err).contains (message)) << outcome.err;
        EXPECT_EQ (snapshot(), before) << "nothing written, no track and no part of the image";
    }

    // An image in place is replaced only with --overwrite.
    ASSERT_TRUE (file ("album.csv").replaceWithText (albumManifest));
    ASSERT_TRUE (file ("disc.toc").replaceWithText ("the user's"));
    const auto before = snapshot();
    const auto outcome = runRenderer (album);
    EXPECT_EQ (outcome.exitCode, badArguments);
    EXPECT_EQ (outcome.err, "korvanell-render: cannot write the CD image's '" + file ("disc.toc").getFullPathName() + "': it already exists; use --overwrite to replace it\n");
    EXPECT_EQ (snapshot(), before);
    auto overwrite = album;
    overwrite.add ("--overwrite");
    EXPECT_EQ (runRenderer (overwrite).exitCode, success);
    EXPECT_TRUE (file ("disc.toc").loadFileAsString().contains ("CD_DA"));

    // Resumed, the tracks kept in place make the same image again.
    const auto image = contentsOf (file ("disc.bin"));
    overwrite.add ("--skip-existing");
    const auto resumed = runRenderer (overwrite);
    EXPECT_EQ (resumed.exitCode, success) << resumed.err;
    EXPECT_TRUE (juce::String (resumed.out).contains ("rendered 0 of 3 files, 3 skipped")) << resumed.out;
    EXPECT_EQ (contentsOf (file ("disc.bin")), image);
}

TEST_F (RenderCdImage, AStopPartWayLeavesNoPartOfTheImage)
{
    ASSERT_EQ (renderAlbum().exitCode, success);
    const auto rendered = snapshot();

    // The image of the album's written tracks, handed over hidden, and gone with its hidden files once let go; stopped, it fails and leaves none.
    for (const auto stopped : { false, true })
    {
        SCOPED_TRACE (stopped);
        Disc disc;
        for (const auto* name : { "one.wav", "two.wav", "three.wav" })
            disc.tracks.push_back ({ file (name), file (name), 0, {}, {}, {} });
        std::vector<std::pair<juce::File, std::unique_ptr<HiddenOutput>>> written;
        const std::atomic<bool> stop { stopped };
        const auto made = writeCdImage (disc, file ("again"), &stop, written);
        if (stopped)
        {
            EXPECT_EQ (made.getErrorMessage(), "cannot write the CD image's '" + file ("again.bin").getFullPathName() + "': track 1 ('" + file ("one.wav").getFullPathName() + "'): stopped");
            EXPECT_TRUE (written.empty());
        }
        else
        {
            ASSERT_TRUE (made.wasOk()) << made.getErrorMessage();
            ASSERT_EQ (written.size(), 4u);
            EXPECT_EQ (written[0].first, file ("again.bin"));
            EXPECT_EQ (contentsOf (written[0].second->getFile()), contentsOf (file ("disc.bin")));
            EXPECT_EQ (temporaryFiles (directory).size(), 4);
            written.clear();
        }
        EXPECT_EQ (snapshot(), rendered);
    }
}
} // namespace
