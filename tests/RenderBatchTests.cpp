#include "RenderFixture.h"
#include "chain/Render.h"
#include "commandline/Arguments.h"
#include "commandline/Interrupts.h"
#include "commandline/ProgressLine.h"
#include "files/HiddenOutput.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace
{
using namespace RenderTesting;

//==============================================================================
TEST_F (RenderTest, EachFileOfABatchIsRefusedForItsOwnReason)
{
    // libsndfile keeps the reason an open failed in one place for the whole process: two
    // jobs opening bad files at once must each still report their own.
    soxSynth ("good.wav", { "-r", "48000", "-c", "1" }, { "synth", "0.01", "sine", "440" });
    soxSynth ("good.aiff", { "-r", "48000", "-c", "1" }, { "synth", "0.01", "sine", "440" });
    const std::pair<const char*, const char*> kinds[] = {
        { "wav", "Malformed 'fmt ' chunk" },
        { "aiff", "channel count is zero" },
    };
    // Filled in step with reasons: the file at index i is expected to fail with the reason at
    // index i, which the checks at the end rely on.
    std::vector<std::string> arguments;
    std::vector<const char*> reasons;
    for (int i = 0; i < 40; ++i)
    {
        // Even numbers become WAV files and odd ones AIFF, so neighbouring jobs fail for different
        // reasons and a reason taken from the other thread's file would show up as a mismatch.
        const auto& [extension, reason] = kinds[i % 2];
        const auto name = "bad" + juce::String (i) + "." + extension;
        juce::MemoryBlock good;
        ASSERT_TRUE (file (juce::String ("good.") + extension).loadFileAsData (good));
        // Cuts a valid file short. The WAV keeps 20 bytes: the 12-byte RIFF header and the 8-byte
        // header of the chunk after it, with none of that chunk's body.
        ASSERT_TRUE (file (name).replaceWithData (good.getData(), i % 2 == 0 ? 20 : 30));
        arguments.push_back (name.toStdString());
        reasons.push_back (reason);
    }
    const auto commandLine = parseArguments (arguments, directory);
    const auto results = renderAll (commandLine.jobs, commandLine.settings, 2, {}, {}, nullptr);

    // Has to stop the test on a mismatch, since the loop below uses the index of a result to look
    // up its reason.
    ASSERT_EQ (results.size(), reasons.size());
    for (size_t i = 0; i < results.size(); ++i)
    {
        SCOPED_TRACE (results[i].job.input.getFileName());
        EXPECT_EQ (results[i].outcome.exitCode, renderFailed);
        // The reason comes last in the message, so comparing the ending leaves out whatever
        // precedes it.
        EXPECT_TRUE (results[i].outcome.error.endsWith (reasons[i])) << results[i].outcome.error;
    }
}

//==============================================================================
TEST_F (RenderTest, ABatchRendersEveryGoodFileAndFailsTheBadOneAlone)
{
    ASSERT_TRUE (file ("masters").createDirectory());
    soxSynth ("a.wav", { "-r", "48000", "-c", "2" }, { "synth", "1", "sine", "300", "vol", "0.5" });
    soxSynth ("b.flac", { "-r", "44100", "-c", "1" }, { "synth", "1", "pinknoise", "vol", "0.3" });
    soxSynth ("c.aiff", { "-r", "96000", "-c", "2" }, { "synth", "1", "sine", "1000", "vol", "0.2" });
    // Has a supported extension but plain text inside, so it is the contents that get it refused.
    file ("broken.wav").replaceWithText ("not audio");

    // The bad file is second of four, with good ones on both sides, so a failure that ended the
    // batch early would lose b.flac and c.aiff.
    const auto outcome = runRenderer ({ "a.wav", "broken.wav", "b.flac", "c.aiff", "-o", "masters", "-j", "2", "--seed", "3", "--drive", "40",
                                        "--report", "report.json" });

    // One failed file is enough to make the whole run's status a failure, though three outputs
    // were written.
    EXPECT_EQ (outcome.exitCode, renderFailed);
    EXPECT_EQ (outcome.err, "korvanell-render: cannot read '" + file ("broken.wav").getFullPathName().toStdString() + "': not a WAV, AIFF or FLAC file\n");
    EXPECT_NE (outcome.out.find ("korvanell-render: rendered 3 of 4 files, 1 failed\n"), std::string::npos) << outcome.out;

    // The report lists every file in the order given, the failed one with its error and no figures.
    const auto report = juce::JSON::parse (file ("report.json").loadFileAsString())["files"];
    ASSERT_EQ (report.size(), 4);
    const char* const statuses[] = { "written", "failed", "written", "written" };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (report[i]["status"].toString(), statuses[i]);
        // Index 1 is broken.wav, the one entry that must have no measured levels.
        EXPECT_EQ (report[i]["input_levels"].isObject(), i != 1);
    }
    EXPECT_EQ (report[1]["input"].toString(), file ("broken.wav").getFullPathName());
    EXPECT_TRUE (report[1]["error"].toString().endsWith ("not a WAV, AIFF or FLAC file"));
    EXPECT_EQ (report[2]["output"].toString(), file ("masters/b-korvanell.flac").getFullPathName());

    juce::StringArray written;
    // Takes in directories and hidden files too, so the exact list compared below also rules out
    // leftovers from the failed file.
    for (const auto& entry : juce::RangedDirectoryIterator (file ("masters"), false, "*", juce::File::findFilesAndDirectories))
        written.add (entry.getFile().getFileName());
    // Directory order is unspecified, so the names are sorted before being compared with a fixed
    // list.
    written.sort (false);
    EXPECT_EQ (written, juce::StringArray ({ "a-korvanell.wav", "b-korvanell.flac", "c-korvanell.aiff" }));

    // Each file had a processor of its own: alone, on one thread, it renders to the same bytes.
    for (const auto& [input, output] : { std::pair ("a.wav", "a-korvanell.wav"), { "b.flac", "b-korvanell.flac" }, { "c.aiff", "c-korvanell.aiff" } })
    {
        SCOPED_TRACE (input);
        // Repeats the seed and drive of the batch, leaving the company of other files and the
        // number of threads as the differences. State carried from one file to the next would
        // change the bytes.
        const auto alone = runRenderer ({ input, "-o", juce::String ("alone-") + output, "-j", "1", "--seed", "3", "--drive", "40" });
        ASSERT_EQ (alone.exitCode, success) << alone.err;
        EXPECT_EQ (contentsOf (file ("masters").getChildFile (output)), contentsOf (file (juce::String ("alone-") + output)));
    }
}

