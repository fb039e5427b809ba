#include "chain/Output.h"
#include "render/RenderFixture.h"

namespace
{
using namespace RenderTesting;

/** What loudgain, a ReplayGain 2.0 scanner independent of the renderer, finds for a file or an album: its gain in dB and its true peak as a factor of full scale. */
struct Scanned
{
    double gainDb = 0.0, peak = 0.0;
};

/** loudgain's figures for the files, by each file's path as given, and with `album` the album's under "Album". */
std::map<juce::String, Scanned> scanWithLoudgain (const juce::Array<juce::File>& files, bool album)
{
    juce::StringArray command { "loudgain", "-q", "-O" };
    if (album)
        command.add ("-a");
    for (const auto& f : files)
        command.add (f.getFullPathName());
    const auto scan = runTool (command, false);
    EXPECT_EQ (scan.exitCode, 0) << scan.text;

    // A header, then a row a file: its name, loudness, range, true peak (a factor, then in dBTP), reference, two flags, gain.
    std::map<juce::String, Scanned> scanned;
    for (const auto& line : juce::StringArray::fromLines (scan.text.fromFirstOccurrenceOf ("\n", false, false)))
        if (const auto columns = juce::StringArray::fromTokens (line, "\t", ""); columns.size() >= 9)
            scanned[columns[0]] = { columns[8].getDoubleValue(), columns[3].getDoubleValue() };
    return scanned;
}

/** A file's tags as mutagen, a reader independent of the renderer's, reads them: each name in capitals with its values; with `set`, NAME=VALUE, those set first. */
juce::var readWithMutagen (const juce::File& f, const juce::StringArray& set = {})
{
    // Debian's python3, which python3-mutagen is installed for.
    juce::StringArray command { "/usr/bin/python3", KORVANELL_SOURCE_DIR "/tests/render/loudness-tags.py" };
    command.addArray (set);
    command.add (f.getFullPathName());
    const auto read = runTool (command, false);
    EXPECT_EQ (read.exitCode, 0) << read.text;
    return juce::JSON::parse (read.text);
}

/** The first value of a tag, or empty when the file has none of that name. */
juce::String tagIn (const juce::var& tags, const char* name)
{
    const auto* values = tags[name].getArray();
    return values != nullptr && ! values->isEmpty() ? values->getFirst().toString() : juce::String();
}

/** The one value of a tag the file must hold once. */
juce::String onlyTagIn (const juce::var& tags, const char* name)
{
    const auto* values = tags[name].getArray();
    EXPECT_TRUE (values != nullptr && values->size() == 1) << name << " in " << juce::JSON::toString (tags);
    return tagIn (tags, name);
}

/** Holds a ReplayGain gain tag and peak tag to loudgain's figures: within 0.1 dB each, the gain written as loudgain writes it ("-3.20 dB"). */
void expectAsLoudgain (const juce::var& tags, const char* gainName, const char* peakName, const Scanned& loudgain)
{
    const auto gain = onlyTagIn (tags, gainName);
    const auto peak = onlyTagIn (tags, peakName);
    EXPECT_TRUE (gain.endsWith (" dB") && gain.upToFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (".", false, false).length() == 2) << gain;
    EXPECT_NEAR (gain.getDoubleValue(), loudgain.gainDb, 0.1) << gainName;
    EXPECT_NEAR (20.0 * std::log10 (peak.getDoubleValue() / loudgain.peak), 0.0, 0.1) << peakName << " " << peak;
}

/** Holds an Opus file's R128 gain, a whole number of 1/256 dB, to loudgain's gain for it, which takes Opus's -23 LUFS for its reference: within 0.1 dB. */
void expectR128AsLoudgain (const juce::var& tags, const char* name, const Scanned& loudgain)
{
    const auto gain = onlyTagIn (tags, name);
    EXPECT_TRUE (gain.isNotEmpty() && gain.containsOnly ("-0123456789")) << gain;
    EXPECT_NEAR (gain.getDoubleValue() / 256.0, loudgain.gainDb, 0.1) << name << " " << gain;
}

/** Holds a delivery's loudness tags to loudgain's figures for it, and for its album when it has one: ReplayGain's in FLAC and MP3, R128's in Opus, and no others. */
void expectLoudnessTags (const juce::File& delivery, const Scanned& track, const std::optional<Scanned>& album = std::nullopt)
{
    SCOPED_TRACE (delivery.getFileName());
    const auto tags = readWithMutagen (delivery);
    juce::StringArray absent { "R128_TRACK_GAIN", "R128_ALBUM_GAIN" };
    if (delivery.hasFileExtension ("opus"))
    {
        absent = { "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK" };
        expectR128AsLoudgain (tags, "R128_TRACK_GAIN", track);
        // The header's output gain, 16 bytes into OpusHead, stays 0: the tags hold the gain, for players to apply.
        const auto bytes = contentsOf (delivery);
        const auto head = std::string (bytes.data(), std::min<size_t> (bytes.size(), 512)).find ("OpusHead");
        ASSERT_NE (head, std::string::npos);
        EXPECT_EQ (bytes[head + 16], 0);
        EXPECT_EQ (bytes[head + 17], 0);
        if (album.has_value())
            expectR128AsLoudgain (tags, "R128_ALBUM_GAIN", *album);
        else
            absent.add ("R128_ALBUM_GAIN");
    }
    else
    {
        expectAsLoudgain (tags, "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", track);
        if (album.has_value())
            expectAsLoudgain (tags, "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK", *album);
        else
            absent.addArray ({ "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK" });
    }
    for (const auto& name : absent)
        EXPECT_EQ (tagIn (tags, name.toRawUTF8()), "") << name;

    // The line saying what made it, in the format's own place for it, says the tags were asked for.
    const auto* history = delivery.hasFileExtension ("flac") ? "CODING_HISTORY" : delivery.hasFileExtension ("mp3") ? "COMM"
                                                                                                                    : "COMMENT";
    EXPECT_TRUE (tagIn (tags, history).contains ("; loudness-tags; ")) << juce::JSON::toString (tags);
}

/** The length of the FLAC metadata block whose header starts at `at`, from its 24 bits. */
size_t blockLength (const std::vector<char>& bytes, size_t at)
{
    const auto* header = reinterpret_cast<const juce::uint8*> (bytes.data() + at);
    return static_cast<size_t> ((header[1] << 16) | (header[2] << 8) | header[3]);
}

/** Where each metadata block of a FLAC file's bytes starts, after "fLaC", up to the last block. */
std::vector<size_t> metadataBlocks (const std::vector<char>& bytes)
{
    std::vector<size_t> blocks;
    for (size_t at = 4; at + 4 <= bytes.size(); at += 4 + blockLength (bytes, at))
    {
        blocks.push_back (at);
        if ((bytes[at] & 0x80) != 0)
            break;
    }
    return blocks;
}

/**
    A file's bytes apart from its tags: a FLAC file's STREAMINFO block (the counts and
    signature of its audio) and its frames; an MP3 file's frames, after its ID3v2 tag
    (10 bytes of header, then as many as its size in 7-bit bytes says).
*/
std::string audioBytesOf (const juce::File& delivery)
{
    const auto bytes = contentsOf (delivery);
    if (std::string (bytes.data(), 3) == "ID3")
    {
        const auto* size = reinterpret_cast<const juce::uint8*> (bytes.data() + 6);
        const auto frames = std::min (10 + static_cast<size_t> ((size[0] << 21) | (size[1] << 14) | (size[2] << 7) | size[3]), bytes.size());
        return std::string (bytes.data() + frames, bytes.size() - frames);
    }
    const auto blocks = metadataBlocks (bytes);
    const auto frames = std::min (blocks.back() + 4 + blockLength (bytes, blocks.back()), bytes.size());
    return std::string (bytes.data() + 8, 34) + std::string (bytes.data() + frames, bytes.size() - frames);
}

/** Makes the damage hook undo itself however a test ends. */
struct Undamaged
{
    ~Undamaged() { setDamageBeforeReadBack ({}); }
};

//==============================================================================
TEST_F (RenderTest, LoudnessTagsAreLoudgainsFiguresForTheDeliveredFile)
{
    soxSynth ("stereo.wav", { "-r", "44100", "-c", "2", "-b", "16" }, { "synth", "3", "pinknoise", "vol", "0.3" });
    soxSynth ("mono.wav", { "-r", "48000", "-c", "1", "-b", "24" }, { "synth", "3", "sine", "997", "vol", "0.2" });
    // A FLAC input whose own loudness tags measured other audio: the output must not carry them.
    soxSynth ("tagged.flac", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "3", "brownnoise", "vol", "0.4" });
    readWithMutagen (file ("tagged.flac"), { "REPLAYGAIN_TRACK_GAIN=+9.99 dB", "REPLAYGAIN_ALBUM_GAIN=+9.99 dB", "R128_TRACK_GAIN=2557", "TITLE=Brown" });

