#include "RenderFixture.h"
#include "chain/Render.h"
#include "commandline/Arguments.h"

#include <cstring>
#include <filesystem>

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

/** A WAV format chunk's body for 2 channels in 16-bit containers holding `bits`, of PCM (1) or another format tag, at 44.1 kHz or another rate. */
std::string formatBody (int bits, int tag = 1, juce::uint64 rate = 44100)
{
    return Bytes().le (static_cast<juce::uint64> (tag), 2).le (2, 2).le (rate, 4).le (rate * 4, 4).le (4, 2).le (static_cast<juce::uint64> (bits), 2).data;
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
std::string wav (const std::string& frames, const std::string& after, const std::string& format = formatBody (16))
{
    const auto body = Bytes().text ("WAVE").text ("fmt ").le (16, 4).append (format).text ("data").le (frames.size(), 4).append (frames).append (after).data;
    return Bytes().text ("RIFF").le (body.size(), 4).append (body).data;
}

/** An AIFC file of mono frames whose COMM chunk names the compression and a sample size; the sound in one SSND chunk, or in as many as asked, after the chunks given. */
std::string aifc (const char* compression, int bits, const std::string& sound, juce::uint64 numFrames, int numSoundChunks = 1, const std::string& beforeSound = {})
{
    // 44100 as the 80-bit extended float AIFF keeps rates in.
    const auto rate = Bytes().be (0x400e, 2).be (0xac44000000000000ull, 8).data;
    const auto comm = Bytes().be (1, 2).be (numFrames, 4).be (static_cast<juce::uint64> (bits), 2).append (rate).text (compression).be (0, 2).data;
    auto body = Bytes()
                    .text ("AIFC").text ("FVER").be (4, 4).be (0xa2805140, 4)
                    .text ("COMM").be (comm.size(), 4).append (comm)
                    .append (beforeSound);
    for (int i = 0; i < numSoundChunks; ++i)
        body.text ("SSND").be (sound.size() + 8, 4).be (0, 4).be (0, 4).append (sound);
    return Bytes().text ("FORM").be (body.data.size(), 4).append (body.data).data;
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
    // Comments enough that libsndfile's note of the header fills before the sound.
    Bytes comments;
    for (int i = 0; i < 5000; ++i)
        comments.text ("COMT").be (12, 4).be (1, 2).be (0, 4).be (0, 2).be (2, 2).text ("ab");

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
        // Headers libsndfile refuses without naming the fault ("internal error"), named from the fields it read.
        { "twodata.wav", wav (frames, Bytes().text ("data").le (frames.size(), 4).append (frames).data), false, "it holds 2 data chunks, where a WAV file has one" },
        { "twodata64.wav", rf64 (frames.size(), frames + Bytes().text ("data").le (0xffffffff, 4).append (frames).data, 16), false, "it holds 2 data chunks, where a WAV file has one" },
        { "twossnd.aiff", aifc ("NONE", 16, frames.substr (0, 8820), 4410, 2), false, "it holds 2 SSND chunks, where an AIFF file has one" },
        { "nossnd.aiff", aifc ("NONE", 16, {}, 4410, 0), false, "it has no SSND chunk, which holds an AIFF file's sound" },
        { "comments.aiff", aifc ("NONE", 16, frames.substr (0, 8820), 4410, 1, comments.data), false, "libsndfile gives up on its header, which holds more chunks before its SSND chunk than libsndfile follows" },
        { "commentsnossnd.aiff", aifc ("NONE", 16, {}, 4410, 0, comments.data), false, "it has no SSND chunk, which holds an AIFF file's sound" },
        { "rate0.wav", wav (frames, {}, formatBody (16, 1, 0)), false, "its header gives a sample rate of 0 Hz" },
        { "rate2g.wav", wav (frames, {}, formatBody (16, 1, 0x80000000u)), false, "its header gives a sample rate of 2147483648 Hz" },
        { "float16.wav", wav (frames, {}, formatBody (16, 3)), false, "its header gives float samples of 16 bits, where a float sample takes 32 or 64" },
        { "bits0.wav", wav (frames, {}, formatBody (0)), false, "its header gives samples of 0 bits, where libsndfile reads 1 to 32" },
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
        // A fault of the file's reads as the file's, never as the renderer's own.
        EXPECT_FALSE (outcome.text.containsIgnoreCase ("internal error")) << outcome.text;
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

    // The reader is handed the file the renderer opened, never its path: a file swapped in
    // under the name as the reader runs is not what either reads.
    writeWav (file ("other.wav"), sine (1, 960));
    ASSERT_TRUE (file ("good.wav").copyFileTo (file ("original.wav")));
    setHeaderReader ({ "/bin/sh", "-c", "cd '" + directory.getFullPathName().toStdString() + "' && { [ -f /dev/fd/3 ] && cat <&3 > seen.wav; mv -f other.wav good.wav; }" });
    ASSERT_TRUE (openAudioFile (file ("good.wav"), reader, warnings).wasOk());
    EXPECT_TRUE (contentsOf (file ("seen.wav")) == contentsOf (file ("original.wav")));
    ASSERT_EQ (file ("other.wav").exists(), false);
    ASSERT_EQ (reader->lengthInSamples, 480);
    juce::AudioBuffer<float> samples (2, 480);
    ASSERT_TRUE (reader->read (&samples, 0, 480, 0, true, true));
    const auto original = readAudio (file ("original.wav"));
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (samples.getReadPointer (channel), original.samples.getReadPointer (channel), 480 * sizeof (float)), 0);
    reader.reset();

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

TEST_F (RenderTest, ReadsAHeaderApartWhateverNamesTheFileAndKeepsThatReaderOutOfReach)
{
    ASSERT_TRUE (file ("info.wav").replaceWithData ("RIFF\x14\0\0\0WAVEINFO\x0c\0\0\0abcd\xf8\xff\xff\xff", 28));
    writeWav (file ("good.wav"), sine (2, 480));

    // A file named as /dev/stdin is the file the reader gets too, not the reader's own input.
    // (The timeout ends a renderer that would loop in libsndfile; it is no measure of time.)
    const auto piped = runTool ({ "sh", "-c", "exec timeout -s KILL 120 \"$0\" /dev/stdin -o \"$1\" < \"$2\" 2>&1", KORVANELL_RENDER_PROGRAM,
                                  file ("out.wav").getFullPathName(), file ("info.wav").getFullPathName() });
    EXPECT_EQ (piped.exitCode, renderFailed) << piped.text;
    EXPECT_EQ (piped.text, "korvanell-render: cannot read '/dev/stdin': libsndfile does not get through its header (it was still reading it after 3 s of CPU time)\n");
    EXPECT_FALSE (file ("out.wav").exists());

    // The reader is the program started so by itself, and no argument starts it.
    const auto byHand = runTool ({ KORVANELL_RENDER_PROGRAM, "--read-header-alone", file ("good.wav").getFullPathName() });
    EXPECT_EQ (byHand.exitCode, badArguments);
    EXPECT_NE (byHand.text.indexOf ("unknown option '--read-header-alone'; see --help"), -1) << byHand.text;
}

// A file cut short while it is read, as one still being copied or on a share that drops,
// fails with how far it came, in every format: what it did not give is never silence.
TEST_F (RenderTest, FailsAnInputCutShortWhileItIsRead)
{
    constexpr int frames = 4 * 48000;
    for (const auto* name : { "in.wav", "in.aiff", "in.flac" })
        soxSynth (name, { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "4", "whitenoise", "vol", "0.5" });
    const auto rf64 = runTool ({ "ffmpeg", "-v", "error", "-i", file ("in.wav").getFullPathName(), "-c:a", "pcm_s16le", "-rf64", "always", "-f", "wav", file ("rf64.wav").getFullPathName() });
    ASSERT_EQ (rf64.exitCode, 0) << rf64.text;
    ASSERT_TRUE (file ("rf64.wav").loadFileAsString().startsWith ("RF64"));

    for (const auto* name : { "in.wav", "rf64.wav", "in.aiff", "in.flac" })
        for (const auto matchLoudness : { false, true })
        {
            SCOPED_TRACE (juce::String (name) + (matchLoudness ? ", matching loudness" : ", plain"));
            const auto input = file ("cut." + file (name).getFileExtension().substring (1));
            ASSERT_TRUE (file (name).copyFileTo (input));
            auto settings = parseArguments ({}, directory).settings;
            if (matchLoudness)
                settings.target.emplace();

            // A tenth of the way in, the file loses its second half.
            auto cut = false;
            const auto outcome = render ({ input, file ("out.wav"), FileFormat::wav }, settings, [&] (double fraction)
                                         {
                                             if (! cut && fraction > 0.1)
                                                 std::filesystem::resize_file (input.getFullPathName().toStdString(), static_cast<std::uintmax_t> (input.getSize() / 2));
                                             cut = cut || fraction > 0.1;
                                         });
            EXPECT_TRUE (cut);
            EXPECT_EQ (outcome.exitCode, renderFailed);
            EXPECT_TRUE (outcome.error.startsWith ("cannot read '" + input.getFullPathName() + "': it was cut short while it was read, after ")) << outcome.error;
            EXPECT_TRUE (outcome.error.contains (" of its " + juce::String (frames) + " frames")) << outcome.error;
            EXPECT_FALSE (file ("out.wav").exists());
            EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
            ASSERT_TRUE (input.deleteFile());
        }
}

/** A file's bytes that stop coming halfway, as from a share that drops: its length stays what it was. */
class DroppingStream final : public juce::MemoryInputStream
{
public:
    DroppingStream (const juce::MemoryBlock& bytes, juce::int64 limitToUse) : juce::MemoryInputStream (bytes, false), limit (limitToUse) {}

    int read (void* destination, int size) override
    {
        return juce::MemoryInputStream::read (destination, static_cast<int> (juce::jlimit<juce::int64> (0, size, limit - getPosition())));
    }

private:
    juce::int64 limit;
};

// A read the system cannot make, short of the file's end, fails as a cut does, in every format.
TEST_F (RenderTest, FailsAnInputWhoseReadsStopShortOfItsEnd)
{
    for (const auto* name : { "in.wav", "in.aiff", "in.flac" })
    {
        SCOPED_TRACE (name);
        soxSynth (name, { "-r", "48000", "-c", "2", "-b", "16" }, { "synth", "1", "whitenoise", "vol", "0.5" });
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file (name).loadFileAsData (bytes));

        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::StringArray warnings;
        const auto open = [&bytes]
        {
            return std::make_unique<DroppingStream> (bytes, static_cast<juce::int64> (bytes.getSize() / 2));
        };
        ASSERT_TRUE (openAudio (name, open, reader, warnings, nullptr).wasOk());
        juce::AudioBuffer<float> samples (2, 48000);
        reader->read (&samples, 0, 48000, 0, true, true);

        const auto read = checkRead (reader.get());
        EXPECT_TRUE (read.getErrorMessage().startsWith ("cannot read " + juce::String (name) + ": reading it failed after ")) << read.getErrorMessage();
        EXPECT_TRUE (read.getErrorMessage().endsWith (" of its 48000 frames")) << read.getErrorMessage();
        EXPECT_EQ (finishReading (reader.get(), warnings).getErrorMessage(), read.getErrorMessage());
    }
}
} // namespace