TEST_F (RenderTest, ASeedMakesRendersBitIdentical)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2" }, { "synth", "2", "pinknoise", "vol", "0.3" });

    // Renders in.wav at a fixed drive with the given options and returns the bytes of the output.
    // Each call needs a name of its own, because no --overwrite is passed.
    auto renderWith = [this] (const juce::StringArray& options, const juce::String& name)
    {
        auto arguments = options;
        arguments.addArray ({ "in.wav", "--drive", "50", "-o", name });
        const auto outcome = runRenderer (arguments);
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        return contentsOf (file (name));
    };

    const auto first = renderWith ({ "--seed", "42" }, "first.wav");
    EXPECT_EQ (renderWith ({ "--seed", "42" }, "second.wav"), first);
    // The block size must not affect the result: 333 does not divide the 96000 input frames
    // evenly, so the last block is a short one.
    EXPECT_EQ (renderWith ({ "--seed", "42", "--block-size", "333" }, "blocks.wav"), first);
    EXPECT_NE (renderWith ({ "--seed", "43" }, "other-seed.wav"), first);

    // Without a seed the dither stays random, as in the plug-in.
    EXPECT_NE (renderWith ({}, "random-a.wav"), renderWith ({}, "random-b.wav"));
}

TEST_F (RenderTest, AnOddFileInABatchFailsAloneAndLeavesNothingBehind)
{
    // One input file to generate and what should become of it. The rates sit on both sides of each
    // limit: 8000 and 768000 Hz render, while 7999 and 768001 Hz are refused.
    struct Case
    {
        const char* name;
        double sampleRate;
        int numChannels, numSamples;
        const char* error; // none for a file that renders
    };

    // Valid files, at the rates and lengths libebur128 or the processor cannot take, among good ones.
    const Case cases[] = {
        { "first.wav", 48000.0, 2, 4800, nullptr },
        { "8hz.wav", 8.0, 2, 64, "it runs at 8 Hz, and Korvanell takes 8000 to 768000 Hz" },
        { "4mhz.wav", 4.0e6, 2, 4000, "it runs at 4000000 Hz, and Korvanell takes 8000 to 768000 Hz" },
        { "lowest.wav", 8000.0, 1, 800, nullptr },
        { "below.wav", 7999.0, 1, 800, "it runs at 7999 Hz" },
        { "highest.wav", 768000.0, 2, 76800, nullptr },
        { "above.wav", 768001.0, 2, 76800, "it runs at 768001 Hz" },
        { "empty.wav", 48000.0, 2, 0, "it holds no samples" },
        { "surround.wav", 48000.0, 3, 4800, "it has 3 channels" },
        { "last.wav", 44100.0, 1, 4410, nullptr },
    };

    ASSERT_TRUE (file ("out").createDirectory());
    // With one thread the files share a worker, so each good file that follows a bad one also
    // shows that the failure left nothing behind to disturb it.
    juce::StringArray arguments { "-o", "out", "-j", "1" };
    for (const auto& c : cases)
    {
        writeWav (file (c.name), sine (c.numChannels, c.numSamples), c.sampleRate);
        arguments.add (c.name);
    }

    const auto outcome = runRenderer (arguments);

    EXPECT_EQ (outcome.exitCode, renderFailed);
    // The four cases with a null error are first, lowest, highest and last; the other six carry a
    // message.
    EXPECT_NE (outcome.out.find ("rendered 4 of 10 files, 6 failed"), std::string::npos) << outcome.out;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = file ("out").getChildFile (file (c.name).getFileNameWithoutExtension() + "-korvanell.wav");

        if (c.error == nullptr)
        {
            // The output is longer than its input by the processor's tail, which depends on
            // channels and rate: first.wav must give 4800 samples plus the tail for two channels
            // at 48000 Hz.
            EXPECT_EQ (readAudio (output).samples.getNumSamples(), c.numSamples + processorTailSamples (c.numChannels, c.sampleRate));
        }
        else
        {
            EXPECT_FALSE (output.exists());
            // Read or render: a WAV header refuses some files before the file is open.
            EXPECT_NE (outcome.err.find ("'" + file (c.name).getFullPathName().toStdString() + "': " + c.error), std::string::npos)
                << outcome.err;
        }
    }

    // One line for each of the six failures, so no file is reported twice and no stray warning is
    // printed.
    EXPECT_EQ (std::count (outcome.err.begin(), outcome.err.end(), '\n'), 6) << outcome.err;
    EXPECT_TRUE (temporaryFiles (file ("out")).isEmpty());
}

