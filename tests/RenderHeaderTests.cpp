#include "RenderFixture.h"
#include "chain/Render.h"
#include "commandline/Arguments.h"

namespace
{
using namespace RenderTesting;

/** A field of a file's header to set: in the chunk named (none: from the file's middle), at an offset into its body, of 1 to 4 bytes. */
struct Field
{
    const char* chunk;
    int offset, bytes;
    juce::uint32 value;
};

/** Copies a file with one header field changed, as a damaged or lying file would have it. */
void writeWithField (const juce::File& source, const juce::File& destination, const Field& field)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (source.loadFileAsData (data));
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    const auto bigEndian = ! source.hasFileExtension ("wav");
    auto* const end = bytes + data.getSize();

    // A FLAC file's STREAMINFO body, like a chunk's, starts 8 bytes after its name.
    const auto found = field.chunk == nullptr ? end : std::search (bytes, end, field.chunk, field.chunk + 4);
    ASSERT_TRUE (field.chunk == nullptr || found != end) << field.chunk;
    auto* target = field.chunk == nullptr ? bytes + data.getSize() / 2 + field.offset : found + 8 + field.offset;
    for (int i = 0; i < field.bytes; ++i)
    {
        const auto shift = 8 * (bigEndian ? field.bytes - 1 - i : i);
        target[i] = static_cast<juce::uint8> (field.value >> shift);
    }
    ASSERT_TRUE (destination.replaceWithData (data.getData(), data.getSize()));
}

//==============================================================================
TEST_F (RenderTest, ReadsAFileForWhatItHoldsAndRefusesFormatsItCannotRead)
{
    constexpr int framesHeld = 2400;
    soxSynth ("stereo.wav", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.05", "sine", "440", "vol", "0.5" });
    soxSynth ("mono.aiff", { "-r", "48000", "-c", "1", "-b", "16" }, { "synth", "0.05", "sine", "440", "vol", "0.5" });
    soxSynth ("stereo.flac", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.05", "sine", "440", "vol", "0.5" });
    soxSynth ("frames.flac", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.5", "whitenoise", "vol", "0.5" });

    struct Case
    {
        const char* source;
        Field field;
        const char* message; // the warning of a file cut short, or why it is refused; empty: neither
        bool refused;
    };

    // fmt: tag 0, channels 2, rate 4, bytes a second 8, block align 12, bits 14.
    // COMM: channels 0, frames 2, bits 6. data and SSND: their sizes stand before the body.
    // STREAMINFO: the frame count's low 32 bits at 14, its top 4 in byte 13's low half
    // (the high half holds the bits per sample), the MD5 signature from 18; half-way
    // through frames.flac, inside one of its six frames.
    const Case cases[] = {
        // What a crashed recorder leaves: a header that promises more than was written.
        { "stereo.wav", { "data", -4, 4, 0x40000000 }, "its header claims 268435456 frames, but the file holds 2400; those are rendered", false },
        { "stereo.wav", { "data", -4, 4, 0xffffffff }, "its header claims 1073741823 frames, but the file holds 2400", false },
        { "mono.aiff", { "COMM", 2, 4, 0x7fffffff }, "its header claims 2147483647 frames, but the file holds 2400", false },
        // A FLAC count its stream could hold is found out as the stream is rendered; one it
        // could not hold, before.
        { "stereo.flac", { "fLaC", 14, 4, 100000 }, "its header claims 100000 frames, but the file holds 2400; those are rendered", false },
        { "stereo.flac", { "fLaC", 14, 4, 0xffffffff }, "its header claims 4294967295 frames, but the file holds 2400", false },
        { "stereo.flac", { "fLaC", 13, 1, 0xf8 }, "its header claims 34359740768 frames, but the file holds 2400", false },
        { "frames.flac", { nullptr, 0, 4, 0x5a5a5a5a }, "its FLAC stream is damaged: a frame in it does not decode", true },
        { "stereo.flac", { "fLaC", 18, 4, 0x5a5a5a5a }, "its FLAC stream does not decode to the audio its MD5 signature was made from", true },
        // Fewer significant bits than the container holds is valid, and read as such.
        { "stereo.wav", { "fmt ", 14, 2, 12 }, "", false },
        { "mono.aiff", { "COMM", 6, 2, 9 }, "", false },
        // Frames whose size the header gives twice, two ways that disagree.
        { "stereo.wav", { "fmt ", 14, 2, 31 }, "its header gives frames of 4 bytes, where 2 channels of 32 bits take 8", true },
        { "stereo.wav", { "fmt ", 12, 2, 3 }, "its header gives frames of 3 bytes, where 2 channels of 16 bits take 4", true },
        // Formats that cannot be read, refused before a sample is read with libsndfile's
        // reason, or, where its reason names nothing of the file's, with the field at fault.
        { "stereo.wav", { "fmt ", 14, 2, 0 }, "its header gives samples of 0 bits, where libsndfile reads 1 to 32", true },
        { "mono.aiff", { "COMM", 6, 2, 32767 }, "its header gives samples of 32767 bits, where libsndfile reads 1 to 32", true },
        { "stereo.wav", { "fmt ", 2, 2, 300 }, "where 300 channels of 16 bits take 600", true },
        { "stereo.wav", { "fmt ", 2, 2, 0 }, "channel count is zero", true },
        { "mono.aiff", { "COMM", 0, 2, 0 }, "bad channel count", true },
        { "stereo.wav", { "fmt ", 0, 2, 2 }, "error in ADPCM WAV file", true },
        { "stereo.wav", { "fmt ", 0, 2, 3 }, "cannot read", true },
        { "stereo.wav", { "fmt ", -4, 4, 12 }, "Short 'fmt ' chunk", true },
        { "mono.aiff", { "COMM", -4, 4, 10 }, "its COMM chunk holds 10 bytes, where its fields take 18 or more", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto input = file (juce::String ("damaged.") + file (c.source).getFileExtension().substring (1));
        writeWithField (file (c.source), input, c.field);

        const auto outcome = runRenderer ({ input.getFileName(), "-o", "out.wav", "--overwrite" });
        EXPECT_NE (outcome.err.find (c.message), std::string::npos) << outcome.err;
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), std::string (c.message).empty() ? 0 : 1) << outcome.err;
        if (c.refused)
        {
            EXPECT_EQ (outcome.exitCode, renderFailed);
            EXPECT_NE (outcome.err.find (" '" + input.getFullPathName().toStdString() + "': "), std::string::npos);
            EXPECT_FALSE (file ("out.wav").exists());
            EXPECT_TRUE (temporaryFiles (directory).isEmpty());
        }
        else
        {
            EXPECT_EQ (outcome.exitCode, success);
            const auto numChannels = juce::String (c.source).startsWith ("stereo") ? 2 : 1;
            EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumSamples(), framesHeld + processorTailSamples (numChannels, 48000.0));
        }
        ASSERT_TRUE (file ("out.wav").deleteFile());
    }

    // A FLAC stream whose length is not known (0) is counted like any other, and rendered whole without a warning.
    writeWithField (file ("stereo.flac"), file ("unknown.flac"), { "fLaC", 14, 4, 0 });
    const auto unknown = runRenderer ({ "unknown.flac", "-o", "out.wav" });
    EXPECT_EQ (unknown.exitCode, success) << unknown.err;
    EXPECT_EQ (unknown.err, "");
    EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumSamples(), framesHeld + processorTailSamples (2, 48000.0));
}

