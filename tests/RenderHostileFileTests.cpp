#include "RenderFixture.h"

namespace
{
using namespace RenderTesting;

/** Bytes of a file under construction, with the integer widths and byte orders RIFF and IFF chunks use. */
struct Bytes
{
    std::string data;

    Bytes& text (const char* s)
    {
        data += s;
        return *this;
    }
    Bytes& le (juce::uint64 value, int size)
    {
        for (int i = 0; i < size; ++i)
            data += static_cast<char> (value >> (8 * i));
        return *this;
    }
    Bytes& be (juce::uint64 value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            data += static_cast<char> (value >> (8 * i));
        return *this;
    }
    Bytes& append (const std::string& more)
    {
        data += more;
        return *this;
    }
    Bytes& base64 (const char* encoded)
    {
        juce::MemoryOutputStream decoded;
        juce::Base64::convertFromBase64 (decoded, encoded);
        data.append (static_cast<const char*> (decoded.getData()), decoded.getDataSize());
        return *this;
    }
};

/** A 0.3 sine at 441 Hz as 16-bit little-endian stereo frames. */
std::string sineFrames (int numFrames)
{
    Bytes frames;
    for (int i = 0; i < numFrames; ++i)
    {
        const auto value = static_cast<juce::int16> (std::lround (0.3 * 32767.0 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * i / 44100.0)));
        frames.le (static_cast<juce::uint16> (value), 2).le (static_cast<juce::uint16> (value), 2);
    }
    return frames.data;
}

/** A WAV format chunk's body for 2 channels at 44.1 kHz in 16-bit containers holding `bits`. */
std::string formatBody (int bits)
{
    return Bytes().le (1, 2).le (2, 2).le (44100, 4).le (44100 * 4, 4).le (4, 2).le (static_cast<juce::uint64> (bits), 2).data;
}

/** An RF64 file: sizes in its ds64 chunk, `dataClaim` bytes of sound claimed, those given held. */
std::string rf64 (juce::uint64 dataClaim, const std::string& frames, int bits)
{
    return Bytes()
        .text ("RF64").le (0xffffffff, 4).text ("WAVE")
        .text ("ds64").le (28, 4).le (dataClaim + 72, 8).le (dataClaim, 8).le (dataClaim / 4, 8).le (0, 4)
        .text ("fmt ").le (16, 4).append (formatBody (bits))
        .text ("data").le (0xffffffff, 4).append (frames)
        .data;
}

/** A RIFF WAV file of the frames, with `after` following its data chunk. */
std::string wav (const std::string& frames, const std::string& after)
{
    const auto body = Bytes().text ("WAVE").text ("fmt ").le (16, 4).append (formatBody (16)).text ("data").le (frames.size(), 4).append (frames).append (after).data;
    return Bytes().text ("RIFF").le (body.size(), 4).append (body).data;
}

/** An AIFC file of mono frames whose COMM chunk names the compression and a sample size. */
std::string aifc (const char* compression, int bits, const std::string& sound, juce::uint64 numFrames)
{
    // 44100 as the 80-bit extended float AIFF keeps rates in.
    const auto rate = Bytes().be (0x400e, 2).be (0xac44000000000000ull, 8).data;
    const auto comm = Bytes().be (1, 2).be (numFrames, 4).be (static_cast<juce::uint64> (bits), 2).append (rate).text (compression).be (0, 2).data;
    const auto body = Bytes()
                          .text ("AIFC").text ("FVER").be (4, 4).be (0xa2805140, 4)
                          .text ("COMM").be (comm.size(), 4).append (comm)
                          .text ("SSND").be (sound.size() + 8, 4).be (0, 4).be (0, 4).append (sound)
                          .data;
    return Bytes().text ("FORM").be (body.size(), 4).append (body).data;
}

#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define KORVANELL_SANITIZED 1
    #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define KORVANELL_SANITIZED 1
#endif

// The sanitizers reserve terabytes of address space for their shadow memory as a program
// starts, so a sanitized program runs without the limit; the release build holds it.
#ifdef KORVANELL_SANITIZED
constexpr auto addressSpaceLimit = "";
#else
constexpr auto addressSpaceLimit = "prlimit --as=4294967296 ";
#endif