//==============================================================================
TEST_F (RenderTest, AStoppedRenderLeavesNothingBehind)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2" }, { "synth", "2", "sine", "440", "vol", "0.5" });
    const auto settings = parseArguments ({}, directory).settings;

    for (const auto matchLoudness : { false, true })
    {
        SCOPED_TRACE (matchLoudness ? "matching loudness" : "plain");
        auto withMatching = settings;
        if (matchLoudness)
            withMatching.target.emplace();

        std::atomic<bool> stop { false };
        const auto outcome = render ({ file ("in.wav"), file ("out.wav"), FileFormat::wav },
                                     withMatching,
                                     [&stop] (double fraction) { stop = stop || fraction > 0.7; },
                                     &stop);

        EXPECT_EQ (outcome.exitCode, renderFailed);
        EXPECT_EQ (outcome.error, "interrupted; '" + file ("out.wav").getFullPathName() + "' was not written");
        EXPECT_EQ (snapshot().size(), 1u); // the input alone
    }

    // A FLAC stream whose header gives no frame count is read once to count them before it
    // is rendered: a stop ends that too.
    soxSynth ("in.flac", { "-r", "48000", "-c", "2" }, { "synth", "2", "sine", "440", "vol", "0.5" });
    setFlacFrameCount (file ("in.flac"), 0);

    const std::atomic<bool> stopped { true };
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    EXPECT_TRUE (openAudioFile (file ("in.flac"), reader, warnings).wasOk());
    EXPECT_EQ (reader->lengthInSamples, 2 * 48000);
    EXPECT_EQ (openAudioFile (file ("in.flac"), reader, warnings, &stopped).getErrorMessage(), "stopped reading '" + file ("in.flac").getFullPathName() + "'");

    // One that holds more than its count is decoded on past it, after the last block, for
    // its signature: a stop that comes with the last block ends that too.
    setFlacFrameCount (file ("in.flac"), 1000);
    std::atomic<bool> stop { false };
    const auto outcome = render ({ file ("in.flac"), file ("out.wav"), FileFormat::wav },
                                 settings,
                                 [&stop] (double fraction) { stop = stop || fraction >= 1.0; },
                                 &stop);
    EXPECT_TRUE (stop);
    EXPECT_EQ (outcome.error, "interrupted; '" + file ("out.wav").getFullPathName() + "' was not written");
    EXPECT_EQ (snapshot().size(), 2u); // the inputs alone
}

