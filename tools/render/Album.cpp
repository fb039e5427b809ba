#include "Album.h"

#include "Delivery.h"
#include "Provenance.h"

namespace KorvanellRender
{
namespace
{
/** Fails every file that has not failed yet with the message. */
void failAll (std::vector<FileResult>& results, const juce::String& message, ExitCode exitCode)
{
    for (auto& result : results)
        if (result.outcome.exitCode == success)
            result.outcome = failedOutcome (juce::Result::fail (message), exitCode);
}

/** The batch's progress for one of the album's two halves. */
BatchProgressCallback halfOf (const BatchProgressCallback& progress, int half)
{
    if (! progress)
        return {};
    return [progress, half] (int filesDone, double fraction) { progress (half == 0 ? 0 : filesDone, (half + fraction) / 2.0); };
}
} // namespace

std::vector<FileResult> renderAlbum (const std::vector<Job>& jobs,
                                     const RenderSettings& settings,
                                     int numThreads,
                                     const FinishedCallback& finished,
                                     const BatchProgressCallback& progress,
                                     const std::atomic<bool>* stop,
                                     std::optional<AlbumResult>& album)
{
    const auto numJobs = jobs.size();
    std::vector<FileResult> results;
    std::vector<std::unique_ptr<Processed>> processed;
    for (const auto& job : jobs)
    {
        results.push_back ({ job, {} });
        processed.push_back (std::make_unique<Processed>());
    }

    auto settingsOf = [&settings] (const Job& job) { return job.settings.value_or (settings); };
    auto reportAll = [&]
    {
        for (const auto& result : results)
            if (finished)
                finished (result);
        return results;
    };

    // Every file through the processor once, at unity gain.
    forEachJob (
        numJobs,
        numThreads,
        [&] (size_t index, const ProgressCallback& fileProgress)
        {
            const auto& job = jobs[index];
            if (auto run = process (job, settingsOf (job), *processed[index], fileProgress, stop); run.failed())
                results[index].outcome = failedOutcome (run, renderFailed);
        },
        {},
        halfOf (progress, 0));

    for (const auto& result : results)
        if (result.outcome.exitCode != success)
        {
            failAll (results, "not written: the album's gain needs every file, and " + quoted (result.job.input) + " failed", renderFailed);
            return reportAll();
        }

    std::vector<LevelMeter*> inputs, outputs;
    Levels atUnity;
    for (auto& file : processed)
    {
        inputs.push_back (&file->inputMeter);
        outputs.push_back (&file->outputMeter);
        atUnity.truePeakDb = juce::jmax (atUnity.truePeakDb, file->outputMeter.getLevels().truePeakDb);
    }
    atUnity.integratedLufs = LevelMeter::integratedLoudnessOf (outputs);

    const Target target { *settings.loudness, settings.truePeakMax };
    GainChoice choice;
    if (auto chosen = chooseGain (atUnity, target, "cannot bring the album to " + formatDecibels (target.loudnessLufs) + " LUFS", choice);
        chosen.failed())
    {
        failAll (results, chosen.getErrorMessage(), renderFailed);
        return reportAll();
    }

    // Written at the album's gain, kept hidden; should one file's peak, rounded to its
    // samples, cross the ceiling at that gain, every file is written again a step lower.
    std::vector<std::unique_ptr<HiddenOutput>> written (numJobs);
    for (auto gainDb = choice.gainDb;;)
    {
        // --strict refuses the album as a whole, on the album's loudness, not track by track.
        if (settings.strict && choice.ceilingDecided)
        {
            failAll (results, refusedShortOfTarget ("the album", atUnity.integratedLufs + choice.gainDb, target).getErrorMessage(), renderFailed);
            return reportAll();
        }

        forEachJob (
            numJobs,
            numThreads,
            [&] (size_t index, const ProgressCallback& fileProgress)
            {
                const auto& job = jobs[index];
                auto& file = *processed[index];
                auto& outcome = results[index].outcome;
                auto fileSettings = settingsOf (job);
                fileSettings.strict = false;
                file.albumGainDb = choice.gainDb;

                // A track in place stays only if it was rendered so, at the album's gain as it is now.
                // One that was not is written all the same: a retry may lower the gain to the one it has.
                outcome = {};
                if (fileSettings.skipExisting && job.output.existsAsFile())
                    outcome.skipped = hasProvenance (readTags (job.output), provenanceOf (job, fileSettings, file.input, file.albumGainDb));
                if (outcome.skipped)
                {
                    if (const auto measured = measureFile (job.output, file.delivered, fileSettings.dualMono, stop); measured.failed())
                        outcome = failedOutcome (juce::Result::fail ("cannot read back " + quoted (job.output) + ": " + measured.getErrorMessage()), renderFailed);
                    outcome.output = file.delivered.getLevels();
                }
                else
                    outcome = finishAtGain (job, fileSettings, file, target, choice, fileProgress, stop, &written[index]);
            },
            {},
            halfOf (progress, 1));

        for (const auto& result : results)
            if (result.outcome.exitCode == success && ! result.outcome.skipped)
                gainDb = juce::jmin (gainDb, result.outcome.outputGainDb);

        if (gainDb == choice.gainDb)
            break;

        choice = { gainDb, true };
    }

    // A track in place that the album's gain does not keep is replaced only with --overwrite.
    for (auto& [job, outcome] : results)
        if (outcome.exitCode == success && ! outcome.skipped && settingsOf (job).skipExisting && ! settingsOf (job).overwrite && job.output.existsAsFile())
            outcome = failedOutcome (notRenderedSo (job), renderFailed);

    for (const auto& result : results)
        if (result.outcome.exitCode != success)
        {
            failAll (results, "not written: the album is put in place whole, and " + quoted (result.job.output) + " failed", renderFailed);
            return reportAll();
        }

    // The album's figures are reported only for an album delivered.
    album = AlbumResult { target, choice.gainDb, choice.ceilingDecided, static_cast<int> (numJobs) };
    album->inputLufs = LevelMeter::integratedLoudnessOf (inputs);

    // The album's figures are those of the files delivered, those kept from an earlier run included.
    std::vector<LevelMeter*> delivered;
    for (size_t i = 0; i < numJobs; ++i)
    {
        auto& [job, outcome] = results[i];
        delivered.push_back (&processed[i]->delivered);
        album->outputTruePeakDb = juce::jmax (album->outputTruePeakDb, outcome.output.truePeakDb);
        if (outcome.skipped)
            continue;

        // The album's target and what decided its gain are the album's, reported once for all.
        outcome.target.reset();
        outcome.ceilingDecided = false;

        // Should one file not go in place (another took its name meanwhile), those this run put there are taken back.
        if (const auto placed = written[i]->putInPlace (settingsOf (job).overwrite); placed.failed())
        {
            for (size_t j = 0; j < i; ++j)
                if (! results[j].outcome.skipped)
                    results[j].job.output.deleteFile();
            album.reset();
            failAll (results, "not written: the album is put in place whole, and " + cannotWrite (job, placed.getErrorMessage()).getErrorMessage(), renderFailed);
            for (auto& result : results)
                result.outcome.skipped = false;
            return reportAll();
        }
    }

    album->outputLufs = LevelMeter::integratedLoudnessOf (delivered);
    return reportAll();
}
} // namespace KorvanellRender
