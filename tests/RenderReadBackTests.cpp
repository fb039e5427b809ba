#include "RenderFixture.h"

#include "chain/Output.h"

#include <functional>

namespace
{
using namespace RenderTesting;

/** Where a top-level chunk of a WAV (little-endian sizes) or AIFF (big-endian) file starts; -1 when it has none. */
size_t chunkAt (const std::vector<char>& bytes, const char* id, bool bigEndian)
{
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto* size = reinterpret_cast<const juce::uint8*> (bytes.data() + at + 4);
        const auto length = bigEndian ? juce::ByteOrder::bigEndianInt (size) : juce::ByteOrder::littleEndianInt (size);
        if (std::memcmp (bytes.data() + at, id, 4) == 0)
            return at;
        at += 8 + length + (bigEndian ? 0 : length & 1);
    }
    return static_cast<size_t> (-1);
}

/** Makes a file's header claim 1000 frames, in whatever field its format keeps the count. */
void claimThousandFrames (std::vector<char>& bytes, const juce::String& extension)
{
    auto* data = reinterpret_cast<juce::uint8*> (bytes.data());
    if (extension == "wav")
    {
        // The data chunk's size: 1000 frames of 2 channels of 3 bytes.
        const auto at = chunkAt (bytes, "data", false);
        ASSERT_NE (at, static_cast<size_t> (-1));
        const auto size = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (1000 * 2 * 3));
        std::memcpy (data + at + 4, &size, 4);
    }
    else if (extension == "aiff")
    {
        const auto at = chunkAt (bytes, "COMM", true);
        ASSERT_NE (at, static_cast<size_t> (-1));
        const auto frames = juce::ByteOrder::swapIfLittleEndian (static_cast<juce::uint32> (1000));
        std::memcpy (data + at + 10, &frames, 4);
    }
    else
    {
        // STREAMINFO's 36-bit count ends its first 18 bytes, after the marker and the block's header.
        data[8 + 13] = static_cast<juce::uint8> (data[8 + 13] & 0xf0);
        const auto frames = juce::ByteOrder::swapIfLittleEndian (static_cast<juce::uint32> (1000));
        std::memcpy (data + 8 + 14, &frames, 4);
    }
}

/** Makes a file of 48 kHz claim 44.1 kHz, in whatever field its format keeps the rate. */
void claimCdRate (std::vector<char>& bytes, const juce::String& extension)
{
    auto* data = reinterpret_cast<juce::uint8*> (bytes.data());
    if (extension == "wav")
    {
        const auto at = chunkAt (bytes, "fmt ", false);
        ASSERT_NE (at, static_cast<size_t> (-1));
        const auto rate = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (44100));
        std::memcpy (data + at + 8 + 4, &rate, 4);
    }
    else if (extension == "aiff")
    {
        // The 80-bit float's mantissa: 48000 and 44100 share its exponent.
        const auto at = chunkAt (bytes, "COMM", true);
        ASSERT_NE (at, static_cast<size_t> (-1));
        data[at + 8 + 8 + 2] = 0xac;
        data[at + 8 + 8 + 3] = 0x44;
    }
    else
    {
        // STREAMINFO's 20-bit rate starts at its 10th byte.
        data[8 + 10] = 0x0a;
        data[8 + 11] = 0xc4;
        data[8 + 12] = static_cast<juce::uint8> ((data[8 + 12] & 0x0f) | 0x40);
    }
}

/** Makes a file's header one libsndfile (or the renderer, before it) refuses: its sound's chunk, or its marker, renamed. */
void renameTheSound (std::vector<char>& bytes, const juce::String& extension)
{
    const auto at = extension == "wav" ? chunkAt (bytes, "data", false) : extension == "aiff" ? chunkAt (bytes, "SSND", true)
                                                                                              : 0;
    ASSERT_NE (at, static_cast<size_t> (-1));
    std::memcpy (bytes.data() + at, "JUNK", 4);
}