TEST_F (RenderTest, AnInterruptedBatchLeavesNothingHalfWritten)
{
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        soxSynth (name, { "-r", "48000", "-c", "2" }, { "synth", "2", "sine", "440", "vol", "0.5" });
    const auto commandLine = parseArguments ({ "a.wav", "b.wav", "c.wav" }, directory);
    // 2 seconds at 48000 Hz is 96000 samples, to which the tail for two channels is added.
    const auto completeLength = 2 * 48000 + processorTailSamples (2, 48000.0);

    // Stopped once the first file is done: it stays, and each of the others is either
    // complete, had it finished before the stop came, or not there at all.
    std::atomic<bool> stop { false };
    // One worker takes the jobs in order, and the callback raises the flag when a result comes in,
    // so the first file is finished by then.
    const auto results = renderAll (commandLine.jobs, commandLine.settings, 1, [&stop] (const FileResult&) { stop = true; }, {}, &stop);

    // Jobs that were never started still have a result, one for each input.
    ASSERT_EQ (results.size(), 3u);
    EXPECT_EQ (results[0].outcome.exitCode, success);

    for (const auto& [job, outcome] : results)
    {
        SCOPED_TRACE (job.output.getFileName());
        // Holds both ways: a success must have its file, and a failure must not leave one under
        // the final name.
        EXPECT_EQ (job.output.exists(), outcome.exitCode == success);
        if (job.output.exists())
        {
            EXPECT_EQ (readAudio (job.output).samples.getNumSamples(), completeLength);
        }
    }

    EXPECT_TRUE (temporaryFiles (directory).isEmpty());

    // Stopped before it starts, a batch tries nothing.
    for (const auto& job : commandLine.jobs)
        job.output.deleteFile();
    // Taken after the outputs are deleted, so any file the stopped batch creates would show as a
    // difference. The flag is still set from the run above.
    const auto before = snapshot();

    for (const auto& [job, outcome] : renderAll (commandLine.jobs, commandLine.settings, 2, {}, {}, &stop))
        EXPECT_EQ (outcome.error, "interrupted; '" + job.output.getFullPathName() + "' was not written");

    EXPECT_EQ (snapshot(), before);
}

