#include "render/RenderFixture.h"

#include <iostream>

namespace
{
using namespace RenderTesting;

/**
    A test signal from integers alone, so that every CPU and libm makes the same samples:
    a chirp whose phase grows by a step that itself grows, shaped by a parabola into a
    near-sine, with a burst of noise from a fixed LCG in its middle third. 24-bit steps.
*/
juce::AudioBuffer<float> chirpWithNoise (int numChannels, int numSamples, juce::uint32 startStep)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::uint32 noise = 12345u;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        juce::uint32 phase = static_cast<juce::uint32> (channel) << 29, step = startStep;
        for (int i = 0; i < numSamples; ++i)
        {
            // The parabola t (2^31 - |t|) peaks at 2^60; shifted by 38, at half of full scale.
            const auto t = static_cast<juce::int64> (static_cast<juce::int32> (phase));
            auto sample = (t * ((juce::int64 { 1 } << 31) - std::abs (t))) >> 38;
            if (i > numSamples / 3 && i < 2 * numSamples / 3)
            {
                noise = noise * 1664525u + 1013904223u;
                sample += static_cast<juce::int32> (noise >> 8) / 4 - (1 << 21);
            }
            buffer.setSample (channel, i, static_cast<float> (sample) / 8388608.0f);
            phase += step;
            step += 1200u;
        }
    }
    return buffer;
}

/** 64-bit FNV-1a over bytes, in hex. */
juce::String fnv1a64 (const std::vector<char>& bytes)
{
    auto hash = 0xcbf29ce484222325ull;
    for (const auto byte : bytes)
        hash = (hash ^ static_cast<juce::uint8> (byte)) * 0x100000001b3ull;
    return juce::String::toHexString (static_cast<juce::int64> (hash)).paddedLeft ('0', 16);
}

/**
    The digest of a file's every byte: header, tags and the line saying what made it as well
    as the audio. All but a FLAC file deeper than 16 bits, whose frames libFLAC packs with
    predictors it finds by SIMD code chosen at run time (SSE4.1, AVX2, NEON), which rounds
    differently on each: the same samples in other bytes, on an x86-64 without AVX2 and on
    ARM64. Such a file's digest is of its metadata blocks, with STREAMINFO's smallest and
    largest frame sizes blanked: they still hold every sample, as STREAMINFO's MD5 and the
    provenance line's hash of the output's audio.
*/
juce::String digestOf (const juce::File& file)
{
    auto bytes = contentsOf (file);
    const auto byte = [&bytes] (size_t i)
    {
        return static_cast<juce::uint8> (bytes[i]);
    };
    constexpr size_t streamInfo = 8, frameSizes = streamInfo + 4, frameSizesEnd = streamInfo + 10;
    if (bytes.size() < streamInfo + 34 || std::string (bytes.data(), 4) != "fLaC")
        return fnv1a64 (bytes);
    const auto bitsPerSample = (((byte (streamInfo + 12) & 1) << 4) | (byte (streamInfo + 13) >> 4)) + 1;
    if (bitsPerSample <= 16)
        return fnv1a64 (bytes);

    // Blocks, each after its last-block flag and type and a 24-bit length, up to the frames.
    size_t end = 4;
    for (auto last = false; ! last && end + 4 <= bytes.size();)
    {
        last = (byte (end) & 0x80) != 0;
        end += 4 + static_cast<size_t> ((byte (end + 1) << 16) | (byte (end + 2) << 8) | byte (end + 3));
    }
    bytes.resize (std::min (end, bytes.size()));
    std::fill (bytes.begin() + frameSizes, bytes.begin() + frameSizesEnd, 0);
    return fnv1a64 (bytes);
}

/** A render and the files it writes, each of whose bytes the table holds. */
struct Case
{
    const char* name;
    juce::StringArray arguments;
    std::vector<const char*> outputs;
};

