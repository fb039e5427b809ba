#include "Parameters.h"
#include "render/RenderFixture.h"

namespace
{
using namespace RenderTesting;

//==============================================================================
TEST_F (RenderTest, LoudnessAndPeaksAgreeWithFfmpeg)
{
    struct Case
    {
        const char* name;
        juce::StringArray format, synth, settings;
        std::optional<double> knownLoudness, knownTruePeak; // where the signal's figure is known exactly
        bool compareOutputTruePeaks = true;
    };

    const Case cases[] = {
        // A 1 kHz sine at -23 dBFS on both channels measures -23.0 LUFS (EBU Tech 3341, case 1).
        { "sine-23.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "10", "sine", "1000", "vol", "-23dB" }, {}, -23.0, {} },
        // Made below: ten seconds each at -20, -30 and -20 dBFS, a loudness range of 10 LU.
        { "steps.aiff", {}, {}, {}, {}, {} },
        // Samples fall 15 degrees either side of the crests, 0.3 dB below the true peak of -6.02 dBTP. The
        // oversampler shifts the crests against the samples, and ffmpeg's true peak then reads the output's
        // tone 0.3 dB higher than libebur128 (and both higher than the known -6.02), so only the input's is compared.
        { "offset-crests.flac", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "5", "sine", "4000", "0", "4.1667", "vol", "0.5" },
          {}, {}, -6.02, false },
        // Driven pink noise: the output's true peak lies well above its sample peak.
        { "pink.wav", { "-r", "96000", "-c", "2", "-b", "24" }, { "synth", "8", "pinknoise", "vol", "0.3" }, { "--drive", "60" }, {}, {} },
        { "brown.wav", { "-r", "44100", "-c", "2", "-b", "16" }, { "synth", "8", "brownnoise", "vol", "0.5" }, { "--input-gain", "6" }, {}, {} },
    };

    constexpr double stepsRate = 44100.0;
    juce::AudioBuffer<float> steps (1, 30 * static_cast<int> (stepsRate));
    for (int i = 0; i < steps.getNumSamples(); ++i)
        steps.setSample (0, i, (i / static_cast<int> (stepsRate) / 10 == 1 ? 0.0316227766f : 0.1f)
                                   * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / stepsRate)));
    writeAudio (file ("steps.aiff"), steps, stepsRate, juce::AiffAudioFormat(), 16);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.synth.isEmpty())
            soxSynth (c.name, c.format, c.synth);
        const auto output = file ("out.wav");

        auto arguments = c.settings;
        arguments.addArray ({ c.name, "-o", "out.wav", "--float", "--overwrite", "--report", "report.json" });
        const auto outcome = runRenderer (arguments);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto report = readReport (file ("report.json"))["files"][0];
        const auto input = figuresOf (report["input_levels"]);
        const auto rendered = figuresOf (report["output_levels"]);

        expectClose (input, measureWithFfmpeg (file (c.name)), true);
        expectClose (rendered, measureWithFfmpeg (output), c.compareOutputTruePeaks);

        if (c.knownLoudness.has_value())
        {
            EXPECT_NEAR (input.integrated, *c.knownLoudness, 0.1);
        }

        if (c.knownTruePeak.has_value())
        {
            EXPECT_NEAR (input.truePeak, *c.knownTruePeak, 0.2);
            EXPECT_GT (input.truePeak - input.samplePeak, 0.2);
        }

        // The table printed for the file shows the same figures.
        EXPECT_NE (outcome.out.find (juce::String (input.integrated, 1).toStdString() + " LUFS"), std::string::npos) << outcome.out;
    }
}