TEST_F (RenderTest, AnInterruptSignalStopsTheProgramCleanly)
{
    // Long enough that the first file is still being written when the signal comes.
    for (const auto* name : { "a.wav", "b.wav" })
        soxSynth (name, { "-r", "48000", "-c", "2" }, { "synth", "120", "sine", "440", "vol", "0.5" });

    const std::vector<std::string> command { KORVANELL_RENDER_PROGRAM, file ("a.wav").getFullPathName().toStdString(), file ("b.wav").getFullPathName().toStdString(), "-j", "1" };

    // Either signal stops the run cleanly, which ends with the status a shell reports for it.
    for (const auto signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        KorvanellMeasure::RunningProgram render (command, KorvanellMeasure::ProgramStreams::none);

        // The signal comes once a file is being written (unless the program has ended early, which fails below).
        while (temporaryFiles (directory).isEmpty() && ! render.hasEnded())
            juce::Thread::sleep (5);
        render.sendSignal (signal);

        const auto ending = render.finish();
        ASSERT_EQ (ending.signal, 0) << ending.describe();
        EXPECT_EQ (ending.exitCode, 128 + signal);
        EXPECT_TRUE (temporaryFiles (directory).isEmpty());

        // Only a file that happened to finish between the look and the signal may be there, and then whole.
        EXPECT_FALSE (file ("b-korvanell.wav").exists());
        if (file ("a-korvanell.wav").exists())
        {
            EXPECT_EQ (readAudio (file ("a-korvanell.wav")).samples.getNumSamples(), 120 * 48000 + processorTailSamples (2, 48000.0));
            ASSERT_TRUE (file ("a-korvanell.wav").deleteFile());
        }
    }
}

TEST (RenderInterrupts, TheFirstSignalAsksForAStopAndASecondEndsTheProgramAtOnce)
{
    // In a child process of its own, so the handlers stay out of the tests' process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (strsignal (signal));
        // Each way out of the child has its own status: 2 if the first signal did not set the
        // flag, 1 if the second one returned, and 128 plus the signal if the second ended the
        // program, such as 130 for SIGINT.
        EXPECT_EXIT (
            {
                const auto& interrupted = catchInterrupts();
                std::raise (signal);
                if (! interrupted)
                    std::_Exit (2);

                // A render stuck in a write never gets to look at the flag.
                std::raise (signal);
                std::_Exit (1);
            },
            testing::ExitedWithCode (128 + signal),
            "");
    }
}

TEST (RenderInterrupts, ASecondSignalRemovesTheUnfinishedFilesAndNothingElse)
{
    // A Ctrl-C under GNU parallel reaches a job twice: from the terminal, then as the
    // SIGTERM parallel passes on. The death test's child runs this test again from the
    // start, so it finds the folder through the environment the parent sets.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    constexpr auto variable = "KORVANELL_INTERRUPT_TEST_FOLDER";
    // The variable is unset in the first process and inherited by the child, so its presence tells
    // the two apart.
    const auto inParent = std::getenv (variable) == nullptr;
    // createTempFile picks an unused name without creating anything, so the parent makes the
    // directory itself.
    const auto folder = inParent ? juce::File::createTempFile ("interrupts") : juce::File (std::getenv (variable));
    if (inParent)
    {
        ASSERT_TRUE (folder.createDirectory());
        setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
    }

    const auto theirs = folder.getChildFile ("older master.wav");
    // Runs in the child as well, where it writes the same text again.
    ASSERT_TRUE (theirs.replaceWithText ("the user's"));

    // Sets up three states: one output already put in place, one half written over an existing
    // file, and one with nothing written. The second signal ends the process without unwinding, so
    // no destructor runs and the cleanup checked below must come from the signal handling. Status
    // 3 means the setup failed.
    EXPECT_EXIT (
        {
            const auto& interrupted = catchInterrupts();
            HiddenOutput finished (folder.getChildFile ("finished.wav"));
            HiddenOutput overwriting (theirs);
            HiddenOutput unwritten (folder.getChildFile ("unwritten.wav"));
            if (! finished.getFile().replaceWithText ("done") || finished.putInPlace (false).failed() || ! overwriting.getFile().replaceWithText ("half"))
                std::_Exit (3);

            std::raise (SIGINT);
            if (! interrupted)
                std::_Exit (2);

            std::raise (SIGTERM);
            std::_Exit (1);
        },
        testing::ExitedWithCode (128 + SIGTERM),
        "");

    // Without this, a repeat of the test in the same process would take itself for the child.
    unsetenv (variable);
    EXPECT_TRUE (temporaryFiles (folder).isEmpty()) << temporaryFiles (folder)[0].getFullPathName();
    EXPECT_EQ (folder.getChildFile ("finished.wav").loadFileAsString(), "done");
    EXPECT_EQ (theirs.loadFileAsString(), "the user's");
    // Hidden files count too, so the total of two leaves room for finished.wav and the older
    // master alone.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
    folder.deleteRecursively();
}