// Every shape of render a user asks for, each at its own seed: formats, depths, rates from
// the input's, dithers, targets, deliveries from one pass, an album and a manifest.
const std::vector<Case> cases {
    { "wav 24 tpdf", { "stereo.wav", "--seed", "1", "-o", "out.wav" }, { "out.wav" } },
    { "wav 16 tpdf drive", { "stereo.wav", "--drive", "60%", "--bits", "16", "--seed", "2", "-o", "out.wav" }, { "out.wav" } },
    { "wav 16 shaped", { "stereo.wav", "--bits", "16", "--dither", "shaped", "--seed", "3", "-o", "out.wav" }, { "out.wav" } },
    { "wav 16 none", { "stereo.wav", "--bits", "16", "--dither", "none", "--seed", "4", "-o", "out.wav" }, { "out.wav" } },
    { "wav 32f", { "stereo.wav", "--bits", "32f", "--input-gain", "3", "--seed", "5", "-o", "out.wav" }, { "out.wav" } },
    { "aiff 24", { "stereo.wav", "--seed", "6", "-o", "out.aiff" }, { "out.aiff" } },
    { "aiff 16 shaped", { "stereo.wav", "--bits", "16", "--dither", "shaped", "--seed", "7", "-o", "out.aif" }, { "out.aif" } },
    { "flac 24", { "stereo.wav", "--output-gain", "-2", "--seed", "8", "-o", "out.flac" }, { "out.flac" } },
    { "flac 16 tpdf", { "stereo.wav", "--bits", "16", "--seed", "9", "-o", "out.flac" }, { "out.flac" } },
    { "44.1k from 48k 16 shaped", { "stereo.wav", "--rate", "44100", "--bits", "16", "--dither", "shaped", "--seed", "10", "-o", "out.wav" }, { "out.wav" } },
    { "96k from 48k float", { "stereo.wav", "--rate", "96000", "--float", "--seed", "11", "-o", "out.wav" }, { "out.wav" } },
    { "mono 44.1k flac 16", { "mono.wav", "--bits", "16", "--seed", "12", "-o", "out.flac" }, { "out.flac" } },
    { "mono to 48k aiff", { "mono.wav", "--rate", "48000", "--seed", "13", "-o", "out.aiff" }, { "out.aiff" } },
    { "loudness with ceiling", { "stereo.wav", "--loudness", "-16", "--true-peak-max", "-1.5", "--bits", "16", "--seed", "14", "-o", "out.wav" }, { "out.wav" } },
    { "match loudness", { "stereo.wav", "--drive", "80%", "--match-loudness", "--seed", "15", "-o", "out.flac" }, { "out.flac" } },
    { "deliveries",
      { "stereo.wav", "--drive", "40%", "--seed", "16",
        "--deliver", "cd.wav", "--rate", "44100", "--bits", "16", "--dither", "shaped", "--loudness", "-14", "--true-peak-max", "-1",
        "--deliver", "stream.flac", "--loudness", "-16", "--true-peak-max", "-1",
        "--deliver", "hires.wav", "--rate", "96000", "--float", "--output-gain", "-1.5",
        "--deliver", "plain.aiff", "--bits", "16", "--dither", "none" },
      { "cd.wav", "stream.flac", "hires.wav", "plain.aiff" } },
    { "album",
      { "stereo.wav", "mono.wav", "quiet.wav", "--album", "--loudness", "-18", "--true-peak-max", "-1", "--bits", "16", "--seed", "17", "-o", "album" },
      { "album/stereo-korvanell.wav", "album/mono-korvanell.wav", "album/quiet-korvanell.wav" } },
    { "manifest", { "--manifest", "rows.csv", "--seed", "18" }, { "row-a.wav", "row-b.flac" } },
};

// The rows of the manifest case, each with settings of its own.
constexpr auto manifestRows = "input,output,drive,bits,dither,rate,loudness\n"
                              "stereo.wav,row-a.wav,30,16,shaped,44100,\n"
                              "mono.wav,row-b.flac,,24,,,-20\n";

