#include "Driving.h"
#include "Parameters.h"
#include "RenderFixture.h"
#include "batch/Album.h"
#include "commandline/Arguments.h"
#include "loudness/Targets.h"

namespace
{
using namespace RenderTesting;

/** Plucked chords twice a second that swell and fade: music's attacks and crest factor, where noise has neither. */
const juce::StringArray chords { "synth", "0.5", "pluck", "C3", "pluck", "G3", "repeat", "15", "tremolo", "0.2", "40", "vol", "0.7" };

bool onGainSteps (double gainDb)
{
    return std::abs (gainDb * 10.0 - std::round (gainDb * 10.0)) < 1.0e-3;
}

class RenderTargetTest : public RenderTest
{
protected:
    /** A plain render of the same file at the gain a target chose, which must write the same samples (the line saying what made each differs). */
    void expectSameAsPlainRender (juce::StringArray arguments, double gainDb, const juce::String& targetOutput) const
    {
        const auto plainOutput = "plain" + file (targetOutput).getFileExtension();
        arguments.addArray ({ "--output-gain", juce::String (gainDb, 1), "-o", plainOutput, "-f" });
        const auto plain = runRenderer (arguments);
        ASSERT_EQ (plain.exitCode, success) << plain.err;
        EXPECT_TRUE (test::sameSamples (readAudio (file (targetOutput)).samples, readAudio (file (plainOutput)).samples)) << "gain " << gainDb;
    }
};

//==============================================================================
TEST (Targets, ChooseTheStepNearestTheLoudnessAndTheHighestUnderTheCeiling)
{
    struct Case
    {
        double loudnessAtUnity, truePeakAtUnity, target;
        std::optional<double> ceiling;
        float gainDb;
        bool ceilingDecides;
        const char* error; // what the message says, when there is no gain
    };

    const Case cases[] = {
        { -20.0, -10.0, -14.0, {}, 6.0f, false, nullptr },
        { -20.04, -10.0, -14.0, -1.0, 6.0f, false, nullptr },   // rounded to the nearest step
        { -20.06, -10.0, -14.0, -1.0, 6.1f, false, nullptr },
        { -20.0, -3.0, -14.0, -1.0, 2.0f, true, nullptr },     // a peak that lands on a step may reach the ceiling
        { -20.0, -2.95, -14.0, -1.0, 1.9f, true, nullptr },    // otherwise the step below it
        { -20.0, -7.0, -14.0, -1.0, 6.0f, false, nullptr },    // exactly at the ceiling is within it
        { -50.0, -40.0, -14.0, {}, 36.0f, false, "needs an output gain of 36.0 dB, beyond -30.0 dB to 30.0 dB" },
        { -20.0, 40.0, -14.0, -1.0, -41.0f, true, "needs an output gain of -41.0 dB to stay under the true-peak ceiling" },
        { -HUGE_VAL, -HUGE_VAL, -14.0, -1.0, 0.0f, false, "it is silent" },
        { -20.0, -10.0, -HUGE_VAL, {}, 0.0f, false, "it is silent" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.loudnessAtUnity) + " LUFS, " + juce::String (c.truePeakAtUnity) + " dBTP");
        Levels atUnity;
        atUnity.integratedLufs = c.loudnessAtUnity;
        atUnity.truePeakDb = c.truePeakAtUnity;
        GainChoice choice;
        const auto result = chooseGain (atUnity, { c.target, c.ceiling }, "cannot bring 'x' to it", choice);

        if (c.error != nullptr)
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().startsWith ("cannot bring 'x' to it: ")) << result.getErrorMessage();
            EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
            continue;
        }

        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_NEAR (choice.gainDb, c.gainDb, 1.0e-4f);
        EXPECT_EQ (choice.ceilingDecided, c.ceilingDecides);
    }
}

/** Whether two files hold the same samples, bit for bit, at the same rate, in as many channels and frames. */
void expectSameSamples (const juce::File& ours, const juce::File& reference)
{
    const auto a = readAudio (ours), b = readAudio (reference);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    EXPECT_GT (a.samples.getNumSamples(), 0);
    EXPECT_TRUE (test::sameSamples (a.samples, b.samples));
}