//==============================================================================
TEST_F (RenderTest, AFinishedFileReplacesAnotherPutThereMeanwhileOnlyWhenTold)
{
    struct Case
    {
        bool somethingThere, overwrite;
        const char* expected; // the destination's contents afterwards
    };

    for (const auto& c : { Case { false, false, "new" }, Case { true, false, "theirs" }, Case { true, true, "new" } })
    {
        SCOPED_TRACE (juce::String ("a file there: ") + (c.somethingThere ? "yes" : "no") + ", overwrite: " + (c.overwrite ? "yes" : "no"));
        const auto destination = file ("master.wav");
        // Also succeeds when there is no such file, as in the first round.
        ASSERT_TRUE (destination.deleteFile());
        {
            // Lives in a block of its own so that it is destroyed before the checks on the
            // directory. When placing is refused, its hidden file must be gone by then.
            HiddenOutput output (destination);
            ASSERT_TRUE (output.getFile().replaceWithText ("new"));
            // Another program puts its file there after this render checked the name.
            if (c.somethingThere)
            {
                ASSERT_TRUE (destination.replaceWithText ("theirs"));
            }

            const auto placed = output.putInPlace (c.overwrite);
            // Refusal needs both a file in the way and no permission to overwrite. With the name
            // free, placing succeeds without it.
            EXPECT_EQ (placed.failed(), c.somethingThere && ! c.overwrite);
            if (placed.failed())
            {
                EXPECT_EQ (placed.getErrorMessage(), "another file took its name meanwhile; use --overwrite to replace it");
            }
        }
        EXPECT_EQ (destination.loadFileAsString(), c.expected);
        EXPECT_TRUE (temporaryFiles (directory).isEmpty());
    }
}