//==============================================================================
// Files no one in the project wrote, whose headers lie or name what the renderer cannot
// read. Each runs as the program itself, in 4 GiB of address space, and must end within
// seconds: rendered from the frames present (with at most one warning) or refused with
// the reason, and either way nothing left behind but what was asked for.
TEST_F (RenderTest, EndsEveryHostileFileWithItsFramesOrAReason)
{
    const auto frames = sineFrames (4410);
    const auto floats = std::string (4410 * 4, '\0');
    // A LIST entry that libsndfile reads for good.
    const auto loop = Bytes().text ("LIST").le (12, 4).text ("abcd").le (0xfffffff8, 4).data;

    struct Case
    {
        const char* name;
        std::string bytes;
        bool rendered;
        const char* message; // a part of the one line the program prints, if any
    };
    const Case cases[] = {
        // A LIST chunk after the sound that claims 4 GB: its fields are read as far as the file goes.
        { "list.wav", wav (frames, Bytes().text ("LIST").le (0xfffffff0, 4).text ("INFO").text ("INAM").le (5, 4).text ("Tone").le (0, 2).data), true, "" },
        // RF64 cut short, whose ds64 claims 2^40 bytes of sound.
        { "cut.wav", rf64 (1ull << 40, frames, 16), true, "its header claims 274877906944 frames, but the file holds 4410" },
        // 12 significant bits in 16-bit containers is valid WAV, and is read as such.
        { "twelve.wav", rf64 (frames.size(), frames, 12), true, "" },
        // Float samples that COMM says are 64 bits wide.
        { "wide.aiff", aifc ("fl32", 64, floats, 4410), false, "" },
        { "sowt.aiff", aifc ("sowt", 16, frames.substr (0, 8820), 4410), true, "" },
        { "ulaw.aiff", aifc ("ulaw", 8, std::string (4410, '\x7f'), 4410), false, "samples, which the renderer cannot read" },
        { "empty.wav", wav ({}, {}), false, "it holds no samples" },
        { "garbage.wav", std::string (4096, '\x5a'), false, "not a WAV, AIFF or FLAC file" },
        // 28 bytes on which libsndfile reads one LIST entry for good: its size wraps back to where it began.
        { "loop.wav", Bytes().text ("RIFF").le (0xffffffff, 4).text ("WAVE").text ("LIST").le (12, 4).text ("abcd").le (0xfffffff8, 4).data, false, "gives a size of 2 GiB or more" },
        { "odd64.wav", Bytes().text ("RF64").le (0xffffffff, 4).text ("WAVE").text ("JUNK").le (1, 4).text ("x").text ("LIST").le (12, 4).text ("abcd").le (0xfffffff8, 4).data, false, "gives a size of 2 GiB or more" },
        { "loop64.wav", Bytes().text ("RF64").le (0xffffffff, 4).text ("WAVE").text ("LIST").le (0x5500011a, 4).text ("abcd").le (0xfffffff8, 4).data, false, "gives a size of 2 GiB or more" },
        // libsndfile steps over an RF64 data chunk by ds64's length, here 0, whatever the chunk's own size.
        { "after64.wav", rf64 (0, loop, 16), false, "gives a size of 2 GiB or more" },
        // A negative length it cannot seek by leaves it reading the sound as chunks; one it can, or none (-1), sends it back.
        { "negative64.wav", rf64 (1ull << 63, loop, 16), false, "gives a size of 2 GiB or more" },
        { "back64.wav", rf64 (static_cast<juce::uint64> (-8), frames, 16), false, "takes libsndfile back into the file" },
        { "unsized64.wav", Bytes().text ("RF64").le (0xffffffff, 4).text ("WAVE").text ("fmt ").le (16, 4).append (formatBody (16)).text ("data").le (0xffffffff, 4).append (frames).data, false, "takes libsndfile back into the file" },
        // A seek by the largest length stops at the file's end rather than at a sum past the largest offset.
        { "far64.wav", rf64 (0x7fffffffffffffff, loop + frames, 16), false, "claims 2305843009213693951 frames" },
        // libsndfile comes to a looping LIST in ways no walk of the chunks follows: it takes a
        // top-level INFO for a LIST, reads a big-endian WAV, reads a fact chunk's 4 bytes
        // whatever its size, and carries on from inside a LIST that holds the sound. The
        // header read apart goes round until its CPU time runs out, and the file is refused.
        { "info.wav", Bytes().base64 ("UklGRhQAAABXQVZFSU5GTwwAAABhYmNk+P///w==").data, false, "libsndfile does not get through its header" },
        { "info64.wav", Bytes().base64 ("UkY2NP////9XQVZFSU5GTwwAAABhYmNk+P///w==").data, false, "libsndfile does not get through its header" },
        { "rifx.wav", Bytes().base64 ("UklGWP////9XQVZFTElTVAAAAAxhYmNk////+A==").data, false, "libsndfile does not get through its header" },
        { "fact.wav", Bytes().base64 ("UklGRiAAAABXQVZFZmFjdAAAAABKVU5LTElTVAwAAABhYmNk+P///w==").data, false, "libsndfile does not get through its header" },
        { "inlist.wav", Bytes().base64 ("UklGRkgAAABXQVZFZm10IBAAAAABAAIARKwAABCxAgAEABAATElTVCgAAABkYXRhAAAAAExJU1QMAAAAYWJjZPj///8AAAAAAAAAAAAAAAA=").data, false, "libsndfile does not get through its header" },
        // The fuzzed file of 338 bytes: a looping LIST in a sound of negative length.
        { "fuzzed64.wav", Bytes().base64 ("UkY2NP////9XQVZFZHM2NBwAAACas57SIgEAgGAAAAAAAACVSv4nBEoA0GIAAJy5Zm10IBAAAAABAAIARGZMYbaxAgAEABAATElTVBoAAABJTkZPSVNGVAAATA4AYXZmOTUuMjcuMTAwAGRhdCAQAAAAAQACAERmTGG2sQIABAAQAExJU1QaAAAASU4iAQCAYAAAAAAAAJVK/icESgDQYgAAnLlmbXQgEAAAAAEAAgBEZkxhtrECAAQAEABMSVNUGgAAAElORk9JU0ZUAABMDgBhdmY5NS4yNy4xMDAAZGF0IBAAAAABAAIARGZMYbaxAgAEABAATElTVBoAAABJTkZPSVNGVAAATA4AYXZmOTUuMjcuMTAwAGRhdGEJABAATElTVBoAAABJZGF0////////////////////////////////3////////2G+BzYHNgc=").data, false, "gives a size of 2 GiB or more" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = file (c.name);
        ASSERT_TRUE (input.replaceWithData (c.bytes.data(), c.bytes.size()));

        auto renderAt = [&] (const char* blockSize)
        {
            // What the program says on its standard error: one line at most. One stuck in
            // libsndfile takes the SIGTERM as a stop it never comes to, so a SIGKILL follows,
            // to it alone (timeout then exits 124). A signal that ends the renderer, timeout
            // raises on itself, and it reaches this test as a signal, never as an exit code.
            return runTool ({ "sh", "-c", "exec " + juce::String (addressSpaceLimit) + "timeout --foreground -k 5 30 \"$@\" 2>&1 >/dev/null", "sh", KORVANELL_RENDER_PROGRAM,
                              input.getFullPathName(), "-o", file ("out.wav").getFullPathName(), "--overwrite", "--block-size", blockSize, "--seed", "1" });
        };
        const auto outcome = renderAt ("512");
        EXPECT_EQ (outcome.signal, 0) << outcome.text;
        auto lines = juce::StringArray::fromLines (outcome.text.trim());
        lines.removeEmptyStrings();
        if (c.rendered)
        {
            ASSERT_EQ (outcome.exitCode, success) << outcome.text;
            const auto audio = readAudio (file ("out.wav"));
            EXPECT_GE (audio.samples.getNumSamples(), 4410);
            // The sine's own level, give or take the filters' ripple: not a misread header's.
            EXPECT_LT (audio.samples.getMagnitude (0, audio.samples.getNumSamples()), 0.35f);
        }
        else
        {
            // A render must then be its samples: the same at every block size.
            EXPECT_TRUE (outcome.exitCode == renderFailed || outcome.exitCode == success) << outcome.text;
            if (outcome.exitCode == success)
            {
                const auto first = contentsOf (file ("out.wav"));
                ASSERT_EQ (renderAt ("3").exitCode, success);
                EXPECT_TRUE (contentsOf (file ("out.wav")) == first);
            }
            else
            {
                EXPECT_FALSE (file ("out.wav").exists());
                EXPECT_NE (outcome.text.indexOf ("cannot "), -1) << outcome.text;
            }
        }
        EXPECT_LE (lines.size(), 1) << outcome.text;
        EXPECT_NE (outcome.text.indexOf (c.message), -1) << outcome.text;
        file ("out.wav").deleteFile();
        EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1 + (&c - cases));
        EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
    }
}
} // namespace

