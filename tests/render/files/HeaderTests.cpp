#include "render/RenderFixture.h"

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
} // namespace