    const struct
    {
        const char* name;
        juce::StringArray arguments;
    } cases[] = {
        { "16 bits, written as it comes", { "stereo.wav", "--bits", "16", "--drive", "40" } },
        { "mono, 24 bits", { "mono.wav" } },
        { "converted to 48 kHz and brought to a loudness under a ceiling", { "stereo.wav", "--rate", "48000", "--loudness", "-12", "--true-peak-max", "-1" } },
        { "from a FLAC file with loudness tags of its own", { "tagged.flac", "--input-gain", "-6" } },
    };
    for (const auto& [name, arguments] : cases)
        for (const auto* output : { "out.flac", "out.mp3", "out.opus" })
        {
            SCOPED_TRACE (juce::String (name) + ", " + output);
            auto withTags = arguments;
            withTags.addArray ({ "--loudness-tags", "--seed", "7", "-f", "-o", output });
            const auto outcome = runRenderer (withTags);
            ASSERT_EQ (outcome.exitCode, success) << outcome.err;

            expectLoudnessTags (file (output), scanWithLoudgain ({ file (output) }, false)[file (output).getFullPathName()]);
            if (arguments[0] == "tagged.flac" && juce::String (output).endsWith (".flac"))
            {
                EXPECT_EQ (tagIn (readWithMutagen (file (output)), "TITLE"), "Brown");
            }
        }
}

