#include "RenderFixture.h"
#include "job/Messages.h"

#include "files/SoundFile.h"

namespace
{
using namespace RenderTesting;

/** A chunk to add to a file: its four-character id and its body. */
struct Chunk
{
    std::string id, body;
};

/** Appends chunks to a WAV (little-endian sizes) or AIFF (big-endian) file after its sound, each padded to an even size, and mends the file's own size. */
void appendChunks (const juce::File& file, const std::vector<Chunk>& chunks)
{
    auto bytes = contentsOf (file);
    ASSERT_GT (bytes.size(), 12u);
    const auto bigEndian = std::string (bytes.data(), 4) == "FORM";
    const auto putSize = [bigEndian] (char* at, size_t size)
    {
        for (int i = 0; i < 4; ++i)
            at[bigEndian ? 3 - i : i] = static_cast<char> (size >> (8 * i));
    };
    for (const auto& [id, body] : chunks)
    {
        char header[8] {};
        std::memcpy (header, id.data(), 4);
        putSize (header + 4, body.size());
        bytes.insert (bytes.end(), header, header + 8);
        bytes.insert (bytes.end(), body.begin(), body.end());
        if (body.size() % 2 != 0)
            bytes.push_back ('\0');
    }
    putSize (bytes.data() + 4, bytes.size() - 8);
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

/** An AIFF COMT chunk's body: one comment, at no marker. */
std::string comtBody (const std::string& text)
{
    std::string body { 0, 1, 0, 0, 0, 0, 0, 0 };
    body += static_cast<char> (text.size() >> 8);
    body += static_cast<char> (text.size());
    return body + text;
}

/** `count` chunks or fields of one kind, each telling its place in `size` bytes or more, as an input holds them; a WAV file's INFO fields go in LIST chunks of their own. */
std::vector<Chunk> chunksOfKind (const std::string& kind, int count, size_t size)
{
    std::vector<Chunk> chunks;
    for (int i = 0; i < count; ++i)
    {
        auto text = "<take " + std::to_string (i) + ">";
        text.resize (std::max (text.size(), size), 'x');
        if (kind[0] == 'I')
            chunks.push_back ({ "LIST", "INFO" + kind + std::string ({ static_cast<char> (text.size() + 1), static_cast<char> ((text.size() + 1) >> 8), static_cast<char> ((text.size() + 1) >> 16), 0 }) + text + std::string (1 + (text.size() + 1) % 2, '\0') });
        else
            chunks.push_back ({ kind, kind == "COMT" ? comtBody (text) : text });
    }
    return chunks;
}

/** What the renderer's reader (libsndfile) finds of one kind in a file: INFO fields and AIFF text among its tags, other chunks as they are carried. Empty with `opened` false when it cannot open the file. */
std::vector<std::string> bodiesOfKind (const juce::File& file, const std::string& kind, bool& opened)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    opened = openAudioFile (file, reader, warnings).wasOk();
    std::vector<std::string> bodies;
    if (! opened)
        return bodies;
    const auto& soundFile = static_cast<SoundFileReader&> (*reader);
    for (const auto& [name, value] : soundFile.tags.fields)
        if (name == juce::String (kind))
            bodies.push_back (value.toStdString());
    for (const auto& [id, body] : soundFile.carried.chunks)
        if (id == kind)
            bodies.push_back (kind == "COMT" ? std::string (body.data() + 10, body.size() - 10) : std::string (body.data(), body.size()));
    return bodies;
}

/** How sox and ffmpeg, each reading the file on its own, find it: frames as sox counts them, and whether ffmpeg decodes it without a word. */
void expectOthersRead (const juce::File& file, int numFrames)
{
    const auto sox = runTool ({ "sox", "--i", "-s", file.getFullPathName() }, false);
    EXPECT_EQ (sox.exitCode, 0) << sox.text;
    EXPECT_EQ (sox.text.trim(), juce::String (numFrames));
    const auto ffmpeg = runTool ({ "ffmpeg", "-v", "error", "-i", file.getFullPathName(), "-f", "null", "-" });
    EXPECT_EQ (ffmpeg.exitCode, 0) << ffmpeg.text;
    EXPECT_EQ (ffmpeg.text.trim(), "") << ffmpeg.text;
}

/** Lines of the renderer's standard error that say metadata was not carried. */
juce::StringArray notCarriedLines (const std::string& err)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (juce::String (err)))
        if (line.contains ("metadata not carried"))
            lines.add (line);
    return lines;
}