//==============================================================================
TEST_F (RenderTest, SaysWhenIntegerOutputWouldClip)
{
    soxSynth ("tone.wav", { "-r", "48000", "-c", "2" }, { "synth", "2", "sine", "1000", "vol", "0.5" });
    // Seeded, so every render's dither and so its count of overs is the same.
    const juce::StringArray hot { "tone.wav", "--drive", "100", "--output-gain", "12", "--seed", "1" };

    // The float render shows what the integer one would have had to hold.
    auto floatArguments = hot;
    floatArguments.addArray ({ "--float", "-o", "float.wav", "--no-clip" });
    const auto floatOutcome = runRenderer (floatArguments);
    ASSERT_EQ (floatOutcome.exitCode, success) << floatOutcome.err;
    const auto unclipped = readAudio (file ("float.wav")).samples;

    juce::int64 overs = 0;
    for (int channel = 0; channel < unclipped.getNumChannels(); ++channel)
        for (int i = 0; i < unclipped.getNumSamples(); ++i)
            overs += std::abs (unclipped.getSample (channel, i)) > 1.0f ? 1 : 0;
    ASSERT_GT (overs, 1000);

    const auto peak = "+" + juce::String (juce::Decibels::gainToDecibels (unclipped.getMagnitude (0, unclipped.getNumSamples())), 1) + " dBFS";
    EXPECT_NE (floatOutcome.err.find (juce::String (overs).toStdString() + " samples lie beyond full scale (peak " + peak.toStdString()
                                      + "), kept as they are in the float file"),
               std::string::npos)
        << floatOutcome.err;

    struct Case
    {
        juce::StringArray options;
        int exitCode;
        const char* message;
    };

    const Case cases[] = {
        { { "-o", "hot.wav" }, success, "samples clipped at full scale; they would have peaked at " },
        { { "-o", "hot.flac", "--bits", "16" }, success, "write a .wav file with --bits 32f or lower --output-gain by " },
        { { "-o", "refused.wav", "--no-clip" }, renderFailed, "refused to write" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        auto arguments = hot;
        arguments.addArray (c.options);
        const auto before = snapshot();
        const auto outcome = runRenderer (arguments);
        const auto output = file (c.options[1]);

        EXPECT_EQ (outcome.exitCode, c.exitCode);
        EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_NE (outcome.err.find (c.message), std::string::npos) << outcome.err;
        EXPECT_NE (outcome.err.find (juce::String (overs).toStdString() + " samples clipped"), std::string::npos) << outcome.err;
        EXPECT_NE (outcome.err.find ("peaked at " + peak.toStdString()), std::string::npos) << outcome.err;

        if (c.exitCode == success)
            EXPECT_LE (readAudio (output).samples.getMagnitude (0, unclipped.getNumSamples()), 1.0f);
        else
            EXPECT_EQ (snapshot(), before); // no output, no temporary file
    }

    // A loudness target chooses the gain itself and refuses --output-gain: the hint gives its ceiling instead.
    const auto target = runRenderer ({ "tone.wav", "--drive", "100", "--loudness", "0", "--seed", "1", "-o", "target.wav" });
    EXPECT_EQ (target.exitCode, success);
    EXPECT_NE (target.err.find ("samples clipped at full scale"), std::string::npos) << target.err;
    EXPECT_NE (target.err.find ("write --bits 32f or give a --true-peak-max, e.g. -1"), std::string::npos) << target.err;
    EXPECT_EQ (target.err.find ("--output-gain"), std::string::npos) << target.err;

    // Within full scale there is nothing to say.
    const auto quiet = runRenderer ({ "tone.wav", "--drive", "100", "-o", "quiet.wav", "--no-clip" });
    EXPECT_EQ (quiet.exitCode, success);
    EXPECT_EQ (quiet.err, "");
}

//==============================================================================
TEST_F (RenderTest, MatchesTheOutputsLoudnessToTheInputs)
{
    soxSynth ("tone.wav", { "-r", "48000", "-c", "2" }, { "synth", "3", "sine", "1000", "vol", "0.5" });

    for (const auto* settings : { "--drive=80", "--input-gain=-30", "--input-gain=12" })
    {
        SCOPED_TRACE (settings);
        const auto outcome = runRenderer ({ "tone.wav", settings, "--match-loudness", "--float", "-f", "-o", "out.wav", "--report", "r.json" });
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto report = readReport (file ("r.json"))["files"][0];
        const auto gain = static_cast<double> (report["output_gain_db"]);
        EXPECT_TRUE (static_cast<bool> (report["gain_matched"]));
        EXPECT_NEAR (gain * 10.0, std::round (gain * 10.0), 1.0e-3); // on the parameter's 0.1 dB steps
        EXPECT_NE (outcome.out.find ("output gain " + ParameterText::fromGain (static_cast<float> (gain), 0).toStdString() + ", matching"),
                   std::string::npos)
            << outcome.out;

        // Half a step of gain is the most the grid can leave, and ffmpeg agrees.
        const auto inputLoudness = measureWithFfmpeg (file ("tone.wav")).integrated;
        EXPECT_NEAR (static_cast<double> (report["output_levels"]["integrated_lufs"]), inputLoudness, 0.05 + 0.05);
        EXPECT_NEAR (measureWithFfmpeg (file ("out.wav")).integrated, inputLoudness, 0.1);
    }

    // The oversampler takes most of a tone near Nyquist away; 30 dB of input cut on top needs more than the gain can give.
    soxSynth ("near-nyquist.wav", { "-r", "48000", "-c", "1" }, { "synth", "3", "sine", "23900", "vol", "0.5" });
    soxSynth ("silence.wav", { "-r", "48000", "-c", "1" }, { "trim", "0", "3" });

    const std::pair<juce::StringArray, const char*> refusals[] = {
        { { "near-nyquist.wav", "--input-gain", "-30" }, "needs an output gain of 3" },
        { { "silence.wav" }, "it is silent" },
    };

    for (const auto& [arguments, message] : refusals)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto before = snapshot();
        auto withOptions = arguments;
        withOptions.addArray ({ "--match-loudness", "-o", "refused.wav" });
        const auto outcome = runRenderer (withOptions);

        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_NE (outcome.err.find (message), std::string::npos) << outcome.err;
        EXPECT_EQ (snapshot(), before);
    }
}
} // namespace
