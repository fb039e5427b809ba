#include "render/RenderFixture.h"

#include <algorithm>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using namespace RenderTesting;

int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    const auto* samples = buffer.getReadPointer (channel);
    const auto* peak = std::max_element (samples,
                                         samples + buffer.getNumSamples(),
                                         [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return static_cast<int> (peak - samples);
}


//==============================================================================
TEST_F (RenderTest, ImpulseComesOutAtTheSameIndex)
{
    struct Case
    {
        double sampleRate;
        int length, blockSize;
        std::vector<int> impulseAt; // one index per channel
        const char* drive;
    };

    const Case cases[] = {
        { 48000.0, 4800, 512, { 1000 }, "0" },
        { 48000.0, 4800, 512, { 1000, 2345 }, "0" },
        { 44100.0, 4410, 333, { 0 }, "0" },              // the very first sample, blocks not dividing the length
        { 96000.0, 4000, 1, { 3999, 17 }, "0" },         // the very last sample, one-sample blocks
        { 48000.0, 5000, 4096, { 4096, 4095 }, "60%" },  // either side of a block boundary, tube stage working
        { 48000.0, 100, 4096, { 50 }, "100" },           // a file shorter than one block
    };

    for (const auto& c : cases)
    {
        const auto numChannels = static_cast<int> (c.impulseAt.size());
        SCOPED_TRACE (juce::String (numChannels) + " channels, block size " + juce::String (c.blockSize) + ", drive " + c.drive);

        juce::AudioBuffer<float> input (numChannels, c.length);
        input.clear();
        for (int channel = 0; channel < numChannels; ++channel)
            input.setSample (channel, c.impulseAt[static_cast<size_t> (channel)], 0.5f);
        writeWav (file ("impulse.wav"), input, c.sampleRate);

        const auto output = renderToFile ({ "impulse.wav", "--float", "--drive", c.drive, "--block-size", juce::String (c.blockSize) },
                                          "out.wav");

        ASSERT_EQ (output.samples.getNumChannels(), numChannels);
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        EXPECT_EQ (output.samples.getNumSamples(), c.length + processorTailSamples (numChannels, c.sampleRate));

        for (int channel = 0; channel < numChannels; ++channel)
            EXPECT_EQ (peakIndex (output.samples, channel), c.impulseAt[static_cast<size_t> (channel)]) << "channel " << channel;
    }
}

TEST_F (RenderTest, BlockSizeDoesNotChangeTheOutput)
{
    // Seeded, the output is the same to the bit: the processor's state does not follow
    // where blocks end, nor does what a sample that is not a finite number costs.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    struct BadSample
    {
        int channel, position;
        float value;
    };
    const std::pair<const char*, std::vector<BadSample>> cases[] = {
        { "finite", {} },
        { "NaN and infinities", { { 0, 5000, nan }, { 1, 5001, infinity }, { 1, 7, -infinity } } },
    };

    for (const auto& [name, badSamples] : cases)
    {
        SCOPED_TRACE (name);
        auto input = sine (2, 10000);
        for (const auto& bad : badSamples)
            input.setSample (bad.channel, bad.position, bad.value);
        writeAudio (file ("in.wav"), input, 48000.0, juce::WavAudioFormat(), 32);
        const juce::StringArray arguments { "in.wav", "--float", "--drive", "50", "--seed", "5" };

        expectSameAtBlockSizes (arguments, renderToFile (arguments, "reference.wav"), { "1", "3", "333", "4096" });
    }

    // A FLAC stream that ends before its header's claim is found to end in the middle of
    // a block, and the output ends at the same sample whatever the block.
    soxSynth ("short.flac", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "0.2", "sine", "440", "vol", "0.5" });
    setFlacFrameCount (file ("short.flac"), 3 * 9600);
    const juce::StringArray arguments { "short.flac", "--float", "--drive", "50", "--seed", "5" };
    const auto reference = renderToFile (arguments, "reference.wav");
    EXPECT_EQ (reference.samples.getNumSamples(), 9600 + processorTailSamples (2, 48000.0));
    expectSameAtBlockSizes (arguments, reference, { "1", "3", "4096" });
}