//==============================================================================
// A file is called written only once it reads back, through the renderer's own reader, as
// what the writer was handed: the same format, rate, channels, bits and frames, and every
// sample the same. Each finished file is damaged here before it is read back, as a disk
// or a library with a fault of its own would leave it, and every output of the run then
// fails with the reason, exit status 1, and nothing is left: no output, no hidden file.
TEST_F (RenderTest, AnOutputThatDoesNotReadBackAsWrittenFailsAndLeavesNothing)
{
    // Long enough for a loudness to be measured.
    writeWav (file ("one.wav"), sine (2, 24000));
    writeWav (file ("two.wav"), sine (2, 21000));

    struct Fault
    {
        const char* name;
        std::function<void (std::vector<char>&, const juce::String& extension)> damage;
        std::map<juce::String, juce::String> reason; // by extension
    };
    const Fault faults[] = {
        { "cut short",
          [] (std::vector<char>& bytes, const juce::String&)
          {
              bytes.resize (bytes.size() * 3 / 4);
          },
          { { "wav", "frames, where" }, { "aiff", "frames, where" }, { "flac", "frames, where" } } },
        { "a rate of 44.1 kHz", claimCdRate, { { "wav", "it runs at 44100 Hz, where 48000 Hz was written" }, { "aiff", "it runs at 44100 Hz, where 48000 Hz was written" }, { "flac", "it runs at 44100 Hz, where 48000 Hz was written" } } },
        { "a frame count of 1000", claimThousandFrames, { { "wav", "1000 frames" }, { "aiff", "1000 frames" }, { "flac", "1000 frames" } } },
        { "one sample changed",
          [] (std::vector<char>& bytes, const juce::String&)
          {
              // The sound comes last in each format, after the header and the tags. A FLAC
              // frame's checksum fails, and the stream ends before that frame.
              bytes[bytes.size() - bytes.size() / 8] ^= 0x40;
          },
          { { "wav", "its samples are not those written" }, { "aiff", "its samples are not those written" }, { "flac", "frames, where" } } },
        { "a header libsndfile refuses", renameTheSound, { { "wav", "No 'data' chunk" }, { "aiff", "it has no SSND chunk" }, { "flac", "not a WAV, AIFF or FLAC file" } } },
    };

    struct Mode
    {
        const char* name;
        juce::StringArray arguments; // EXT stands for the format's extension
        int numOutputs;
    };
    const Mode modes[] = {
        { "-o", { "one.wav", "-o", "out.EXT" }, 1 },
        // One delivery written as it comes, one at a loudness target, from a kept output.
        { "--deliver", { "one.wav", "--deliver", "plain.EXT", "--deliver", "target.EXT", "--loudness", "-20" }, 2 },
        { "--album", { "one.wav", "two.wav", "--album", "--loudness", "-20", "-o", "album" }, 2 },
    };
    ASSERT_TRUE (file ("album").createDirectory());
    const auto before = snapshot();

    // The damage is undone however the test ends.
    struct Undamaged
    {
        ~Undamaged() { setDamageBeforeReadBack ({}); }
    } undamaged;
    int numDamaged = 0;
    for (const auto& fault : faults)
        for (const auto& mode : modes)
            for (const auto* format : { "wav", "aiff", "flac" })
            {
                SCOPED_TRACE (juce::String (fault.name) + ", " + mode.name + ", " + format);
                numDamaged = 0;
                setDamageBeforeReadBack ([&] (const juce::File& hidden)
                                         {
                                             EXPECT_TRUE (hidden.getFileName().startsWith (".")) << hidden.getFullPathName();
                                             auto bytes = contentsOf (hidden);
                                             fault.damage (bytes, format);
                                             EXPECT_TRUE (hidden.replaceWithData (bytes.data(), bytes.size()));
                                             ++numDamaged;
                                         });

                juce::StringArray arguments { "--format", format, "--seed", "1" };
                for (const auto& argument : mode.arguments)
                    arguments.add (argument.replace ("EXT", format));
                const auto outcome = runRenderer (arguments);

                EXPECT_EQ (outcome.exitCode, renderFailed) << outcome.err;
                EXPECT_GE (numDamaged, mode.numOutputs);
                EXPECT_TRUE (juce::String (outcome.err).contains ("does not read back as it was written: ")) << outcome.err;
                EXPECT_TRUE (juce::String (outcome.err).contains (fault.reason.at (format))) << outcome.err;
                EXPECT_FALSE (juce::String (outcome.err).containsIgnoreCase ("internal error")) << outcome.err;
                EXPECT_TRUE (snapshot() == before) << outcome.err;
            }
    setDamageBeforeReadBack ({});

    // Undamaged, the same runs write what they are asked to.
    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        juce::StringArray arguments { "--seed", "1" };
        for (const auto& argument : mode.arguments)
            arguments.add (argument.replace ("EXT", "wav"));
        const auto outcome = runRenderer (arguments);
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
    }
}
} // namespace