TEST_F (RenderTest, SilenceGetsNoLoudnessTagsAndIsToldSo)
{
    soxSynth ("silent.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "trim", "0", "2" });
    for (const auto* output : { "out.flac", "out.mp3", "out.opus" })
    {
        SCOPED_TRACE (output);
        const auto outcome = runRenderer ({ "silent.wav", "--loudness-tags", "-o", output });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        EXPECT_TRUE (juce::String (outcome.err).contains ("'" + file (output).getFullPathName() + "': it is silent, and silence has no loudness to tag")) << outcome.err;
        const auto tags = readWithMutagen (file (output));
        for (const auto* name : { "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "R128_TRACK_GAIN" })
            EXPECT_EQ (tagIn (tags, name), "") << name;
    }
}

TEST_F (RenderTest, LoudnessTagsChangeNoByteOfTheAudioAndGoOnlyWhereAsked)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "pinknoise", "vol", "0.3" });

    // Each delivery of one pass takes its own options: the first is tagged, the second not.
    for (const auto& target : { juce::StringArray {}, juce::StringArray { "--loudness", "-14" } })
        for (const juce::String format : { "flac", "mp3" })
        {
            SCOPED_TRACE (target.joinIntoString (" ") + " " + format);
            const auto tagged = file ("tagged." + format), plain = file ("plain." + format);
            juce::StringArray arguments { "in.wav", "--seed", "3", "-f", "--deliver", tagged.getFullPathName(), "--loudness-tags" };
            arguments.addArray (target);
            arguments.addArray ({ "--deliver", plain.getFullPathName() });
            arguments.addArray (target);
            const auto outcome = runRenderer (arguments);
            ASSERT_EQ (outcome.exitCode, success) << outcome.err;

            EXPECT_EQ (audioBytesOf (tagged), audioBytesOf (plain));
            EXPECT_NE (tagIn (readWithMutagen (tagged), "REPLAYGAIN_TRACK_GAIN"), "");
            EXPECT_EQ (tagIn (readWithMutagen (plain), "REPLAYGAIN_TRACK_GAIN"), "");
        }

    // A file written without the tags is not the one a run asking for them writes, though it is the one a run without them does.
    const juce::StringArray resumed { "in.wav", "--seed", "3", "--loudness", "-14", "--skip-existing", "-o", "plain.flac" };
    EXPECT_EQ (runRenderer (resumed).exitCode, success);
    auto withTags = resumed;
    withTags.add ("--loudness-tags");
    const auto notKept = runRenderer (withTags);
    EXPECT_EQ (notKept.exitCode, renderFailed) << notKept.out;
    EXPECT_EQ (tagIn (readWithMutagen (file ("plain.flac")), "REPLAYGAIN_TRACK_GAIN"), "");

    // Only FLAC of the PCM formats has a place for them that players read.
    for (const auto* output : { "out.wav", "out.aiff" })
    {
        const auto refused = runRenderer ({ "in.wav", "--loudness-tags", "-o", output });
        EXPECT_EQ (refused.exitCode, badArguments);
        EXPECT_TRUE (juce::String (refused.err).contains ("--loudness-tags go into FLAC, MP3 and Opus files")) << refused.err;
        EXPECT_FALSE (file (output).exists());
    }
}