TEST_F (RenderTest, ParametersReachTheProcessorSnappedToTheirSteps)
{
    writeWav (file ("sine.wav"), sine (2, 4800));
    const auto reference = renderToFile ({ "sine.wav", "--float" }, "reference.wav");
    const auto referencePeak = reference.samples.getMagnitude (0, reference.samples.getNumSamples());

    // With no drive the tube stage passes the signal through, so the gains scale it exactly.
    const std::pair<juce::StringArray, float> gainCases[] = {
        { { "--output-gain", "-6 dB" }, -6.0f },
        { { "--output-gain=-6.04 dB" }, -6.0f },
        { { "--input-gain", "+6" }, 6.0f },
        { { "--input-gain", "-12.46db", "--output-gain", "2.5" }, -10.0f },
    };

    for (const auto& [arguments, expectedDb] : gainCases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        auto withInput = arguments;
        withInput.addArray ({ "sine.wav", "--float" });
        const auto output = renderToFile (withInput, "out.wav");

        const auto ratio = output.samples.getMagnitude (0, output.samples.getNumSamples()) / referencePeak;
        EXPECT_NEAR (ratio, juce::Decibels::decibelsToGain (expectedDb), 2.0e-4f * ratio);
    }

    const auto driven = renderToFile ({ "sine.wav", "--float", "--drive", "50%" }, "out.wav");
    EXPECT_GT (maxDifference (driven.samples, reference.samples), 0.01f);
}

//==============================================================================
TEST_F (RenderTest, WritesTheChosenSampleFormat)
{
    struct Case
    {
        bool aiffInput;
        int numChannels;
        double sampleRate;
        bool floatOutput;
    };

    const Case cases[] = {
        { false, 2, 48000.0, false },
        { false, 1, 44100.0, true },
        { true, 1, 96000.0, false },
        { true, 2, 44100.0, true },
    };

    for (const auto& c : cases)
    {
        const auto inputName = c.aiffInput ? "in.aiff" : "in.wav";
        SCOPED_TRACE (juce::String (inputName) + ", " + juce::String (c.numChannels) + " channels" + (c.floatOutput ? ", float" : ""));

        const auto input = sine (c.numChannels, 2000);
        if (c.aiffInput)
            writeAudio (file (inputName), input, c.sampleRate, juce::AiffAudioFormat());
        else
            writeWav (file (inputName), input, c.sampleRate);

        auto arguments = juce::StringArray { inputName };
        if (c.floatOutput)
            arguments.add ("--float");
        const auto output = renderToFile (arguments, "out.wav");

        EXPECT_EQ (output.bitsPerSample, c.floatOutput ? 32u : 24u);
        EXPECT_EQ (output.usesFloat, c.floatOutput);
        EXPECT_EQ (output.samples.getNumChannels(), c.numChannels);
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        EXPECT_GT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 0.4f);
    }
}

TEST_F (RenderTest, RendersTheDemoWithoutAnInput)
{
    const auto outcome = runRenderer ({});
    const auto output = readAudio (file ("korvanell-demo.wav"));

    EXPECT_EQ (outcome.exitCode, success);
    EXPECT_EQ (outcome.out.rfind ("korvanell-render: wrote '" + file ("korvanell-demo.wav").getFullPathName().toStdString() + "'\n", 0), 0u)
        << outcome.out;
    EXPECT_EQ (outcome.err, ""); // no progress bar when not asked for one
    EXPECT_EQ (output.samples.getNumChannels(), 2);
    EXPECT_EQ (output.sampleRate, 48000.0);
    EXPECT_GE (output.samples.getNumSamples(), 6 * 48000);
    EXPECT_GT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 0.1f);
    EXPECT_LT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 1.0f);
}

