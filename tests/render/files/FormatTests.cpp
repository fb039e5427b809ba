#include "render/TaggedFiles.h"

namespace
{
using namespace RenderTesting;

/** What sox, reading the file on its own, says it is: its type, bits per sample and encoding. */
juce::String soxSays (const juce::File& file)
{
    juce::StringArray facts;
    for (const auto* option : { "-t", "-b", "-e" })
        facts.add (runTool ({ "sox", "--i", option, file.getFullPathName() }, false).text.trim());
    return facts.joinIntoString (", ");
}

//==============================================================================
TEST_F (RenderTest, WritesEveryFormatAndDepthItIsAskedFor)
{
    // Inputs made by sox in each format the renderer reads, at different rates and widths.
    soxSynth ("in.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "sine", "440", "vol", "0.5" });
    soxSynth ("in.aiff", { "-r", "44100", "-c", "1", "-b", "16" }, { "synth", "1", "sine", "440", "vol", "0.5" });
    soxSynth ("in.flac", { "-r", "96000", "-c", "2", "-b", "24" }, { "synth", "1", "sine", "440", "vol", "0.5" });

    struct Case
    {
        const char* input;
        const char* output;
        juce::StringArray options;
        const char* soxFacts; // type, bits and encoding, as sox reads them
        int bits;
    };

    const Case cases[] = {
        { "in.wav", "out.wav", { "--bits", "16" }, "wav, 16, Signed Integer PCM", 16 },
        { "in.wav", "out.wav", {}, "wav, 24, Signed Integer PCM", 24 },
        { "in.wav", "out.wav", { "--bits", "32f" }, "wav, 32, Floating Point PCM", 32 },
        { "in.flac", "out.aif", { "--bits", "16" }, "aiff, 16, Signed Integer PCM", 16 },
        { "in.flac", "out.aiff", { "--bits", "24" }, "aiff, 24, Signed Integer PCM", 24 },
        { "in.aiff", "out.flac", { "--bits", "16" }, "flac, 16, FLAC", 16 },
        { "in.aiff", "out.flac", { "--bits", "24" }, "flac, 24, FLAC", 24 },
        { "in.flac", "out.wav", { "--float" }, "wav, 32, Floating Point PCM", 32 },
        { "in.wav", "out.data", { "--format", "flac" }, "flac, 24, FLAC", 24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " to " + c.output + " " + c.options.joinIntoString (" "));

        // The same seed gives the same dither, so the file differs from the float render by its rounding alone:
        // at most two steps of the integer format, counting the writer's and the reader's scaling.
        const juce::StringArray settings { c.input, "--drive", "30", "--seed", "7" };
        auto reference = settings;
        reference.add ("--float");
        const auto expected = renderToFile (reference, "reference.wav");

        auto arguments = settings;
        arguments.addArray (c.options);
        const auto output = renderToFile (arguments, c.output);

        EXPECT_EQ (soxSays (file (c.output)), c.soxFacts);
        ASSERT_EQ (output.samples.getNumChannels(), expected.samples.getNumChannels());
        ASSERT_EQ (output.samples.getNumSamples(), expected.samples.getNumSamples());
        EXPECT_EQ (output.sampleRate, readAudio (file (c.input)).sampleRate);
        EXPECT_LE (maxDifference (output.samples, expected.samples), std::ldexp (1.0f, 2 - c.bits));
    }
}

TEST_F (RenderTest, CarriesTheInputsMetadataWhereTheFormatHoldsIt)
{
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::bwavDescription, "Side A, final master");
    metadata.set (juce::WavAudioFormat::bwavOriginator, "Korvanell tests");
    metadata.set (juce::WavAudioFormat::bwavOriginationDate, "2026-12-13");
    metadata.set (juce::WavAudioFormat::bwavTimeReference, "480000");
    metadata.set (juce::WavAudioFormat::riffInfoArtist, "The Testers");
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "Tone");
    metadata.set (juce::WavAudioFormat::aswgProject, "Render checks");
    writeTaggedWav (file ("tagged.wav"), metadata);

    // An AIFF file's comments and markers, which sit at sample positions the render keeps.
    const auto aiffMetadata = writeTaggedAiff (file ("tagged.aiff"), 2400, "Chorus", "Fade starts here");

    for (const auto& [input, written] : { std::pair (juce::String ("tagged.wav"), metadata), { "tagged.aiff", aiffMetadata } })
    {
        SCOPED_TRACE (input);
        const auto output = renderToFile ({ input, "--drive", "20" }, "out" + input.fromLastOccurrenceOf (".", true, false));

        for (const auto& key : written.getAllKeys())
            EXPECT_EQ (output.metadata[key], written[key]) << key;
    }

    // A FLAC file keeps the tags every format has (below); its cue points have no place there.
    EXPECT_EQ (renderToFile ({ "tagged.wav" }, "out.flac").formatName, "libsndfile");
}
} // namespace