namespace
{
using namespace RenderTesting;

TEST_F (RenderTest, ReadsEachHeaderApartFirst)
{
    // A header libsndfile never gets through is refused; a good file opens as ever, and so
    // it does where the program cannot start itself to read headers apart.
    ASSERT_TRUE (file ("info.wav").replaceWithData ("RIFF\x14\0\0\0WAVEINFO\x0c\0\0\0abcd\xf8\xff\xff\xff", 28));
    writeWav (file ("good.wav"), sine (2, 480));

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    EXPECT_EQ (openAudioFile (file ("info.wav"), reader, warnings).getErrorMessage(),
               "cannot read '" + file ("info.wav").getFullPathName() + "': libsndfile does not get through its header (it was still reading it after 3 s of CPU time)");
    EXPECT_EQ (reader, nullptr);

    for (const auto& program : { juce::File (KORVANELL_RENDER_PROGRAM), file ("no-such-program") })
    {
        SCOPED_TRACE (program.getFullPathName());
        setHeaderReader (headerReaderOf (program));
        EXPECT_TRUE (openAudioFile (file ("good.wav"), reader, warnings).wasOk());
        EXPECT_EQ (reader->lengthInSamples, 480);
    }

    // A reader the limit ends is told from one that crashes.
    const std::pair<const char*, juce::String> endings[] = {
        { "kill -XCPU $$", "libsndfile does not get through its header (it was still reading it after 3 s of CPU time)" },
        { "kill -SEGV $$", "libsndfile fails on its header (signal 11)" },
    };
    for (const auto& [script, reason] : endings)
    {
        SCOPED_TRACE (script);
        setHeaderReader ({ "/bin/sh", "-c", script, "sh" });
        EXPECT_EQ (openAudioFile (file ("good.wav"), reader, warnings).getErrorMessage(), "cannot read '" + file ("good.wav").getFullPathName() + "': " + reason);
    }
}
} // namespace
