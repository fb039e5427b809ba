#include "Album.h"

#include "Delivery.h"
#include "Paths.h"
#include "Provenance.h"

#include <cerrno>
#include <cstring>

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
    return [progress, half] (int filesDone, double fraction)
    {
        progress (half == 0 ? 0 : filesDone, (half + fraction) / 2.0);
    };
}

/**
    The files of an earlier delivery that an album replaces, moved aside under hidden
    names until every new file is in place, so that an album failing part-way puts them
    back: the earlier album or the new one is left, never neither.
*/
class EarlierFiles
{
public:
    /** Moves the file aside; the reason when it cannot. */
    juce::Result moveAside (const juce::File& file)
    {
        // Not a hidden output, which a second signal removes: the earlier file must outlive it.
        // Named from the file's bytes, which need not be UTF-8.
        const auto path = pathOf (file);
        auto asidePath = path.parent_path() / ("." + path.filename().native() + "-earlier");
        for (int i = 2; std::filesystem::exists (asidePath); ++i)
            asidePath = path.parent_path() / ("." + path.filename().native() + "-earlier-" + std::to_string (i));
        const auto aside = fileAt (asidePath);
        if (::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
            return juce::Result::fail ("could not move the earlier file aside: " + juce::String (std::strerror (errno)).toLowerCase());

        moved.push_back ({ file, aside });
        return juce::Result::ok();
    }

    /** Puts every file moved aside back under its own name. */
    void putBack()
    {
        for (const auto& [file, aside] : moved)
            ::rename (aside.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
        moved.clear();
    }

    /** Removes the files moved aside, once the album that replaces them is in place. */
    void remove()
    {
        for (const auto& [file, aside] : moved)
            aside.deleteFile();
        moved.clear();
    }

private:
    std::vector<std::pair<juce::File, juce::File>> moved; // each file's name, and the name it waits under
};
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

    auto settingsOf = [&settings] (const Job& job)
    {
        return job.settings.value_or (settings);
    };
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
                    outcome.skipped = isRenderedSo (job.output, provenanceOf (job, fileSettings, deliveredRate (fileSettings, file.input), file.albumGainDb, file.input.audioHash), stop);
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
    EarlierFiles earlier;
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

        // Should one file not go in place (another took its name meanwhile), those this run put there are
        // taken back, and the earlier files they replaced put back.
        const auto overwrite = settingsOf (job).overwrite;
        auto placed = overwrite && job.output.existsAsFile() ? earlier.moveAside (job.output) : juce::Result::ok();
        if (placed.wasOk())
            placed = written[i]->putInPlace (overwrite);
        if (placed.failed())
        {
            for (size_t j = 0; j < i; ++j)
                if (! results[j].outcome.skipped)
                    results[j].job.output.deleteFile();
            earlier.putBack();
            album.reset();
            failAll (results, "not written: the album is put in place whole, and " + cannotWrite (job, placed.getErrorMessage()).getErrorMessage(), renderFailed);
            for (auto& result : results)
                result.outcome.skipped = false;
            return reportAll();
        }
    }

    earlier.remove();
    album->outputLufs = LevelMeter::integratedLoudnessOf (delivered);
    return reportAll();
}
} // namespace KorvanellRender
