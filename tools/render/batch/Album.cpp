#include "batch/Album.h"

#include "batch/Resume.h"
#include "chain/Delivery.h"
#include "chain/Provenance.h"
#include "files/CdImage.h"
#include "files/Paths.h"
#include "job/Messages.h"

#include <cerrno>
#include <cstring>

namespace KorvanellRender
{
namespace
{
/** Fails every file that has not failed yet with the message. */
void failAll (std::vector<FileResult>& results, const juce::String& message)
{
    for (auto& result : results)
        if (result.outcome.exitCode == success)
            result.outcome = failedOutcome (juce::Result::fail (message));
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

/** What the album's phases share: its jobs and how they run, and what each phase hands on to the next. */
struct AlbumRun
{
    const std::vector<Job>& jobs;
    const RenderSettings& settings;
    int numThreads;
    const BatchProgressCallback& progress;
    const std::atomic<bool>* stop;

    std::vector<FileResult> results;                    // each file's, in the jobs' order
    std::vector<std::unique_ptr<Processed>> processed;  // what each file's pass through the processor left
    std::vector<std::unique_ptr<HiddenOutput>> written; // each file written at the album's gain, hidden until the album goes in place
    Levels atUnity;                                     // the album's, as one programme, at unity gain
    Target target;
    GainChoice choice;
};

/** A job's own settings, when a manifest gave it some, else the album's. */
RenderSettings settingsOf (const Job& job, const RenderSettings& settings)
{
    return job.settings.value_or (settings);
}

/** Hands every result to `finished`, in the jobs' order, once the album is done with them. */
std::vector<FileResult> reportAll (const std::vector<FileResult>& results, const FinishedCallback& finished)
{
    for (const auto& result : results)
        if (finished)
            finished (result);
    return results;
}

/** The first file that failed, as the album fails whole for it; none when none did. */
const FileResult* firstFailed (const std::vector<FileResult>& results)
{
    for (const auto& result : results)
        if (result.outcome.exitCode != success)
            return &result;
    return nullptr;
}

/** Runs every file through the processor once, at unity gain, for the album's gain to be chosen from all of them. */
void measureAll (AlbumRun& run)
{
    forEachJob (
        run.jobs.size(),
        run.numThreads,
        [&run] (size_t index, const ProgressCallback& fileProgress)
        {
            const auto& job = run.jobs[index];
            if (auto passed = process (job, settingsOf (job, run.settings), *run.processed[index], fileProgress, run.stop); passed.failed())
                run.results[index].outcome = failedOutcome (passed);
        },
        {},
        halfOf (run.progress, 0));
}

/** Chooses the one gain that brings all the files together, gated as one programme, to the album's target. */
juce::Result chooseAlbumGain (AlbumRun& run)
{
    std::vector<LevelMeter*> outputs;
    for (auto& file : run.processed)
    {
        outputs.push_back (&file->outputMeter);
        run.atUnity.truePeakDb = juce::jmax (run.atUnity.truePeakDb, file->outputMeter.getLevels().truePeakDb);
    }
    run.atUnity.integratedLufs = LevelMeter::integratedLoudnessOf (outputs);

    run.target = { *run.settings.target->loudness, run.settings.target->truePeakMax };
    return chooseGain (run.atUnity, run.target, "cannot bring the album to " + formatDecibels (run.target.loudnessLufs) + " LUFS", run.choice);
}

/**
    Writes one file at the album's gain, kept hidden, or keeps its track in place with
    --skip-existing when it was rendered so, at the album's gain as it is now, measuring
    the track kept as a written one is measured.
*/
RenderOutcome writeOrKeep (AlbumRun& run, size_t index, const ProgressCallback& fileProgress)
{
    const auto& job = run.jobs[index];
    auto& file = *run.processed[index];
    auto fileSettings = settingsOf (job, run.settings);
    fileSettings.target->strict = false;
    file.albumGainDb = run.choice.gainDb;

    // A track that was not rendered so is written all the same: a retry may lower the gain
    // to the one it has. A track kept is measured as it is read for its hash.
    RenderOutcome outcome;
    if (fileSettings.skipExisting && job.output.existsAsFile())
        outcome.skipped = isKept (job, fileSettings, deliveredRate (fileSettings, file.input), file.albumGainDb, file.input.audioHash, run.stop, &file.delivered);
    if (! outcome.skipped)
        return finishAtGain (job, fileSettings, file, run.target, run.choice, fileProgress, run.stop, &run.written[index]);

    outcome.output = file.delivered.getLevels();
    return outcome;
}

/**
    Writes every file at the album's gain, kept hidden; should one file's peak, rounded to
    its samples, cross the ceiling at that gain, every file is written again a step lower.
    Fails when --strict refuses the album, as a whole, on the album's loudness.
*/
juce::Result writeAtAlbumGain (AlbumRun& run)
{
    run.written.resize (run.jobs.size());
    for (auto gainDb = run.choice.gainDb;;)
    {
        if (run.settings.target->strict && run.choice.ceilingDecided)
            return refusedShortOfTarget ("the album", run.atUnity.integratedLufs + run.choice.gainDb, run.target);

        forEachJob (
            run.jobs.size(),
            run.numThreads,
            [&run] (size_t index, const ProgressCallback& fileProgress)
            {
                run.results[index].outcome = writeOrKeep (run, index, fileProgress);
            },
            {},
            halfOf (run.progress, 1));

        for (const auto& result : run.results)
            if (result.outcome.exitCode == success && ! result.outcome.skipped)
                gainDb = juce::jmin (gainDb, result.outcome.outputGainDb);

        if (gainDb == run.choice.gainDb)
            return juce::Result::ok();

        run.choice = { gainDb, true };
    }
}

/** Fails each track in place that the album's gain does not keep, which is replaced only with --overwrite. */
void refuseReplacing (AlbumRun& run)
{
    for (auto& [job, outcome] : run.results)
        if (outcome.exitCode == success && ! outcome.skipped && settingsOf (job, run.settings).skipExisting && ! settingsOf (job, run.settings).overwrite && job.output.existsAsFile())
            outcome = failedOutcome (notRenderedSo (job));
}

/** The album's files, each hidden under the name it goes to, beside its tracks: the CD image's. */
using HiddenFiles = std::vector<std::pair<juce::File, std::unique_ptr<HiddenOutput>>>;

/** The album's disc: each track's delivery as written, its ISRC and text from its options or else its input's tags. */
Disc discOf (const AlbumRun& run)
{
    const auto& settings = *run.settings.disc;
    Disc disc { {}, settings.gapFrames, settings.catalog, settings.title, settings.performer };
    for (size_t i = 0; i < run.jobs.size(); ++i)
    {
        const auto& job = run.jobs[i];
        const auto& text = settingsOf (job, run.settings).track;
        const auto& tags = run.processed[i]->input.tags;
        disc.tracks.push_back ({ run.written[i] != nullptr ? run.written[i]->getFile() : job.output,
                                 job.input,
                                 0,
                                 text.isrc.value_or (commonTag (tags, "ISRC")),
                                 text.title.value_or (commonTag (tags, "TITLE")),
                                 text.performer.value_or (commonTag (tags, "ARTIST")) });
    }
    if (disc.title.isEmpty())
        disc.title = commonTag (run.processed.front()->input.tags, "ALBUM");
    const auto& first = disc.tracks.front().performer;
    if (disc.performer.isEmpty() && std::all_of (disc.tracks.begin(), disc.tracks.end(), [&first] (const DiscTrack& track)
                                                 {
                                                     return track.performer == first;
                                                 }))
        disc.performer = first;
    return disc;
}

/**
    With --loudness-tags, writes into every file written, before any goes in place, its
    loudness tags and the album's: the loudness of every file as delivered, those kept
    from an earlier run included, gated as one programme, and their highest true peak.
*/
void tagAll (AlbumRun& run)
{
    Levels album;
    std::vector<LevelMeter*> delivered;
    for (size_t i = 0; i < run.jobs.size(); ++i)
    {
        delivered.push_back (&run.processed[i]->delivered);
        album.truePeakDb = juce::jmax (album.truePeakDb, run.results[i].outcome.output.truePeakDb);
    }
    album.integratedLufs = LevelMeter::integratedLoudnessOf (delivered);

    for (size_t i = 0; i < run.jobs.size(); ++i)
        if (auto& [job, outcome] = run.results[i]; outcome.exitCode == success && ! outcome.skipped)
            if (const auto tagged = tagLoudness (job, settingsOf (job, run.settings), run.written[i]->getFile(), outcome.output, outcome.warnings, album); tagged.failed())
                outcome = failedOutcome (tagged);
}

/**
    Puts every file written in place, with the album's figures, those of the files kept
    from an earlier run included, and then the CD image's. Should one file not go in place
    (another took its name meanwhile), those this run put there are taken back, the
    earlier files they replaced put back, and every file fails.
*/
void putInPlace (AlbumRun& run, std::optional<AlbumResult>& album, HiddenFiles& image)
{
    const auto numJobs = run.jobs.size();
    album = AlbumResult { run.target, run.choice.gainDb, run.choice.ceilingDecided, static_cast<int> (numJobs) };
    std::vector<LevelMeter*> inputs, delivered;
    for (auto& file : run.processed)
        inputs.push_back (&file->inputMeter);
    album->inputLufs = LevelMeter::integratedLoudnessOf (inputs);

    EarlierFiles earlier;
    std::vector<juce::File> placed; // what this run put in place, taken back should a later file not go
    auto place = [&earlier, &placed] (const juce::File& file, HiddenOutput& hidden, bool overwrite)
    {
        auto result = overwrite && file.existsAsFile() ? earlier.moveAside (file) : juce::Result::ok();
        if (result.wasOk())
            result = hidden.putInPlace (overwrite);
        if (result.wasOk())
            placed.push_back (file);
        return result;
    };
    auto takeBack = [&] (const juce::String& why)
    {
        for (const auto& file : placed)
            file.deleteFile();
        earlier.putBack();
        album.reset();
        failAll (run.results, "not written: the album is put in place whole, and " + why);
        for (auto& result : run.results)
            result.outcome.skipped = false;
    };

    for (size_t i = 0; i < numJobs; ++i)
    {
        auto& [job, outcome] = run.results[i];
        delivered.push_back (&run.processed[i]->delivered);
        album->outputTruePeakDb = juce::jmax (album->outputTruePeakDb, outcome.output.truePeakDb);
        if (outcome.skipped)
            continue;

        // The album's target and what decided its gain are the album's, reported once for all.
        outcome.target.reset();
        outcome.ceilingDecided = false;

        if (const auto placedHere = place (job.output, *run.written[i], settingsOf (job, run.settings).overwrite); placedHere.failed())
            return takeBack (cannotWrite (job, placedHere.getErrorMessage()).getErrorMessage());
    }
    for (const auto& [file, hidden] : image)
    {
        if (const auto placedHere = place (file, *hidden, run.settings.overwrite); placedHere.failed())
            return takeBack ("cannot write the CD image's " + quoted (file) + ": " + placedHere.getErrorMessage());
        album->cdImage.push_back (file);
    }

    earlier.remove();
    album->outputLufs = LevelMeter::integratedLoudnessOf (delivered);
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
    AlbumRun run { jobs, settings, numThreads, progress, stop, {}, {}, {}, {}, {}, {} };
    for (const auto& job : jobs)
    {
        run.results.push_back ({ job, {} });
        run.processed.push_back (std::make_unique<Processed>());
    }

    measureAll (run);
    if (const auto* failed = firstFailed (run.results))
    {
        failAll (run.results, "not written: the album's gain needs every file, and " + quoted (failed->job.input) + " failed");
        return reportAll (run.results, finished);
    }

    auto written = chooseAlbumGain (run);
    if (written.wasOk())
        written = writeAtAlbumGain (run);
    if (written.failed())
    {
        failAll (run.results, written.getErrorMessage());
        return reportAll (run.results, finished);
    }

    refuseReplacing (run);
    tagAll (run);
    if (const auto* failed = firstFailed (run.results))
    {
        failAll (run.results, "not written: the album is put in place whole, and " + quoted (failed->job.output) + " failed");
        return reportAll (run.results, finished);
    }

    HiddenFiles image;
    if (run.settings.disc.has_value())
    {
        auto disc = discOf (run);
        if (const auto made = writeCdImage (disc, run.settings.disc->image, stop, image); made.failed())
        {
            failAll (run.results, "not written: the album is put in place whole, with its CD image, and " + made.getErrorMessage());
            return reportAll (run.results, finished);
        }
    }

    putInPlace (run, album, image);
    return reportAll (run.results, finished);
}
} // namespace KorvanellRender