class RenderCarriedMetadata : public RenderTest
{
protected:
    /** A short stereo sine in each format the renderer carries chunks of, and what the renderer makes of it without them. */
    void SetUp() override
    {
        RenderTest::SetUp();
        writeAudio (file ("plain.wav"), sine (2, 4800), 48000.0, juce::WavAudioFormat(), 16);
        writeAudio (file ("plain.aiff"), sine (2, 4800), 48000.0, juce::AiffAudioFormat(), 16);
        for (const auto* extension : { ".wav", ".aiff", ".flac" })
        {
            const juce::String input = juce::String (extension) == ".aiff" ? "plain.aiff" : "plain.wav";
            plain[extension] = renderToFile ({ input, "--seed", "1" }, juce::String ("plain-out") + extension);
        }
    }

    /** Renders `input` to `output` as SetUp rendered the plain file; the output must be there, read by libsndfile, sox and ffmpeg alike, with the plain render's samples, and nothing else left. */
    Outcome renderAndReadBack (const juce::String& input, const juce::String& output)
    {
        const auto outcome = runRenderer ({ input, "--seed", "1", "-o", output, "--overwrite" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        const auto& expected = plain[file (output).getFileExtension()];
        const auto audio = readAudio (file (output));
        EXPECT_EQ (audio.samples.getNumChannels(), expected.samples.getNumChannels());
        EXPECT_EQ (audio.samples.getNumSamples(), expected.samples.getNumSamples());
        if (audio.samples.getNumSamples() == expected.samples.getNumSamples() && audio.samples.getNumChannels() == expected.samples.getNumChannels())
        {
            EXPECT_EQ (maxDifference (audio.samples, expected.samples), 0.0f);
        }
        expectOthersRead (file (output), expected.samples.getNumSamples());
        EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
        return outcome;
    }

    std::map<juce::String, Audio> plain;
};

//==============================================================================
TEST_F (RenderCarriedMetadata, CarriesAFewChunksOfAKindAndNamesTheRestInOneWarning)
{
    // libsndfile's array of chunks to write overflows at the 32nd; its header buffer takes
    // 50 KiB for sure. A render carries the first 4 of each kind, an AIFF file's own
    // history line (an ANNO chunk) taking one of their places.
    struct Case
    {
        const char* kind;
        const char* format; // of the input, and of the output
        int count;
    };
    const Case cases[] = {
        { "iXML", ".wav", 1 },
        { "iXML", ".wav", 4 },
        { "iXML", ".wav", 5 },
        { "iXML", ".wav", 40 },
        { "iXML", ".wav", 1000 },
        { "axml", ".wav", 40 },
        { "ICMT", ".wav", 40 },
        { "INAM", ".wav", 1000 },
        { "ANNO", ".aiff", 3 },
        { "ANNO", ".aiff", 4 },
        { "ANNO", ".aiff", 40 },
        { "ANNO", ".aiff", 1000 },
        { "NAME", ".aiff", 40 },
        { "(c) ", ".aiff", 40 },
        { "COMT", ".aiff", 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " x" + juce::String (c.count) + " " + c.format);
        const auto input = juce::String ("in") + c.format;
        ASSERT_TRUE (file ("plain" + juce::String (c.format)).copyFileTo (file (input)));
        appendChunks (file (input), chunksOfKind (c.kind, c.count, 16));

        const auto output = juce::String ("out") + c.format;
        const auto outcome = renderAndReadBack (input, output);

        const auto ownLineTakesAPlace = std::string (c.kind) == "ANNO";
        const auto carried = std::min (c.count, 4 - (ownLineTakesAPlace ? 1 : 0));
        bool opened = false;
        auto bodies = bodiesOfKind (file (output), c.kind, opened);
        ASSERT_TRUE (opened);
        if (ownLineTakesAPlace && ! bodies.empty())
        {
            EXPECT_TRUE (juce::String (bodies.back()).startsWith ("korvanell-render")) << bodies.back();
            bodies.pop_back();
        }
        ASSERT_EQ (bodies.size(), static_cast<size_t> (carried));
        for (int i = 0; i < carried; ++i)
            EXPECT_TRUE (juce::String (bodies[static_cast<size_t> (i)]).startsWith ("<take " + juce::String (i) + ">")) << bodies[static_cast<size_t> (i)];

        const auto warnings = notCarriedLines (outcome.err);
        if (c.count == carried)
            EXPECT_EQ (warnings.size(), 0) << outcome.err;
        else
        {
            ASSERT_EQ (warnings.size(), 1) << outcome.err;
            EXPECT_TRUE (warnings[0].contains (quoted (file (output)))) << warnings[0];
            EXPECT_TRUE (warnings[0].endsWith (": " + juce::String (c.count - carried) + " of " + juce::String (c.count) + " " + c.kind)) << warnings[0];
        }
    }
}

TEST_F (RenderCarriedMetadata, LeavesOutWhatWouldOutgrowTheHeaderAndNamesItInOneWarning)
{
    // A header of more than 50 KiB can lose a chunk's body in libsndfile, and an AIFF text
    // chunk of 8190 bytes or more makes libsndfile refuse the file: a render carries 16 KiB
    // of chunks in all, AIFF text chunks of up to 8000 bytes, 1 MiB of FLAC comments.
    struct Kind
    {
        const char* id;
        size_t size;
        int count = 1;
    };
    struct Case
    {
        const char* description;
        const char* input;
        std::vector<Kind> kinds; // chunks or fields of about this size
        const char* output;
        const char* inOutput; // the first kind, as the output's format names it
        bool carried;         // whether the first of that kind is in the output
        const char* leftOut;  // what the one warning names, if anything
    };
    const Case cases[] = {
        { "a take list", ".wav", { { "iXML", 1024 } }, ".wav", "iXML", true, "" },
        { "a take list of 16 KiB", ".wav", { { "iXML", 16000 } }, ".wav", "iXML", true, "" },
        { "a take list past 16 KiB", ".wav", { { "iXML", 17000 } }, ".wav", "iXML", false, "1 of 1 iXML" },
        { "a take list past the header buffer", ".wav", { { "iXML", 60000 } }, ".wav", "iXML", false, "1 of 1 iXML" },
        { "a long comment", ".wav", { { "ICMT", 40000 } }, ".wav", "ICMT", false, "1 of 1 ICMT" },
        { "two chunks that do not fit together", ".wav", { { "iXML", 10000 }, { "axml", 10000 } }, ".wav", "iXML", true, "1 of 1 axml" },
        { "a title after a comment too long", ".wav", { { "INAM", 100 }, { "ICMT", 20000 } }, ".wav", "INAM", true, "1 of 1 ICMT" },
        { "an annotation", ".aiff", { { "ANNO", 7000 } }, ".aiff", "ANNO", true, "" },
        { "a comment as an annotation", ".wav", { { "ICMT", 7000 } }, ".aiff", "ANNO", true, "" },
        { "a comment too long for an annotation", ".wav", { { "ICMT", 9000 } }, ".aiff", "ANNO", false, "1 of 1 ANNO" },
        { "a comment as a FLAC comment", ".wav", { { "ICMT", 40000 } }, ".flac", "COMMENT", true, "" },
        { "comments past a FLAC block", ".wav", { { "ICMT", 1000000, 17 } }, ".flac", "COMMENT", true, "16 of 17 COMMENT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.description) + ", " + c.input + " to " + c.output);
        const auto input = juce::String ("in") + c.input;
        ASSERT_TRUE (file ("plain" + juce::String (c.input)).copyFileTo (file (input)));
        std::vector<Chunk> chunks;
        for (const auto& kind : c.kinds)
            for (auto& chunk : chunksOfKind (kind.id, kind.count, kind.size))
                chunks.push_back (std::move (chunk));
        appendChunks (file (input), chunks);

        const auto output = juce::String ("out") + c.output;
        const auto outcome = renderAndReadBack (input, output);

        bool opened = false;
        auto bodies = bodiesOfKind (file (output), c.inOutput, opened);
        ASSERT_TRUE (opened);
        // An AIFF file's own history line is an ANNO chunk.
        bodies.erase (std::remove_if (bodies.begin(), bodies.end(), [] (const std::string& body)
                                      {
                                          return juce::String (body).startsWith ("korvanell-render");
                                      }),
                      bodies.end());
        ASSERT_EQ (bodies.size(), c.carried ? 1u : 0u);
        if (c.carried)
        {
            EXPECT_TRUE (juce::String (bodies[0]).startsWith ("<take 0>"));
        }

        const auto leftOut = juce::String (c.leftOut);
        const auto warnings = notCarriedLines (outcome.err);
        if (leftOut.isEmpty())
            EXPECT_EQ (warnings.size(), 0) << outcome.err;
        else
        {
            ASSERT_EQ (warnings.size(), 1) << outcome.err;
            EXPECT_TRUE (warnings[0].endsWith (": " + leftOut)) << warnings[0];
        }
    }
}

TEST_F (RenderCarriedMetadata, NamesEveryKindLeftOutInOneWarningAndKeepsItsOwnHistory)
{
    // Chunks of three kinds, each past its bound, named as the output holds them: the INFO
    // list first. The coding history the render adds to a WAV file's bext chunk is there
    // whatever else is left out.
    ASSERT_TRUE (file ("plain.wav").copyFileTo (file ("in.wav")));
    auto chunks = chunksOfKind ("iXML", 40, 16);
    for (const auto& more : { chunksOfKind ("axml", 6, 16), chunksOfKind ("ICMT", 1, 20000) })
        chunks.insert (chunks.end(), more.begin(), more.end());
    appendChunks (file ("in.wav"), chunks);

    const auto outcome = renderAndReadBack ("in.wav", "out.wav");
    const auto warnings = notCarriedLines (outcome.err);
    ASSERT_EQ (warnings.size(), 1) << outcome.err;
    EXPECT_TRUE (warnings[0].endsWith (": 1 of 1 ICMT, 36 of 40 iXML, 2 of 6 axml")) << warnings[0];
    EXPECT_TRUE (readAudio (file ("out.wav")).metadata[juce::WavAudioFormat::bwavCodingHistory].contains ("korvanell-render"));
}

TEST_F (RenderCarriedMetadata, NamesTheFirstKindsLeftOutAndCountsTheOthers)
{
    // INFO fields of twelve kinds, five of each: the one warning stays a line to read.
    ASSERT_TRUE (file ("plain.wav").copyFileTo (file ("in.wav")));
    std::vector<Chunk> chunks;
    for (char kind = 'A'; kind < 'A' + 12; ++kind)
        for (auto& chunk : chunksOfKind (std::string ("IZZ") + kind, 5, 16))
            chunks.push_back (std::move (chunk));
    appendChunks (file ("in.wav"), chunks);

    const auto outcome = renderAndReadBack ("in.wav", "out.wav");
    const auto warnings = notCarriedLines (outcome.err);
    ASSERT_EQ (warnings.size(), 1) << outcome.err;
    EXPECT_TRUE (warnings[0].endsWith (": 1 of 5 IZZA, 1 of 5 IZZB, 1 of 5 IZZC, 1 of 5 IZZD, 1 of 5 IZZE, 1 of 5 IZZF, 1 of 5 IZZG, 1 of 5 IZZH, and chunks of 4 other kinds")) << warnings[0];
}

TEST_F (RenderCarriedMetadata, RendersOrRefusesAFileOfThousandsOfChunks)
{
    // libsndfile reads a header before the sound into a buffer of 100 KiB, and a file
    // whose chunks before its sound outgrow it has "no data chunk": refused, with nothing
    // left. After the sound, it reads what it can and the file renders.
    const auto tiny = chunksOfKind ("iXML", 20000, 4);
    const auto wav = contentsOf (file ("plain.wav"));
    std::string before (wav.data(), 36);
    for (const auto& [id, body] : tiny)
        before += id + std::string { 4, 0, 0, 0 } + body.substr (0, 4);
    before.append (wav.data() + 36, wav.size() - 36);
    for (int i = 0; i < 4; ++i)
        before[static_cast<size_t> (4 + i)] = static_cast<char> ((before.size() - 8) >> (8 * i));
    ASSERT_TRUE (file ("before.wav").replaceWithData (before.data(), before.size()));

    const auto refused = runRenderer ({ "before.wav", "-o", "out.wav" });
    EXPECT_EQ (refused.exitCode, renderFailed) << refused.err;
    EXPECT_TRUE (juce::String (refused.err).contains ("cannot read " + quoted (file ("before.wav")))) << refused.err;
    EXPECT_FALSE (file ("out.wav").exists());
    EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);

    ASSERT_TRUE (file ("plain.wav").copyFileTo (file ("after.wav")));
    appendChunks (file ("after.wav"), tiny);
    const auto rendered = renderAndReadBack ("after.wav", "out.wav");
    ASSERT_EQ (notCarriedLines (rendered.err).size(), 1) << rendered.err;
}

TEST_F (RenderCarriedMetadata, LeavesOutACommentChunkWhoseCountRunsPastIt)
{
    // libsndfile reads an AIFF COMT chunk after the sound only as far as the file goes, and
    // one before it, where an output has it, by its count alone: a count past the comments
    // it holds would take the sound's chunk for more of them, and the file would not open.
    ASSERT_TRUE (file ("plain.aiff").copyFileTo (file ("in.aiff")));
    auto runsPast = comtBody ("<take 1>");
    runsPast[1] = 2;
    appendChunks (file ("in.aiff"), { { "COMT", comtBody ("<take 0>") }, { "COMT", runsPast } });

    const auto outcome = renderAndReadBack ("in.aiff", "out.aiff");
    bool opened = false;
    const auto bodies = bodiesOfKind (file ("out.aiff"), "COMT", opened);
    ASSERT_TRUE (opened);
    ASSERT_EQ (bodies.size(), 1u);
    EXPECT_EQ (std::string (bodies[0].c_str()), "<take 0>"); // as libsndfile pads it
    const auto warnings = notCarriedLines (outcome.err);
    ASSERT_EQ (warnings.size(), 1) << outcome.err;
    EXPECT_TRUE (warnings[0].endsWith (": 1 of 2 COMT")) << warnings[0];
}
TEST_F (RenderCarriedMetadata, CarriesAnEmptyChunkAsItIs)
{
    // libsndfile takes no chunk without a pointer to its body, which an empty one lacks.
    ASSERT_TRUE (file ("plain.wav").copyFileTo (file ("in.wav")));
    appendChunks (file ("in.wav"), { { "axml", "" }, { "iXML", "" } });

    const auto outcome = renderAndReadBack ("in.wav", "out.wav");
    EXPECT_EQ (notCarriedLines (outcome.err).size(), 0) << outcome.err;
    for (const auto* kind : { "axml", "iXML" })
    {
        bool opened = false;
        EXPECT_EQ (bodiesOfKind (file ("out.wav"), kind, opened), std::vector<std::string> { "" }) << kind;
        EXPECT_TRUE (opened);
    }
}
} // namespace