namespace
{
using namespace RenderTesting;

/** A WAV file of the samples with a chunk of its own before its data chunk. */
void writeWavWithChunk (const juce::File& file, const juce::AudioBuffer<float>& samples, const std::string& chunk)
{
    writeWav (file, samples);
    auto bytes = contentsOf (file);
    const auto at = chunkAt (bytes, "data", false);
    ASSERT_NE (at, static_cast<size_t> (-1));
    bytes.insert (bytes.begin() + static_cast<std::ptrdiff_t> (at), chunk.begin(), chunk.end());
    const auto riffSize = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (bytes.size() - 8));
    std::memcpy (bytes.data() + 4, &riffSize, 4);
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

std::string riffChunk (const char* id, const std::string& body)
{
    const auto size = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (body.size()));
    return std::string (id, 4) + std::string (reinterpret_cast<const char*> (&size), 4) + body + (body.size() % 2 != 0 ? std::string (1, '\0') : "");
}

// Metadata of tens of KiB, carried into the output's header, is more than libsndfile's
// header buffer holds: it drops the chunk's body and leaves a file no reader takes. Such
// a file is never called written: a render is written only where sox reads it too.
TEST_F (RenderTest, AHeaderLibsndfileCutsShortIsNeverCalledWritten)
{
    const std::pair<const char*, std::string> inputs[] = {
        { "take list.wav", riffChunk ("iXML", "<BWFXML><TAKE_LIST>" + std::string (60000, 't') + "</TAKE_LIST></BWFXML>") },
        { "comment.wav", riffChunk ("LIST", "INFO" + riffChunk ("ICMT", std::string (120000, 'c') + '\0')) },
    };
    for (const auto& [name, chunk] : inputs)
        for (const auto& outputs : { juce::StringArray { "-o", "out.wav" }, juce::StringArray { "--deliver", "out.wav", "--deliver", "out2.wav", "--loudness", "-20" } })
        {
            SCOPED_TRACE (juce::String (name) + " " + outputs.joinIntoString (" "));
            writeWavWithChunk (file (name), sine (2, 24000), chunk);
            const auto before = snapshot();

            auto arguments = outputs;
            arguments.insert (0, name);
            const auto outcome = runRenderer (arguments);
            if (outcome.exitCode == success)
            {
                for (const auto* output : { "out.wav", "out2.wav" })
                    if (file (output).exists())
                    {
                        const auto sox = runTool ({ "sox", file (output).getFullPathName(), "-n", "stat" });
                        EXPECT_EQ (sox.exitCode, 0) << sox.text;
                        file (output).deleteFile();
                    }
            }
            else
            {
                EXPECT_EQ (outcome.exitCode, renderFailed);
                EXPECT_TRUE (juce::String (outcome.err).contains ("does not read back as it was written: ")) << outcome.err;
                EXPECT_TRUE (snapshot() == before) << outcome.err;
            }
        }
}
} // namespace

namespace
{
using namespace RenderTesting;

// libsndfile reads past a LIST chunk whose size runs into the sound (it backs out of it),
// as it leaves one whose body it cut short; other readers step over the size and find no
// sound. An output libsndfile alone reads is not called written either.
TEST_F (RenderTest, AnOutputOnlyLibsndfileReadsFails)
{
    juce::StringPairArray tags;
    tags.set (juce::WavAudioFormat::riffInfoComment, "a comment");
    writeAudio (file ("in.wav"), sine (2, 24000), 48000.0, juce::WavAudioFormat(), 24, tags);
    const auto before = snapshot();

    struct Undamaged
    {
        ~Undamaged() { setDamageBeforeReadBack ({}); }
    } undamaged;
    juce::Result libsndfileReadsIt = juce::Result::fail ("not damaged");
    setDamageBeforeReadBack ([&] (const juce::File& hidden)
                             {
                                 auto bytes = contentsOf (hidden);
                                 const auto at = chunkAt (bytes, "LIST", false);
                                 ASSERT_NE (at, static_cast<size_t> (-1));
                                 auto* size = reinterpret_cast<juce::uint8*> (bytes.data() + at + 4);
                                 const auto longer = juce::ByteOrder::swapIfBigEndian (juce::ByteOrder::littleEndianInt (size) + 16);
                                 std::memcpy (size, &longer, 4);
                                 ASSERT_TRUE (hidden.replaceWithData (bytes.data(), bytes.size()));

                                 std::unique_ptr<juce::AudioFormatReader> reader;
                                 juce::StringArray warnings;
                                 libsndfileReadsIt = openAudioFile (hidden, reader, warnings);
                             });

    const auto outcome = runRenderer ({ "in.wav", "-o", "out.wav" });
    EXPECT_TRUE (libsndfileReadsIt.wasOk()) << libsndfileReadsIt.getErrorMessage();
    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_TRUE (juce::String (outcome.err).contains ("its chunks, stepped over by their sizes, do not come to its data chunk")) << outcome.err;
    EXPECT_TRUE (snapshot() == before);
}
} // namespace