TEST_F (RenderTest, AnAlbumsLoudnessTagsAreLoudgainsAlbumFigures)
{
    soxSynth ("loud.wav", { "-r", "44100", "-c", "2", "-b", "24" }, { "synth", "3", "pinknoise", "vol", "0.5" });
    soxSynth ("quiet.wav", { "-r", "44100", "-c", "2", "-b", "24" }, { "synth", "2", "sine", "440", "vol", "0.05" });
    ASSERT_TRUE (file ("album").createDirectory());

    for (const auto* format : { "flac", "mp3", "opus" })
    {
        SCOPED_TRACE (format);
        const auto outcome = runRenderer ({ "loud.wav", "quiet.wav", "--album", "--loudness", "-16", "--true-peak-max", "-1", "--format", format, "--loudness-tags", "--seed", "2", "-o", "album" });
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const juce::Array<juce::File> tracks { file ("album/loud-korvanell." + juce::String (format)), file ("album/quiet-korvanell." + juce::String (format)) };
        auto scanned = scanWithLoudgain (tracks, true);
        for (const auto& track : tracks)
            expectLoudnessTags (track, scanned[track.getFullPathName()], scanned["Album"]);
        // The tracks kept their levels against each other, so their own gains differ by far more than the allowance.
        EXPECT_GT (std::abs (scanned[tracks[0].getFullPathName()].gainDb - scanned[tracks[1].getFullPathName()].gainDb), 3.0);
    }
}

TEST_F (RenderTest, ARenderWhoseTagsCannotBeWrittenFailsAndLeavesNothing)
{
    soxSynth ("a.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "pinknoise", "vol", "0.3" });
    soxSynth ("b.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "sine", "440", "vol", "0.3" });
    ASSERT_TRUE (file ("album").createDirectory());

    // The room kept for the tags is no longer there as the file is read back: a FLAC
    // file's padding block is an APPLICATION block, which readers pass over; an MP3 file's
    // ID3v2 padding is a PRIV frame, which players pass over.
    const Undamaged undamaged;
    setDamageBeforeReadBack ([] (const juce::File& hidden)
                             {
                                 auto bytes = contentsOf (hidden);
                                 if (std::string (bytes.data(), 4) == "fLaC")
                                     for (const auto at : metadataBlocks (bytes))
                                         if ((bytes[at] & 0x7f) == 1)
                                             bytes[at] = static_cast<char> ((bytes[at] & 0x80) | 2);
                                 if (std::string (bytes.data(), 3) == "ID3")
                                 {
                                     // ID3v2.4's sizes are in 7-bit bytes: the tag's after its 10-byte header, each frame's after its id.
                                     const auto size = [&bytes] (size_t at)
                                     {
                                         return static_cast<size_t> ((bytes[at] << 21) | (bytes[at + 1] << 14) | (bytes[at + 2] << 7) | bytes[at + 3]);
                                     };
                                     size_t padding = 10;
                                     while (bytes[padding] != 0)
                                         padding += 10 + size (padding + 4);
                                     const auto rest = 10 + size (6) - padding - 10;
                                     const char frame[] = { 'P', 'R', 'I', 'V', static_cast<char> ((rest >> 21) & 0x7f), static_cast<char> ((rest >> 14) & 0x7f), static_cast<char> ((rest >> 7) & 0x7f), static_cast<char> (rest & 0x7f) };
                                     std::copy (std::begin (frame), std::end (frame), bytes.begin() + static_cast<std::ptrdiff_t> (padding));
                                 }
                                 EXPECT_TRUE (hidden.replaceWithData (bytes.data(), bytes.size()));
                             });

    constexpr auto noRoom = "it has no room kept for its tags after its Vorbis comments";
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        const char* failed;
        const char* reason;
    } cases[] = {
        { "written as it comes", { "a.wav", "-o", "out.flac" }, "out.flac", noRoom },
        { "brought to a loudness", { "a.wav", "--loudness", "-16", "-o", "out.flac" }, "out.flac", noRoom },
        { "an album", { "a.wav", "b.wav", "--album", "--loudness", "-16", "--format", "flac", "-o", "album" }, "album/a-korvanell.flac", noRoom },
        { "an MP3 file", { "a.wav", "-o", "out.mp3" }, "out.mp3", "its tags do not fit in the room kept for them" },
    };
    for (const auto& [name, arguments, failed, reason] : cases)
    {
        SCOPED_TRACE (name);
        const auto before = snapshot();
        auto withTags = arguments;
        withTags.add ("--loudness-tags");
        const auto outcome = runRenderer (withTags);
        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_TRUE (juce::String (outcome.err).contains ("cannot write '" + file (failed).getFullPathName() + "': its loudness tags could not be written: " + reason)) << outcome.err;
        EXPECT_TRUE (snapshot() == before) << outcome.err;
    }
}
} // namespace