//==============================================================================
TEST_F (RenderTest, RefusesInputsItCannotRead)
{
    juce::AudioBuffer<float> surround (6, 100);
    surround.clear();
    writeWav (file ("surround.wav"), surround);
    writeWav (file ("good.wav"), sine (1, 100));
    juce::MemoryBlock wav;
    file ("good.wav").loadFileAsData (wav);
    file ("truncated.wav").replaceWithData (wav.getData(), 20);
    file ("notes.wav").replaceWithText ("not audio");
    soxSynth ("sun.wav", { "-t", "au", "-r", "48000", "-c", "1" }, { "synth", "0.01", "sine", "440" });
    file ("empty.aiff").create();
    file ("folder.wav").createDirectory();
    // What is not a regular file is refused by name, without waiting on it: a FIFO no one
    // writes to would keep an open() waiting for good.
    ASSERT_EQ (mkfifo (file ("fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    const auto socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    file ("socket.wav").getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    ASSERT_EQ (bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    close (socket);
    std::filesystem::create_symlink ("loop2.wav", file ("loop.wav").getFullPathName().toStdString());
    std::filesystem::create_symlink ("loop.wav", file ("loop2.wav").getFullPathName().toStdString());
    std::filesystem::create_symlink ("missing.wav", file ("dangling.wav").getFullPathName().toStdString());

    const std::pair<const char*, const char*> cases[] = {
        { "missing.wav", "missing.wav': no such file" },
        { "folder.wav", "folder.wav': it is a directory" },
        { "fifo.wav", "fifo.wav': it is a FIFO, not a file" },
        { "socket.wav", "socket.wav': it is a socket, not a file" },
        { "/dev/null", "'/dev/null': it is a character device, not a file" },
        { "/dev/zero", "'/dev/zero': it is a character device, not a file" },
        { "loop.wav", "loop.wav': it is a symlink loop" },
        { "dangling.wav", "dangling.wav': it is a symlink to nothing" },
        { "notes.wav", "not a WAV, AIFF or FLAC file" },
        { "sun.wav", "not a WAV, AIFF or FLAC file" }, // libsndfile reads it, the renderer does not
        { "empty.aiff", "not a WAV, AIFF or FLAC file" },
        { "truncated.wav", "error in WAV file. No 'data' chunk marker" },
        { "surround.wav", "it has 6 channels, and Korvanell takes mono or stereo" },
    };

    const auto before = snapshot();

    for (const auto& [input, message] : cases)
    {
        SCOPED_TRACE (input);
        const auto outcome = runRenderer ({ input });

        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }

    EXPECT_EQ (snapshot(), before);
}
} // namespace

// The processor takes a NaN or an infinity as silence, that sample alone; the renderer
// says how many samples that was, and writes only numbers, in float and in integer files
// alike. Its meters take such a sample as silence too, so the input still has a loudness
// to match.
TEST_F (RenderTest, SaysHowManySamplesWereNotFiniteAndBecameSilence)
{
    auto input = sine (2, 48000);
    writeAudio (file ("clean.wav"), input, 48000.0, juce::WavAudioFormat(), 32);
    input.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 113, std::numeric_limits<float>::quiet_NaN()); // in the same block of 512
    input.setSample (1, 2000, std::numeric_limits<float>::infinity());
    writeAudio (file ("bad.wav"), input, 48000.0, juce::WavAudioFormat(), 32);

    for (const auto* bits : { "32f", "16" })
    {
        SCOPED_TRACE (bits);
        const auto outcome = runRenderer ({ "bad.wav", "--bits", bits, "-o", "out.wav", "--overwrite" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        EXPECT_NE (outcome.err.find ("3 samples were not finite numbers (NaN or infinity) and became silence"), std::string::npos) << outcome.err;

        const auto output = readAudio (file ("out.wav"));
        ASSERT_GT (output.samples.getNumSamples(), 0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.samples.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.samples.getSample (ch, i))) << "channel " << ch << " sample " << i;
    }

    auto inputLevels = [&] (const char* name)
    {
        const auto outcome = runRenderer ({ name, "--match-loudness", "-o", "matched.wav", "--overwrite", "--report", "r.json" });
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        return readReport (file ("r.json"))["files"][0]["input_levels"];
    };
    const auto clean = inputLevels ("clean.wav");
    const auto bad = inputLevels ("bad.wav");
    for (const auto* level : { "integrated_lufs", "true_peak_dbtp", "sample_peak_dbfs" })
    {
        ASSERT_FALSE (bad[level].isVoid()) << level << " was not measured";
        EXPECT_NEAR (static_cast<double> (bad[level]), static_cast<double> (clean[level]), 0.01) << level;
    }
    EXPECT_EQ (static_cast<int> (bad["samples_beyond_full_scale"]), 0);
}