/**
    The digest of each output's whole file as the renderer wrote it when the table was made:
    whatever the code's shape, a render at the same settings and seed must write these bytes,
    on every CPU. Beside the audio, the bytes hold the line saying what made the file: the
    program's version (digestsVersion), the settings, the input's name and both audio hashes.
    So a new version changes every digest, as does a change meant to alter the output; then,
    and only then, make the table again with
        KORVANELL_PRINT_DIGESTS=1 build/release/tests/korvanell_render_tests --gtest_filter='RenderDigests.*'
    which prints it, with its version, in this form to paste here (and still fails on any
    digest that differs from the one here).
*/
constexpr auto digestsVersion = "1.0.0";
const std::map<juce::String, juce::String> digests {
    { "44.1k from 48k 16 shaped: out.wav", "b98a5414f88ddbb8" },
    { "96k from 48k float: out.wav", "ca71ae7c9092acee" },
    { "aiff 16 shaped: out.aif", "0ac4dc4639adcf5f" },
    { "aiff 24: out.aiff", "e25136e534e7b9a0" },
    { "album: album/mono-korvanell.wav", "03bee3585ce8229d" },
    { "album: album/quiet-korvanell.wav", "889fec13e1e65bce" },
    { "album: album/stereo-korvanell.wav", "249f41d62b9bca1b" },
    { "deliveries: cd.wav", "984647f78216ab4a" },
    { "deliveries: hires.wav", "c2acdbddfc6df98f" },
    { "deliveries: plain.aiff", "58d1cb6ec1ad70a8" },
    { "deliveries: stream.flac", "d33aa977e7450e8b" },
    { "flac 16 tpdf: out.flac", "26411986229fc439" },
    { "flac 24: out.flac", "7e38c83e507aa744" },
    { "loudness with ceiling: out.wav", "1a500cfd3ec3c83a" },
    { "manifest: row-a.wav", "d2f9220068280b89" },
    { "manifest: row-b.flac", "5716aebc8215bd95" },
    { "match loudness: out.flac", "d99e8475ad52f7e3" },
    { "mono 44.1k flac 16: out.flac", "e1fe693e60c1d69b" },
    { "mono to 48k aiff: out.aiff", "a25f3d9f5ba0c89b" },
    { "wav 16 none: out.wav", "d6ec84d9f68ee776" },
    { "wav 16 shaped: out.wav", "e5c99f49f5198e5c" },
    { "wav 16 tpdf drive: out.wav", "6bd3a33e9a1dff7a" },
    { "wav 24 tpdf: out.wav", "8e2ba5114c0897a1" },
    { "wav 32f: out.wav", "ca6d0846b0fe5df1" },
};

class RenderDigests : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // Under a second each: the table must hold under qemu too, where renders are slow.
        writeWav (file ("stereo.wav"), chirpWithNoise (2, 24000, 20000u), 48000.0);
        writeWav (file ("mono.wav"), chirpWithNoise (1, 22050, 90000u), 44100.0);
        auto quiet = chirpWithNoise (2, 24000, 300000u);
        quiet.applyGain (0.125f);
        writeWav (file ("quiet.wav"), quiet, 48000.0);
        ASSERT_TRUE (file ("album").createDirectory());
        ASSERT_TRUE (file ("rows.csv").replaceWithText (manifestRows));
    }

    /** Renders each case afresh, one after the other, and gives each output's digest, named "case: output". */
    std::map<juce::String, juce::String> renderAll() const
    {
        std::map<juce::String, juce::String> found;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto outcome = runRenderer (c.arguments);
            EXPECT_EQ (outcome.exitCode, success) << outcome.err;
            for (const auto* output : c.outputs)
            {
                if (! file (output).existsAsFile())
                {
                    ADD_FAILURE() << "the render wrote no " << output;
                    continue;
                }
                found[juce::String (c.name) + ": " + output] = digestOf (file (output));
                EXPECT_TRUE (file (output).deleteFile());
            }
        }
        return found;
    }
};

//==============================================================================
TEST_F (RenderDigests, EveryRenderWritesTheBytesOfItsTable)
{
    const auto found = renderAll();
    if (juce::SystemStats::getEnvironmentVariable ("KORVANELL_PRINT_DIGESTS", {}) == "1")
    {
        std::cout << "constexpr auto digestsVersion = \"" << KORVANELL_VERSION << "\";\n"
                  << "const std::map<juce::String, juce::String> digests {\n";
        for (const auto& [name, digest] : found)
            std::cout << "    { \"" << name << "\", \"" << digest << "\" },\n";
        std::cout << "};\n";
    }

    EXPECT_STREQ (KORVANELL_VERSION, digestsVersion) << "the table was made by another version, whose provenance lines differ: make it again";
    for (const auto& [name, digest] : found)
    {
        const auto expected = digests.find (name);
        if (expected == digests.end())
            ADD_FAILURE() << "no digest in the table for " << name;
        else
            EXPECT_EQ (digest, expected->second) << name;
    }
    for (const auto& [name, digest] : digests)
        EXPECT_EQ (found.count (name), 1u) << "the table holds a digest no case writes: " << name;
}
} // namespace