// The renderer multiplies by the output gain itself, after the converter, with the
// factor the processor's own last multiplication uses: the processor at each gain writes,
// bit for bit, what it writes at 0 dB times outputGainFactor. Gains come as the chooser
// makes them (steps times 0.1), as --output-gain reads them, between the steps, where
// the knob rounds them, and about the hundredth of a decibel within which the processor
// leaves its output alone.
TEST (Targets, TheOutputGainFactorIsTheOneTheProcessorMultipliesBy)
{
    const auto& range = ParameterRanges::gain;
    std::vector<float> gains;
    const auto steps = juce::roundToInt ((range.end - range.start) / range.step) / 2;
    for (auto step = -steps; step <= steps; ++step)
    {
        const auto gain = static_cast<float> (step) * range.step;
        for (const auto offStep : { 0.0f, 0.04f, 0.05f, -0.05f })
            gains.push_back (juce::jlimit (range.start, range.end, gain + offStep));
        gains.push_back (ParameterText::toGain (juce::String (step / 10.0, 1)));
    }
    for (const auto nearZero : { 0.0f, 0.0099f, 0.01f, std::nextafter (0.01f, 1.0f), 0.011f, 0.049f, 0.05f, 0.051f, 0.0999f })
        gains.insert (gains.end(), { nearZero, -nearZero });

    constexpr int blockSize = 64;
    KorvanellAudioProcessor atGain, atUnity;
    for (auto* processor : { &atGain, &atUnity })
    {
        Driving::setParameter (*processor, ParameterIDs::drive, 30.0f);
        ASSERT_TRUE (Driving::prepare (*processor, 2, 48000.0, blockSize));
        processor->seedDither (7);
    }

    // Both run in step over the same noise, so all but the output gain is the same in each.
    juce::Random random (11);
    juce::AudioBuffer<float> input (2, blockSize);
    const auto runBoth = [&] (juce::AudioBuffer<float>& gained, juce::AudioBuffer<float>& unity)
    {
        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < blockSize; ++i)
                input.setSample (channel, i, random.nextFloat() - 0.5f);
        gained.makeCopyOf (input);
        unity.makeCopyOf (input);
        Driving::processInBlocks (atGain, gained, blockSize);
        Driving::processInBlocks (atUnity, unity, blockSize);
    };
    juce::AudioBuffer<float> gained, unity;
    runBoth (gained, unity); // past the oversampler's latency, where the output is all but silent

    for (const auto gainDb : gains)
    {
        Driving::setParameter (atGain, ParameterIDs::outputGain, gainDb);
        runBoth (gained, unity);
        const auto factor = KorvanellRender::outputGainFactor (gainDb);
        auto differing = 0;
        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < blockSize; ++i)
                differing += gained.getSample (channel, i) != unity.getSample (channel, i) * factor ? 1 : 0;
        ASSERT_EQ (differing, 0) << gainDb << " dB: factor " << factor;
        ASSERT_GT (Driving::rms (unity.getReadPointer (0), blockSize), 0.01) << gainDb << " dB";
    }
}

