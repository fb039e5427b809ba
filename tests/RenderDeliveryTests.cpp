#include "RenderFixture.h"
#include "chain/Render.h"
#include "commandline/Arguments.h"

namespace
{
using namespace RenderTesting;

/** One delivery of a master: its file and the options that make it. */
struct Delivery
{
    const char* output;
    juce::StringArray options;
};

/** Whether the program's output says this. */
bool says (const std::string& text, const juce::String& what)
{
    return juce::String (text).contains (what);
}

/** The run's own options, then a --deliver PATH and its options for each delivery. */
juce::StringArray deliveringAll (juce::StringArray arguments, const std::vector<Delivery>& deliveries)
{
    for (const auto& delivery : deliveries)
    {
        arguments.addArray ({ "--deliver", delivery.output });
        arguments.addArray (delivery.options);
    }
    return arguments;
}

// A CD, a streaming and a hi-res master and their like, with and without targets and at
// other rates: what a delivery shares with the others must not change a bit of it.
const std::vector<Delivery> masters {
    { "cd.wav", { "--rate", "44100", "--bits", "16", "--dither", "shaped", "--loudness", "-12", "--true-peak-max", "-0.3" } },
    { "stream.flac", { "--loudness", "-14", "--true-peak-max", "-1" } },
    { "cd24.flac", { "--rate", "44100", "--bits", "24", "--loudness", "-12", "--true-peak-max", "-1" } },
    { "hires.wav", { "--rate", "96000", "--float", "--output-gain", "-1.5" } },
    { "plain.aiff", { "--bits", "16", "--output-gain", "-2" } },
    { "matched.wav", { "--rate", "44100", "--match-loudness", "--no-clip" } },
};

//==============================================================================
// Each delivery of one pass is the file -o writes at its options, byte for byte: the same
// samples, tags and line saying what made it. sox's noise is fixed (-R), and so is the
// dithers' (--seed).
TEST_F (RenderTest, EveryDeliveryIsTheFileItsOwnRenderWrites)
{
    soxSynth ("master.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "3", "pluck", "C3", "pluck", "E3", "repeat", "2", "vol", "0.8" });
    const juce::StringArray run { "master.wav", "--drive", "40%", "--seed", "3" };

    auto withReport = run;
    withReport.addArray ({ "--report", "report.json" });
    const auto outcome = runRenderer (deliveringAll (withReport, masters));
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;
    EXPECT_TRUE (says (outcome.out, "rendered 6 of 6 files")) << outcome.out;

    const auto report = readReport (file ("report.json"))["files"];
    ASSERT_EQ (report.size(), static_cast<int> (masters.size()));
    for (size_t i = 0; i < masters.size(); ++i)
    {
        const auto& delivery = masters[i];
        SCOPED_TRACE (delivery.output);
        EXPECT_EQ (report[static_cast<int> (i)]["output"].toString(), file (delivery.output).getFullPathName());
        const auto& row = report[static_cast<int> (i)];
        EXPECT_EQ (row["status"].toString(), "written");
        const auto written = readAudio (file (delivery.output));
        EXPECT_EQ (static_cast<double> (row["rate_hz"]), written.sampleRate);
        EXPECT_EQ (row["bits"].toString(), written.usesFloat ? juce::String ("32f") : juce::String (written.bitsPerSample));
        EXPECT_EQ (row["format"].toString(), file (delivery.output).getFileExtension().substring (1));

        auto alone = run;
        alone.addArray (delivery.options);
        alone.addArray ({ "-o", juce::String ("alone-") + delivery.output });
        ASSERT_EQ (runRenderer (alone).exitCode, success);
        EXPECT_EQ (contentsOf (file (delivery.output)), contentsOf (file (juce::String ("alone-") + delivery.output)));
    }
}

TEST_F (RenderTest, ManifestRowsOfOneInputShareAPassWhereTheKnobsAgree)
{
    // Rows of one input at one drive and seed share a pass; another drive or seed needs its own.
    soxSynth ("master.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "sine", "200", "sine", "3000", "vol", "0.7" });
    ASSERT_TRUE (file ("rows.csv").replaceWithText ("input,output,drive,seed,rate,bits,loudness,true-peak-max\n"
                                                    "master.wav,cd.wav,40,1,44100,16,-14,-1\n"
                                                    "master.wav,hires.flac,40,1,96000,24,,\n"
                                                    "master.wav,hot.wav,70,1,,24,,\n"
                                                    "master.wav,again.wav,40,2,44100,16,-14,-1\n"));
    const auto outcome = runRenderer ({ "--manifest", "rows.csv", "-j", "2" });
    ASSERT_EQ (outcome.exitCode, success) << outcome.err;

    const std::vector<Delivery> rows {
        { "cd.wav", { "--drive", "40", "--seed", "1", "--rate", "44100", "--bits", "16", "--loudness", "-14", "--true-peak-max", "-1" } },
        { "hires.flac", { "--drive", "40", "--seed", "1", "--rate", "96000", "--bits", "24" } },
        { "hot.wav", { "--drive", "70", "--seed", "1", "--bits", "24" } },
        { "again.wav", { "--drive", "40", "--seed", "2", "--rate", "44100", "--bits", "16", "--loudness", "-14", "--true-peak-max", "-1" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.output);
        auto alone = row.options;
        alone.insert (0, "master.wav");
        alone.addArray ({ "-o", juce::String ("alone-") + row.output });
        ASSERT_EQ (runRenderer (alone).exitCode, success);
        EXPECT_EQ (contentsOf (file (row.output)), contentsOf (file (juce::String ("alone-") + row.output)));
    }
}

TEST_F (RenderTest, EachDeliveryFailsResumesAndIsSkippedOnItsOwn)
{
    soxSynth ("master.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "pluck", "A2", "vol", "0.9" });
    const std::vector<Delivery> deliveries {
        { "cd.wav", { "--rate", "44100", "--bits", "16" } },
        // A ceiling far below the loudness asked for: refused, writing nothing.
        { "refused.wav", { "--loudness", "-6", "--true-peak-max", "-20", "--strict" } },
        { "stream.flac", { "--loudness", "-16", "--true-peak-max", "-1" } },
    };
    const auto arguments = deliveringAll ({ "master.wav", "--seed", "4", "--skip-existing" }, deliveries);

    auto outcome = runRenderer (arguments);
    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_TRUE (says (outcome.err, "refused to write '" + file ("refused.wav").getFullPathName() + "' (--strict)")) << outcome.err;
    EXPECT_TRUE (says (outcome.out, "rendered 2 of 3 files, 1 failed")) << outcome.out;
    EXPECT_FALSE (file ("refused.wav").exists());
    const auto cd = contentsOf (file ("cd.wav")), stream = contentsOf (file ("stream.flac"));

    // As after an interruption: one output gone, the others kept as they are.
    ASSERT_TRUE (file ("cd.wav").deleteFile());
    outcome = runRenderer (arguments);
    EXPECT_TRUE (says (outcome.out, "skipped '" + file ("stream.flac").getFullPathName() + "'")) << outcome.out;
    EXPECT_TRUE (says (outcome.out, "rendered 1 of 3 files, 1 skipped, 1 failed")) << outcome.out;
    EXPECT_EQ (contentsOf (file ("cd.wav")), cd);
    EXPECT_EQ (contentsOf (file ("stream.flac")), stream);

    // An output in place that another setting made is refused alone, and rendered again with --overwrite.
    ASSERT_TRUE (file ("stream.flac").deleteFile());
    ASSERT_EQ (runRenderer ({ "master.wav", "--seed", "4", "--loudness", "-20", "-o", "stream.flac" }).exitCode, success);
    outcome = runRenderer (arguments);
    EXPECT_TRUE (says (outcome.err, "'" + file ("stream.flac").getFullPathName() + "' is in place, but was not rendered from this input at these settings"))
        << outcome.err;
    EXPECT_TRUE (says (outcome.out, "rendered 0 of 3 files, 1 skipped, 2 failed")) << outcome.out;

    auto overwriting = arguments;
    overwriting.insert (1, "--overwrite");
    EXPECT_EQ (runRenderer (overwriting).exitCode, renderFailed); // the refused one still is
    EXPECT_EQ (contentsOf (file ("stream.flac")), stream);
    EXPECT_EQ (contentsOf (file ("cd.wav")), cd);
}

TEST_F (RenderTest, AStopBetweenDeliveriesKeepsThoseDoneAndResumesTheRest)
{
    soxSynth ("master.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "pluck", "D3", "vol", "0.8" });
    const std::vector<Delivery> deliveries {
        { "first.wav", { "--rate", "44100", "--loudness", "-16" } },
        { "second.flac", { "--bits", "16" } },
        { "third.wav", { "--rate", "96000", "--loudness", "-18", "--true-peak-max", "-2" } },
    };
    const auto arguments = deliveringAll ({ "master.wav", "--seed", "6", "--skip-existing" }, deliveries);
    const auto commandLine = parseArguments (argumentsOf (arguments), directory);
    ASSERT_EQ (commandLine.error, "");
    std::vector<RenderSettings> settings;
    for (const auto& job : commandLine.jobs)
        settings.push_back (*job.settings);

    // The pass is the first of four equal parts, each delivery one more: a stop in the third.
    std::atomic<bool> stop { false };
    const auto stopped = renderTogether (
        commandLine.jobs, settings, [&stop] (double fraction)
        {
            if (fraction > 0.6)
                stop = true;
        },
        &stop);
    ASSERT_EQ (stopped.size(), 3u);
    EXPECT_EQ (stopped[0].exitCode, success) << stopped[0].error;
    for (size_t i : { 1u, 2u })
    {
        EXPECT_EQ (stopped[i].exitCode, renderFailed);
        EXPECT_EQ (stopped[i].error, "interrupted; '" + commandLine.jobs[i].output.getFullPathName() + "' was not written");
    }
    const auto keptFirst = contentsOf (file ("first.wav"));
    EXPECT_EQ (snapshot().size(), 2u); // the master and the first delivery, nothing hidden beside them

    const auto resumed = runRenderer (arguments);
    ASSERT_EQ (resumed.exitCode, success) << resumed.err;
    EXPECT_TRUE (says (resumed.out, "rendered 2 of 3 files, 1 skipped")) << resumed.out;
    EXPECT_EQ (contentsOf (file ("first.wav")), keptFirst);

    // What the stop cut short is what an uninterrupted run writes.
    for (const auto& delivery : deliveries)
    {
        auto alone = juce::StringArray { "master.wav", "--seed", "6" };
        alone.addArray (delivery.options);
        alone.addArray ({ "-o", juce::String ("alone-") + delivery.output });
        ASSERT_EQ (runRenderer (alone).exitCode, success);
        EXPECT_EQ (contentsOf (file (delivery.output)), contentsOf (file (juce::String ("alone-") + delivery.output))) << delivery.output;
    }
}

TEST_F (RenderTest, AStopBeforeTheDeliveriesLeavesNoneOfThem)
{
    soxSynth ("master.wav", { "-r", "48000", "-c", "2" }, { "synth", "1", "sine", "440" });
    const auto before = snapshot();
    const std::atomic<bool> stopped { true };
    const auto outcome = runRenderer (deliveringAll ({ "master.wav" }, { { "a.wav", {} }, { "b.flac", { "--loudness", "-14" } } }), &stopped);
    EXPECT_EQ (outcome.exitCode, renderFailed);
    for (const auto* name : { "a.wav", "b.flac" })
        EXPECT_TRUE (says (outcome.err, "interrupted; '" + file (name).getFullPathName() + "' was not written")) << outcome.err;
    EXPECT_EQ (snapshot(), before);
}

TEST_F (RenderTest, RefusesDeliveriesItCannotMakeSense)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2" }, { "synth", "0.5", "sine", "440" });
    soxSynth ("other.wav", { "-r", "48000", "-c", "2" }, { "synth", "0.5", "sine", "220" });
    ASSERT_TRUE (file ("rows.csv").replaceWithText ("input\nin.wav\n"));

    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "in.wav", "--deliver", "a.wav", "--drive", "30" }, "--drive applies to the whole run, every delivery alike; give it before the first --deliver" },
        { { "in.wav", "--deliver", "a.wav", "--bits", "16", "-f" }, "-f applies to the whole run" },
        { { "in.wav", "--deliver", "a.wav", "--seed=3" }, "--seed applies to the whole run" },
        { { "--deliver", "a.wav", "in.wav" }, "give the inputs, such as 'in.wav', before the first --deliver" },
        { { "in.wav", "-o", "b.wav", "--deliver", "a.wav" }, "--deliver names each output; leave out -o" },
        { { "--manifest", "rows.csv", "--deliver", "a.wav" }, "give each delivery a row of its own instead of --deliver" },
        { { "in.wav", "--album", "--loudness", "-14", "--deliver", "a.wav" }, "--album cannot go with --deliver" },
        { { "in.wav", "other.wav", "--deliver", "a.wav" }, "each delivery names an existing directory to write them into" },
        { { "in.wav", "--deliver", "a.wav", "--loudness", "-14", "--output-gain", "2" }, "a.wav': --loudness chooses the output gain itself" },
        { { "in.wav", "--deliver", "a.wav", "--deliver", "a.wav", "--bits", "16" }, "two deliveries would both be written to" },
        { { "in.wav", "--deliver", "a.wav", "--rate", "22050" }, "bad --rate value '22050'" },
        { { "in.wav", "--deliver" }, "option --deliver needs a value" },
    };

    const auto before = snapshot();
    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = runRenderer (arguments);
        EXPECT_EQ (outcome.exitCode, badArguments);
        EXPECT_TRUE (says (outcome.err, message)) << outcome.err;
    }
    EXPECT_EQ (snapshot(), before);

    // The run's options are where each delivery starts: a ceiling for the targets the
    // deliveries give. A path that looks like an option is a path, and the run's report
    // and threads may be given anywhere.
    const auto outcome = runRenderer ({ "in.wav", "--true-peak-max", "-1", "--deliver", "a.wav", "--loudness", "-20", "--deliver", "--drive", "--format", "wav",
                                        "--match-loudness", "-j", "1", "--report", "r.json" });
    EXPECT_EQ (outcome.exitCode, success) << outcome.err;
    EXPECT_TRUE (file ("a.wav").existsAsFile());
    EXPECT_TRUE (file ("--drive").existsAsFile());
    EXPECT_EQ (readReport (file ("r.json"))["files"].size(), 2);
}
} // namespace