TEST_F (RenderTest, ABatchNeverWritesOverOneOfItsOwnInputs)
{
    soxSynth ("a.wav", { "-r", "48000", "-c", "1" }, { "synth", "0.5", "sine", "300" });
    // Bears the name that a.wav's output gets by default, which creates the clash.
    soxSynth ("a-korvanell.wav", { "-r", "48000", "-c", "1" }, { "synth", "0.5", "sine", "500" });
    const auto before = contentsOf (file ("a-korvanell.wav"));

    struct Case
    {
        juce::StringArray arguments;
        const char* manifest;
    };
    const Case cases[] = {
        // a.wav's output beside it is the second input, even with --overwrite.
        { { "a.wav", "a-korvanell.wav", "--overwrite" }, nullptr },
        // Row 1 writes what row 2 reads, even when only row 2 is rendered.
        { { "--manifest", "m.csv", "--row", "2", "--overwrite" }, "input,output\na.wav,a-korvanell.wav\na-korvanell.wav,b.wav\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        if (c.manifest != nullptr)
        {
            ASSERT_TRUE (file ("m.csv").replaceWithText (c.manifest));
        }

        const auto outcome = runRenderer (c.arguments);
        // A clash counts as a mistake in the arguments, so the run is refused as a whole,
        // including the files that do not clash.
        EXPECT_EQ (outcome.exitCode, badArguments);
        EXPECT_NE (outcome.err.find ("'" + file ("a-korvanell.wav").getFullPathName().toStdString()
                                     + "' is an input of this run and the output of another of its files"),
                   std::string::npos)
            << outcome.err;
        EXPECT_EQ (contentsOf (file ("a-korvanell.wav")), before);
        EXPECT_FALSE (file ("b.wav").exists());
    }
}

TEST_F (RenderTest, OfTwoRendersToOneNameOneWinsAndTheOtherFails)
{
    soxSynth ("in.wav", { "-r", "48000", "-c", "2" }, { "synth", "3", "pinknoise", "vol", "0.3" });

    // Started together: each finds the name free when it starts, and however the two
    // interleave, only one file is put there.
    std::vector<std::unique_ptr<KorvanellMeasure::RunningProgram>> renders;
    for (const auto* drive : { "10", "90" })
        renders.push_back (std::make_unique<KorvanellMeasure::RunningProgram> (
            argumentsOf ({ KORVANELL_RENDER_PROGRAM, file ("in.wav").getFullPathName(), "--drive", drive, "--seed", "1", "-o", file ("out.wav").getFullPathName() }),
            KorvanellMeasure::ProgramStreams::outputAndErrors));

    std::vector<int> winners;
    for (size_t i = 0; i < renders.size(); ++i)
    {
        const auto ending = renders[i]->finish();
        EXPECT_EQ (ending.signal, 0) << ending.describe();
        if (ending.succeeded())
            winners.push_back (static_cast<int> (i));
        else
            EXPECT_TRUE (ending.output.find ("another file took its name meanwhile") != std::string::npos || ending.output.find ("already exists") != std::string::npos) << ending.output;
    }
    ASSERT_EQ (winners.size(), 1u);

    const juce::String winningDrive = winners.front() == 0 ? "10" : "90";
    renderToFile ({ "in.wav", "--drive", winningDrive, "--seed", "1" }, "alone.wav");
    EXPECT_EQ (contentsOf (file ("out.wav")), contentsOf (file ("alone.wav")));
    EXPECT_TRUE (temporaryFiles (directory).isEmpty());
}

//==============================================================================
TEST (RenderProgress, OneLineWithFilesDonePercentAndTimeLeft)
{
    // Declared outside the block because the line is cleared once more when ProgressLine is
    // destroyed, and that output is part of the expected text.
    std::ostringstream stream;
    {
        ProgressLine line (stream, 8);
        line.update (0, 0.01, ProgressLine::delaySeconds / 2); // too soon to be worth drawing
        EXPECT_EQ (stream.str(), "");

        // With nothing done yet there is no pace to work from, so the time left is shown as
        // dashes.
        line.update (0, 0.0, 1.0);
        // 0.42 done in 8.7 seconds leaves 8.7 * 0.58 / 0.42, about 12 seconds.
        line.update (3, 0.42, 8.7);
        // 99.5 percent is shown as 100, and the remaining 125 * 0.005 / 0.995, about 0.63 seconds,
        // as 0:01.
        line.update (7, 0.995, 125.0);
        line.clear();
        line.update (8, 1.0, 126.0);
    }

    // Each drawing returns to the start of the line and writes over the last one. Clearing writes
    // 26 spaces, the length of the longest line drawn, and returns again.
    EXPECT_EQ (stream.str(),
               "\r0/8 files, 0%, -:-- left"
               "\r3/8 files, 42%, 0:12 left"
               "\r7/8 files, 100%, 0:01 left"
               "\r                          \r"
               "\r8/8 files, 100%, 0:00 left"
               "\r                          \r");
}
} // namespace