//==============================================================================
// Whatever chooses the output gain, it is applied at one point of the chain, after the
// converter: the file a chooser writes is, sample for sample, the one --output-gain at
// the gain it reports writes with the same seed, at the input's rate and at every other.
// A gain before the converter on one path and after it on the other parts them by one
// step of 24 bits in a few samples of a hundred.
TEST_F (RenderTargetTest, EveryChooserOfTheGainWritesWhatTheKnobWritesAtItsGain)
{
    soxSynth ("chords.wav", { "-r", "44100", "-c", "2", "-b", "24" }, { "synth", "0.5", "pluck", "C3", "pluck", "G3", "repeat", "3", "vol", "0.7" });
    soxSynth ("noise.wav", { "-r", "44100", "-c", "2", "-b", "24" }, { "synth", "2", "pinknoise", "vol", "0.1" });
    ASSERT_TRUE (file ("album").createDirectory());
    const juce::StringArray common { "--drive", "30", "--seed", "4" };

    struct Chooser
    {
        const char* name;
        juce::StringArray arguments; // after the inputs, the common options and the rate
        juce::StringArray inputs { "chords.wav" };
        juce::StringArray outputs { "out.wav" }; // each input's, in turn
        const char* decidedBy = "loudness";
    };
    const Chooser choosers[] = {
        { "--loudness", { "--loudness", "-16", "-o", "out.wav" } },
        { "a true-peak ceiling", { "--loudness", "-6", "--true-peak-max", "-1", "-o", "out.wav" }, { "chords.wav" }, { "out.wav" }, "true_peak" },
        { "--match-loudness", { "--match-loudness", "-o", "out.wav" } },
        { "--album", { "--album", "--loudness", "-18", "-o", "album" }, { "chords.wav", "noise.wav" }, { "album/chords-korvanell.wav", "album/noise-korvanell.wav" } },
        { "a --deliver with --loudness", { "--deliver", "out.wav", "--loudness", "-16" } },
    };
    const juce::StringArray rates[] = { {}, { "--rate", "48000" }, { "--rate", "88200" }, { "--rate", "96000" } };

    for (const auto& chooser : choosers)
        for (const auto& rate : rates)
        {
            SCOPED_TRACE (juce::String (chooser.name) + " " + rate.joinIntoString (" "));
            auto arguments = chooser.inputs;
            arguments.addArray (common);
            arguments.addArray (rate);
            arguments.addArray ({ "-f", "--report", "r.json" });
            arguments.addArray (chooser.arguments);
            const auto chosen = runRenderer (arguments);
            ASSERT_EQ (chosen.exitCode, success) << chosen.err;

            const auto report = readReport (file ("r.json"));
            const auto album = report.hasProperty ("album");
            EXPECT_EQ ((album ? report["album"] : report["files"][0]["target"])["decided_by"].toString(), juce::String (chooser.decidedBy));
            for (int i = 0; i < chooser.inputs.size(); ++i)
            {
                SCOPED_TRACE (chooser.inputs[i]);
                const auto& row = report["files"][i];
                const auto gain = static_cast<double> (row["output_gain_db"]);
                ASSERT_TRUE (onGainSteps (gain)) << gain;

                juce::StringArray knob { chooser.inputs[i] };
                knob.addArray (common);
                knob.addArray (rate);
                knob.addArray ({ "--output-gain", juce::String (gain, 1), "-o", "knob.wav", "-f" });
                const auto plain = runRenderer (knob);
                ASSERT_EQ (plain.exitCode, success) << plain.err;
                expectSameSamples (file (chooser.outputs[i]), file ("knob.wav"));
            }
        }
}

