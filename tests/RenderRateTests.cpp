#include "RenderFixture.h"
#include "files/Tags.h"

namespace
{
using namespace RenderTesting;

/** A sine at the rate, at half scale: what a converter must keep, sample for sample in time. */
juce::AudioBuffer<float> sineAt (double sampleRate, double hertz, int numSamples)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            signal.setSample (channel, i, static_cast<float> (0.5 * std::sin (juce::MathConstants<double>::twoPi * hertz * i / sampleRate)));
    return signal;
}

//==============================================================================
// The processor runs at the input's rate and the converter after it: the delivered file
// lines up with the input at its own rate, holds the whole tail, and is the same at every
// block size. sox's converter, an independent one, turns the render at the input's rate
// into what the delivered file must hold.
TEST_F (RenderTest, DeliversAtAnotherRateLinedUpWithTheInput)
{
    const std::pair<double, int> cases[] = { { 48000.0, 44100 }, { 44100.0, 96000 }, { 96000.0, 44100 }, { 192000.0, 48000 } };

    for (const auto& [inputRate, outputRate] : cases)
    {
        SCOPED_TRACE (juce::String (inputRate) + " Hz to " + juce::String (outputRate) + " Hz");
        const auto numSamples = static_cast<int> (inputRate / 2);
        writeAudio (file ("in.wav"), sineAt (inputRate, 1000.0, numSamples), inputRate, juce::WavAudioFormat(), 32);
        const juce::StringArray arguments { "in.wav", "--float", "--seed", "1" };

        auto atRate = arguments;
        atRate.addArray ({ "--rate", juce::String (outputRate) });
        const auto output = renderToFile (atRate, "out.wav");
        EXPECT_EQ (output.sampleRate, outputRate);
        const auto processed = numSamples + processorTailSamples (2, inputRate);
        EXPECT_EQ (output.samples.getNumSamples(), (static_cast<juce::int64> (processed) * outputRate + static_cast<juce::int64> (inputRate) - 1) / static_cast<juce::int64> (inputRate));

        renderToFile (arguments, "plain.wav");
        const auto sox = runTool ({ "sox", file ("plain.wav").getFullPathName(), "-e", "floating-point", "-b", "32", file ("sox.wav").getFullPathName(), "rate", "-v", juce::String (outputRate) });
        ASSERT_EQ (sox.exitCode, 0) << sox.text;
        const auto expected = readAudio (file ("sox.wav")).samples;

        // Away from the ends, where the sine starts and stops at once.
        auto worst = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = outputRate / 20; i < outputRate * 9 / 20; ++i)
                worst = std::max (worst, std::abs (output.samples.getSample (channel, i) - expected.getSample (channel, i)));
        EXPECT_LT (worst, 1.0e-5f);

        expectSameAtBlockSizes (atRate, output, { "1", "3", "4096" });
    }
}

TEST_F (RenderTest, MeasuresAndHoldsTargetsOnTheDeliveredFile)
{
    // A loudness target and a ceiling at 44.1 kHz from 96 kHz: the gain is chosen, the
    // ceiling held and the report written from the converted output, as ffmpeg measures
    // the delivered file.
    soxSynth ("in.wav", { "-r", "96000", "-c", "2", "-b", "24" }, { "synth", "4", "pluck", "C3", "pluck", "G3", "repeat", "3", "vol", "0.7" });
    const auto outcome = runRenderer ({ "in.wav", "--rate", "44100", "--bits", "16", "--dither", "shaped", "--loudness", "-14", "--true-peak-max", "-1",
                                        "--seed", "2", "-o", "out.flac", "--report", "r.json" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;

    const auto report = readReport (file ("r.json"))["files"][0];
    const auto ours = figuresOf (report["output_levels"]);
    const auto reference = measureWithFfmpeg (file ("out.flac"));
    EXPECT_EQ (readAudio (file ("out.flac")).sampleRate, 44100.0);
    EXPECT_NEAR (ours.integrated, reference.integrated, 0.1);
    EXPECT_NEAR (ours.truePeak, reference.truePeak, 0.2);
    EXPECT_LE (ours.truePeak, -1.0);
    EXPECT_NE (readTags (file ("out.flac")).fields.back().second.indexOf ("; rate 44100 Hz; "), -1);
}

TEST_F (RenderTest, MovesWhatCountsInFramesToTheDeliveredRate)
{
    // A BWF time reference and an AIFF marker are places in frames: at twice the rate, twice the count.
    juce::StringPairArray wavMetadata;
    wavMetadata.set (juce::WavAudioFormat::bwavTimeReference, "480000");
    writeAudio (file ("tagged.wav"), sine (2, 4800), 48000.0, juce::WavAudioFormat(), 24, wavMetadata);

    juce::StringPairArray aiffMetadata;
    aiffMetadata.set ("NumCuePoints", "1");
    aiffMetadata.set ("Cue0Identifier", "1");
    aiffMetadata.set ("Cue0Offset", "2400");
    writeAudio (file ("tagged.aiff"), sine (1, 4800), 44100.0, juce::AiffAudioFormat(), 16, aiffMetadata);

    EXPECT_EQ (renderToFile ({ "tagged.wav", "--rate", "96000" }, "out.wav").metadata[juce::WavAudioFormat::bwavTimeReference], "960000");
    EXPECT_EQ (renderToFile ({ "tagged.aiff", "--rate", "88200" }, "out.aiff").metadata["Cue0Offset"], "4800");
    EXPECT_EQ (renderToFile ({ "tagged.wav" }, "same.wav").metadata[juce::WavAudioFormat::bwavTimeReference], "480000");
}

TEST_F (RenderTest, RefusesRatesItCannotConvert)
{
    soxSynth ("low.wav", { "-r", "22050", "-c", "1" }, { "synth", "0.1", "sine", "440" });
    soxSynth ("high.wav", { "-r", "96000", "-c", "1" }, { "synth", "0.1", "sine", "440" });

    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "high.wav", "--rate", "22050" }, "bad --rate value '22050': expected 44100, 48000, 88200, 96000, 176400 or 192000" },
        { { "high.wav", "--rate", "44.1k" }, "bad --rate value '44.1k'" },
        { { "low.wav", "--rate", "44100" }, "it runs at 22050 Hz, and --rate converts from 44100, 48000, 88200, 96000, 176400, 192000 Hz alone" },
        { { "high.wav", "--bits", "16", "--dither", "shaped" }, "it runs at 96000 Hz, and --dither shaped is made for 44100 and 48000 Hz alone" },
    };

    const auto before = snapshot();
    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (message);
        const auto outcome = runRenderer (arguments);
        EXPECT_NE (outcome.exitCode, success);
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
    }
    EXPECT_EQ (snapshot(), before);

    // Delivered at 48 kHz, the shaped dither has its filter.
    EXPECT_EQ (runRenderer ({ "high.wav", "--bits", "16", "--dither", "shaped", "--rate", "48000", "-o", "out.wav" }).exitCode, success);
}
} // namespace