//==============================================================================
// A FLAC header that counts fewer frames than its stream holds: the stream is rendered to
// the count, as flac -d decodes it, with one warning naming both counts, and its signature
// is held to the whole stream, as flac -t holds it: the verdict is flac's on every file.
TEST_F (RenderTest, RendersAFlacStreamToItsCountAndTakesFlacsVerdictOnItsWholeStream)
{
    constexpr int framesHeld = 24000, framesCounted = 10000;
    soxSynth ("held.flac", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.5", "whitenoise", "vol", "0.5" });
    setFlacFrameCount (file ("held.flac"), framesCounted);

    // The signature, from STREAMINFO's byte 18: the encoder's, of all the frames; none; one damaged.
    struct Case
    {
        const char* name;
        int signature; // -1: the encoder's; else every byte of it
        bool good;     // what flac -t says
    };
    const Case cases[] = { { "signed.flac", -1, true }, { "unsigned.flac", 0, true }, { "damaged.flac", 0x5a, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (file ("held.flac").loadFileAsData (data));
        if (c.signature >= 0)
            std::fill_n (static_cast<juce::uint8*> (data.getData()) + 8 + 18, 16, static_cast<juce::uint8> (c.signature));
        ASSERT_TRUE (file (c.name).replaceWithData (data.getData(), data.getSize()));

        const auto verdict = runTool ({ "flac", "-t", "-s", file (c.name).getFullPathName() });
        ASSERT_EQ (verdict.exitCode == 0, c.good) << verdict.text;

        ASSERT_TRUE (file ("out.wav").deleteFile());
        const auto outcome = runRenderer ({ c.name, "-o", "out.wav" });
        EXPECT_EQ (outcome.exitCode, c.good ? success : renderFailed) << outcome.err;
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        if (! c.good)
        {
            EXPECT_NE (outcome.err.find ("its FLAC stream does not decode to the audio its MD5 signature was made from"), std::string::npos) << outcome.err;
            EXPECT_FALSE (file ("out.wav").exists());
            continue;
        }
        EXPECT_NE (outcome.err.find ("its header claims " + std::to_string (framesCounted) + " frames, but its FLAC stream holds " + std::to_string (framesHeld)), std::string::npos)
            << outcome.err;

        const auto decoded = runTool ({ "flac", "-d", "-s", "-f", "-o", file ("decoded.wav").getFullPathName(), file (c.name).getFullPathName() });
        ASSERT_EQ (decoded.exitCode, 0) << decoded.text;
        EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumSamples(),
                   readAudio (file ("decoded.wav")).samples.getNumSamples() + processorTailSamples (2, 48000.0));
    }
}

/** Where a WAV, AIFF or FLAC file's sound starts: past its sound chunk's header, or past a FLAC stream's last metadata block. */
juce::int64 soundStartOf (const juce::File& file)
{
    const auto bytes = contentsOf (file);
    const auto byte = [&bytes] (size_t at)
    {
        return static_cast<juce::uint32> (static_cast<juce::uint8> (bytes.at (at)));
    };
    const std::string start (bytes.data(), 4);
    size_t at = start == "fLaC" ? 4 : 12;
    while (true)
    {
        if (start == "fLaC")
        {
            const auto last = (byte (at) & 0x80) != 0;
            at += 4 + ((byte (at + 1) << 16) | (byte (at + 2) << 8) | byte (at + 3));
            if (last)
                return static_cast<juce::int64> (at);
            continue;
        }
        const auto aiff = start == "FORM";
        const std::string id (bytes.data() + at, 4);
        const auto size = aiff ? (byte (at + 4) << 24) | (byte (at + 5) << 16) | (byte (at + 6) << 8) | byte (at + 7)
                               : (byte (at + 7) << 24) | (byte (at + 6) << 16) | (byte (at + 5) << 8) | byte (at + 4);
        if (id == (aiff ? "SSND" : "data"))
            return static_cast<juce::int64> (at + (aiff ? 16 : 8));
        at += 8 + size + (size & 1);
    }
}

// The file is opened once, and every check of its header and libsndfile's reading of it
// share one read from the disk: no byte before the sound is read from the disk twice, in
// any format, with a header of many pages, or a FLAC stream counted before it is rendered.
// (Its header is read apart too, in a process of its own, which reads its own way.)
TEST_F (RenderTest, OpensAnInputOnceAndReadsItsHeaderFromTheDiskOnce)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.5", "sine", "440", "vol", "0.5" });
    soxSynth ("in.aiff", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.5", "sine", "440", "vol", "0.5" });
    soxSynth ("in.flac", { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "0.5", "sine", "440", "vol", "0.5" });
    ASSERT_TRUE (file ("in.flac").copyFileTo (file ("uncounted.flac")));
    setFlacFrameCount (file ("uncounted.flac"), 0);

    // An iXML chunk of 300 kB before the sound, after the fmt chunk's 36 bytes.
    auto bytes = contentsOf (file ("in.wav"));
    constexpr juce::uint32 chunkSize = 300000;
    std::string chunk ("iXML");
    for (const auto shift : { 0, 8, 16, 24 })
        chunk += static_cast<char> ((chunkSize >> shift) & 0xff);
    chunk += "<BWFXML>" + std::string (chunkSize - 17, ' ') + "</BWFXML>";
    bytes.insert (bytes.begin() + 36, chunk.begin(), chunk.end());
    const auto riffSize = static_cast<juce::uint32> (bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t> (4 + i)] = static_cast<char> ((riffSize >> (8 * i)) & 0xff);
    ASSERT_TRUE (file ("long-header.wav").replaceWithData (bytes.data(), bytes.size()));

    for (const auto* name : { "in.wav", "in.aiff", "in.flac", "uncounted.flac", "long-header.wav" })
    {
        SCOPED_TRACE (name);
        const auto input = file (name);
        const auto soundStart = soundStartOf (input);
        ASSERT_GT (soundStart, 0);
        file ("out.wav").deleteFile();
        std::vector<InputFile::Access> reads;
        {
            const WatchedReads watched;
            const auto outcome = render ({ input, file ("out.wav"), FileFormat::wav }, parseArguments ({}, directory).settings);
            ASSERT_EQ (outcome.exitCode, success) << outcome.error;
            EXPECT_EQ (watched.opensOf (input), 1);
            reads = watched.readsWithin (input, soundStart);
        }
        ASSERT_FALSE (reads.empty());
        EXPECT_EQ (reads.front().at, 0);
        for (size_t i = 0; i < reads.size(); ++i)
            for (size_t j = i + 1; j < reads.size(); ++j)
            {
                const auto overlapFrom = std::max (reads[i].at, reads[j].at);
                const auto overlapTo = std::min ({ reads[i].at + static_cast<juce::int64> (reads[i].size), reads[j].at + static_cast<juce::int64> (reads[j].size), soundStart });
                EXPECT_GE (overlapFrom, overlapTo) << "bytes " << overlapFrom << " to " << overlapTo << " are read twice";
            }
    }
}
} // namespace