TEST_F (RenderTargetTest, MeetsLoudnessTargetsUnderATruePeakCeiling)
{
    struct Case
    {
        const char* name;
        juce::StringArray format, synth, settings;
        double loudness;
        std::optional<double> ceiling;
        juce::StringArray output; // its name, then its options
        bool ceilingDecides;
    };

    const Case cases[] = {
        { "pink.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "8", "pinknoise", "vol", "0.3" }, { "--drive", "60" }, -14.0, -1.0, { "out.wav" }, false },
        { "brown.aiff", { "-r", "44100", "-c", "1", "-b", "16" }, { "synth", "8", "brownnoise", "vol", "0.2" }, {}, -23.0, {}, { "out.flac", "--bits", "16" }, false },
        { "chords.flac", { "-r", "44100", "-c", "2", "-b", "16" }, chords, { "--drive", "30" }, -16.0, -1.0, { "out.wav", "--float" }, false },
        // The chords' peaks stand far above their loudness: the ceiling holds them well short of -9 LUFS.
        { "chords.flac", {}, {}, { "--drive", "30" }, -8.0, -1.0, { "out.flac", "--bits", "16" }, true },
        { "pink.wav", {}, {}, { "--input-gain", "6", "--drive", "80" }, -6.0, -2.0, { "out.wav" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " to " + juce::String (c.loudness));
        if (! c.synth.isEmpty())
            soxSynth (c.name, c.format, c.synth);

        auto common = c.settings;
        common.addArray ({ c.name, "--seed", "4" });
        for (int i = 1; i < c.output.size(); ++i)
            common.add (c.output[i]);

        auto arguments = common;
        arguments.addArray ({ "--loudness", juce::String (c.loudness), "-o", c.output[0], "-f", "--report", "r.json" });
        if (c.ceiling.has_value())
            arguments.addArray ({ "--true-peak-max", juce::String (*c.ceiling) });
        const auto outcome = runRenderer (arguments);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto report = readReport (file ("r.json"))["files"][0];
        const auto gain = static_cast<double> (report["output_gain_db"]);
        const auto ours = figuresOf (report["output_levels"]);
        const auto reference = measureWithFfmpeg (file (c.output[0]));
        EXPECT_TRUE (onGainSteps (gain)) << gain;
        // The figures a target is about; on eight seconds of swelling chords the two meters' loudness ranges part.
        EXPECT_NEAR (ours.integrated, reference.integrated, 0.1);
        EXPECT_NEAR (ours.truePeak, reference.truePeak, 0.2);
        EXPECT_NEAR (ours.samplePeak, reference.samplePeak, 0.2);
        EXPECT_EQ (report["target"]["decided_by"].toString(), c.ceilingDecides ? "true_peak" : "loudness");

        if (c.ceilingDecides)
        {
            // The highest step under the ceiling: one more would cross it.
            EXPECT_LE (ours.truePeak, *c.ceiling);
            EXPECT_GT (ours.truePeak + 0.1 + 1.0e-3, *c.ceiling);
            EXPECT_GT (static_cast<double> (report["target"]["missed_by_lu"]), 0.5);
            EXPECT_NEAR (static_cast<double> (report["target"]["missed_by_lu"]), c.loudness - reference.integrated, 0.1);
            EXPECT_NE (outcome.out.find ("the true-peak ceiling of " + juce::String (*c.ceiling, 1).toStdString() + " dBTP decided the gain"),
                       std::string::npos)
                << outcome.out;
        }
        else
        {
            // Half a 0.1 dB step is the most the knob's grid can leave, and ffmpeg agrees.
            EXPECT_NEAR (ours.integrated, c.loudness, 0.05 + 1.0e-3);
            EXPECT_NEAR (reference.integrated, c.loudness, 0.1);
            if (c.ceiling.has_value())
            {
                EXPECT_LE (ours.truePeak, *c.ceiling);
            }
        }

        expectSameAsPlainRender (common, gain, c.output[0]);
    }
}

TEST_F (RenderTargetTest, MeasuresAMonoFileAsFromTwoLoudspeakersWhenAsked)
{
    soxSynth ("brown.wav", { "-r", "48000", "-c", "1" }, { "synth", "8", "brownnoise", "vol", "0.2" });

    std::map<bool, double> gains;
    for (const auto dualMono : { false, true })
    {
        SCOPED_TRACE (dualMono ? "dual mono" : "mono");
        juce::StringArray arguments { "brown.wav", "--loudness", "-16", "--seed", "2", "-o", "out.wav", "-f", "--report", "r.json" };
        if (dualMono)
            arguments.add ("--dual-mono");
        const auto outcome = runRenderer (arguments);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto report = readReport (file ("r.json"))["files"][0];
        EXPECT_NEAR (figuresOf (report["output_levels"]).integrated, -16.0, 0.05 + 1.0e-3);
        EXPECT_NEAR (measureWithFfmpeg (file ("out.wav"), dualMono).integrated, -16.0, 0.1);
        gains[dualMono] = report["output_gain_db"];
    }
    // From two loudspeakers the file sounds 3 dB louder, so it is given 3 dB less.
    EXPECT_NEAR (gains[false] - gains[true], 3.0, 0.1 + 1.0e-3);
}

TEST_F (RenderTargetTest, ReportsTheFiguresOfTheWrittenSamples)
{
    // Sixteen bits round the samples far more than the dither moves them: figures of the
    // float output before conversion would differ from the file's in the fourth decimal.
    soxSynth ("pink.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "4", "pinknoise", "vol", "0.05" });
    const auto outcome = runRenderer ({ "pink.wav", "--loudness", "-40", "--bits", "16", "-o", "out.wav", "--report", "r.json" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;

    const auto written = readAudio (file ("out.wav"));
    LevelMeter meter;
    ASSERT_TRUE (meter.prepare (written.samples.getNumChannels(), written.sampleRate));
    meter.add (written.samples, 0, written.samples.getNumSamples());
    const auto levels = meter.getLevels();

    const auto reported = figuresOf (readReport (file ("r.json"))["files"][0]["output_levels"]);
    EXPECT_DOUBLE_EQ (reported.integrated, levels.integratedLufs);
    EXPECT_DOUBLE_EQ (reported.truePeak, levels.truePeakDb);
    EXPECT_DOUBLE_EQ (reported.samplePeak, levels.samplePeakDb);
}

TEST_F (RenderTargetTest, RefusesTargetsItCannotMeetAndWritesNothing)
{
    soxSynth ("chords.flac", { "-r", "44100", "-c", "2", "-b", "16" }, chords);
    soxSynth ("silence.wav", { "-r", "48000", "-c", "1" }, { "trim", "0", "3" });
    soxSynth ("quiet.wav", { "-r", "48000", "-c", "1" }, { "synth", "3", "sine", "1000", "vol", "-60dB" });

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };

    const Case cases[] = {
        { { "chords.flac", "--loudness", "-8", "--true-peak-max", "-1", "--strict" }, renderFailed,
          "(--strict): the true-peak ceiling of -1.0 dBTP holds it to " },
        // What a file holds keeps it from its target: that file fails, as a render does.
        { { "silence.wav", "--loudness", "-14" }, renderFailed, "it is silent" },
        { { "quiet.wav", "--loudness", "-14" }, renderFailed, "cannot bring '" },
        { { "quiet.wav", "--loudness", "-14" }, renderFailed, "needs an output gain of " },
        // Driven hard, the chords peak above full scale: thirty decibels down is not enough for a -30 dBTP ceiling.
        { { "chords.flac", "--input-gain", "20", "--drive", "100", "--loudness", "-14", "--true-peak-max", "-30" }, renderFailed,
          "to stay under the true-peak ceiling, beyond -30.0 dB to 30.0 dB" },
        { { "chords.flac", "--loudness", "-14", "--output-gain", "1" }, badArguments, "--loudness chooses the output gain itself" },
        { { "chords.flac", "--true-peak-max", "-1" }, badArguments, "--true-peak-max bounds the gain" },
        { { "chords.flac", "--loudness", "-14", "--strict" }, badArguments, "--strict fails a render" },
        { { "chords.flac", "--loudness", "5" }, badArguments, "bad --loudness value '5'" },
        { { "chords.flac", "--loudness", "-14 LUFS" }, badArguments, "bad --loudness value '-14 LUFS'" },
        { { "chords.flac", "--loudness", "-14", "--true-peak-max", "1" }, badArguments, "bad --true-peak-max value '1'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto before = snapshot();
        auto arguments = c.arguments;
        arguments.addArray ({ "-o", "refused.wav" });
        const auto outcome = runRenderer (arguments);

        EXPECT_EQ (outcome.exitCode, c.exitCode);
        EXPECT_NE (outcome.err.find (c.message), std::string::npos) << outcome.err;
        EXPECT_EQ (snapshot(), before);
    }

    // In a batch, a file that cannot meet the target fails alone.
    ASSERT_TRUE (file ("out").createDirectory());
    const auto batch = runRenderer ({ "silence.wav", "chords.flac", "--loudness", "-20", "-o", "out" });
    EXPECT_EQ (batch.exitCode, renderFailed);
    EXPECT_NE (batch.err.find ("it is silent"), std::string::npos) << batch.err;
    EXPECT_TRUE (file ("out/chords-korvanell.flac").existsAsFile());
    EXPECT_FALSE (file ("out/silence-korvanell.wav").exists());
}

//==============================================================================
TEST_F (RenderTargetTest, GivesAnAlbumOneGainForItsLoudnessAsAWhole)
{
    soxSynth ("1 quiet.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "6", "pinknoise", "vol", "0.05" });
    soxSynth ("2 loud.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "6", "brownnoise", "vol", "0.6" });
    soxSynth ("3 chords.wav", { "-r", "48000", "-c", "2", "-b", "24" }, chords);
    const juce::StringArray tracks { "1 quiet.wav", "2 loud.wav", "3 chords.wav" };
    ASSERT_TRUE (file ("album").createDirectory());

    for (const auto loudness : { -20.0, -10.0 })
    {
        SCOPED_TRACE (loudness);
        auto arguments = tracks;
        arguments.addArray ({ "--album", "--loudness", juce::String (loudness), "--true-peak-max", "-1", "--drive", "20", "--seed", "9",
                              "-o", "album", "-f", "--report", "album.json", "-j", "2" });
        const auto outcome = runRenderer (arguments);
        ASSERT_EQ (outcome.exitCode, success) << outcome.err;

        const auto report = readReport (file ("album.json"));
        const auto album = report["album"];
        const auto gain = static_cast<double> (album["output_gain_db"]);
        const auto ceilingDecides = loudness > -15.0;
        EXPECT_EQ (album["decided_by"].toString(), ceilingDecides ? "true_peak" : "loudness");
        EXPECT_TRUE (onGainSteps (gain));

        // One gain for every track, none of them over the ceiling, the loudest at its last step below.
        auto highestPeak = -HUGE_VAL;
        juce::StringArray concatenation { "sox" };
        for (const auto& track : *report["files"].getArray())
        {
            EXPECT_EQ (static_cast<double> (track["output_gain_db"]), gain);
            const auto peak = static_cast<double> (track["output_levels"]["true_peak_dbtp"]);
            EXPECT_LE (peak, -1.0);
            highestPeak = juce::jmax (highestPeak, peak);
            concatenation.add (track["output"].toString());
        }
        EXPECT_EQ (static_cast<double> (album["output_true_peak_dbtp"]), highestPeak);
        if (ceilingDecides)
        {
            EXPECT_GT (highestPeak + 0.1 + 1.0e-3, -1.0);
        }

        // The album as one programme, measured by ffmpeg over the tracks played one after another: its one
        // decimal costs 0.05, and the blocks that straddle the joins, which only the concatenation has, a little more.
        concatenation.add (file ("whole.wav").getFullPathName());
        ASSERT_EQ (runTool (concatenation).exitCode, 0);
        const auto whole = measureWithFfmpeg (file ("whole.wav")).integrated;
        EXPECT_NEAR (static_cast<double> (album["output_integrated_lufs"]), whole, 0.15);
        if (! ceilingDecides)
        {
            EXPECT_NEAR (whole, loudness, 0.15);
        }
        EXPECT_NE (outcome.out.find ("album of 3 files, output gain " + juce::String (gain, 1).toStdString() + " dB"), std::string::npos)
            << outcome.out;

        // Each track at the album's gain is the plain render at that gain.
        expectSameAsPlainRender ({ "2 loud.wav", "--drive", "20", "--seed", "9" }, gain, "album/2 loud-korvanell.wav");
    }

    // --strict judges the album, not its tracks: a ceiling that holds the album short of its
    // target refuses it whole, with the album's figure, and reports no album as delivered.
    const auto before = snapshot();
    auto strict = tracks;
    strict.addArray ({ "--album", "--loudness", "-5", "--true-peak-max", "-3", "--strict", "-o", "album", "-f", "--report", "strict.json" });
    const auto refused = runRenderer (strict);
    EXPECT_EQ (refused.exitCode, renderFailed);
    EXPECT_NE (refused.err.find ("refused to write the album (--strict): the true-peak ceiling of -3.0 dBTP holds it to "), std::string::npos)
        << refused.err;
    EXPECT_EQ (refused.err.find ("refused to write '"), std::string::npos) << refused.err;
    EXPECT_EQ (refused.out.find ("album of"), std::string::npos) << refused.out;
    const auto strictReport = readReport (file ("strict.json"));
    EXPECT_EQ (strictReport["files"].size(), 3);
    EXPECT_TRUE (strictReport["album"].isVoid());
    file ("strict.json").deleteFile();
    EXPECT_EQ (snapshot(), before);

    // Resumed with a louder track added, the album's gain moves: the tracks in place, at
    // the old gain, are not kept as if they were, but named; with --overwrite, the whole
    // album is rendered again at the new gain, and resumed once more, it is kept whole,
    // its report measured on the files in place.
    soxSynth ("4 louder.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "6", "whitenoise", "vol", "0.9" });
    const juce::StringArray resumed { "1 quiet.wav", "2 loud.wav", "3 chords.wav", "4 louder.wav", "--album", "--loudness", "-20",
                                      "--true-peak-max", "-1", "--drive", "20", "--seed", "9", "-o", "album", "--skip-existing", "--report", "resumed.json" };
    const auto inPlace = snapshot();
    const auto named = runRenderer (resumed);
    EXPECT_EQ (named.exitCode, renderFailed);
    EXPECT_NE (named.err.find ("album/1 quiet-korvanell.wav' is in place, but was not rendered from this input at these settings; use --overwrite"),
               std::string::npos)
        << named.err;
    file ("resumed.json").deleteFile();
    EXPECT_EQ (snapshot(), inPlace);

    auto overwriting = resumed;
    overwriting.add ("--overwrite");
    ASSERT_EQ (runRenderer (overwriting).exitCode, success);
    const auto kept = runRenderer (resumed);
    ASSERT_EQ (kept.exitCode, success) << kept.err;
    EXPECT_NE (kept.out.find ("rendered 0 of 4 files, 4 skipped"), std::string::npos) << kept.out;
    juce::StringArray all { "sox" };
    for (const auto* track : { "1 quiet", "2 loud", "3 chords", "4 louder" })
        all.add (file (juce::String ("album/") + track + "-korvanell.wav").getFullPathName());
    all.add (file ("whole.wav").getFullPathName());
    ASSERT_EQ (runTool (all).exitCode, 0);
    EXPECT_NEAR (static_cast<double> (readReport (file ("resumed.json"))["album"]["output_integrated_lufs"]), measureWithFfmpeg (file ("whole.wav")).integrated, 0.15);
    file ("resumed.json").deleteFile();
    file ("whole.wav").deleteFile();
    file ("4 louder.wav").deleteFile();
    const auto before2 = snapshot();

    // A file that cannot be rendered leaves the album unwritten: its gain needed every file.
    const auto broken = runRenderer ({ "1 quiet.wav", "missing.wav", "--album", "--loudness", "-16", "-o", "album", "-f" });
    EXPECT_EQ (broken.exitCode, renderFailed);
    EXPECT_NE (broken.err.find ("the album's gain needs every file"), std::string::npos) << broken.err;
    EXPECT_EQ (snapshot(), before2);
}

TEST_F (RenderTargetTest, AnAlbumThatFailsPartWayOverAnEarlierOneLeavesTheEarlierOneWhole)
{
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        soxSynth (name, { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "pinknoise", "vol", name[0] == 'b' ? "0.4" : "0.2" });
    ASSERT_TRUE (file ("album").createDirectory());
    ASSERT_EQ (runRenderer ({ "a.wav", "b.wav", "c.wav", "--album", "--loudness", "-20", "--seed", "1", "-o", "album" }).exitCode, success);
    const auto earlier = snapshot();

    // Louder, over the earlier album; the second track's finished file vanishes once every
    // file is written, so the first is in place over its earlier self when the second fails.
    const auto louder = parseArguments ({ "a.wav", "b.wav", "c.wav", "--album", "--loudness", "-16", "--seed", "1", "-o", "album", "--overwrite" }, directory);
    ASSERT_TRUE (louder.error.isEmpty()) << louder.error;
    const auto loseTheSecond = [this] (int, double fraction)
    {
        if (fraction >= 1.0)
            for (const auto& entry : juce::RangedDirectoryIterator (file ("album"), false, ".b-korvanell*", juce::File::findFiles))
                entry.getFile().deleteFile();
    };

    std::optional<AlbumResult> album;
    const auto failed = renderAlbum (louder.jobs, louder.settings, 2, {}, loseTheSecond, nullptr, album);
    ASSERT_EQ (failed.size(), 3u);
    for (const auto& [job, outcome] : failed)
    {
        EXPECT_EQ (outcome.exitCode, renderFailed) << job.output.getFileName();
    }
    EXPECT_NE (failed[1].outcome.error.indexOf ("the album is put in place whole, and cannot write '" + failed[1].job.output.getFullPathName() + "'"), -1)
        << failed[1].outcome.error;
    EXPECT_FALSE (album.has_value());
    // The earlier album, byte for byte, and nothing hidden left beside it.
    EXPECT_EQ (snapshot(), earlier);

    // Without the fault the louder album replaces every track, and nothing is left aside.
    const auto replaced = renderAlbum (louder.jobs, louder.settings, 2, {}, {}, nullptr, album);
    for (const auto& [job, outcome] : replaced)
    {
        EXPECT_EQ (outcome.exitCode, success) << outcome.error;
    }
    EXPECT_TRUE (album.has_value());
    const auto now = snapshot();
    ASSERT_EQ (now.size(), earlier.size());
    for (const auto& [name, contents] : earlier)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (now.count (name), 1u);
        EXPECT_EQ (now.at (name) == contents, ! name.startsWith ("album/"));
    }
}
} // namespace
