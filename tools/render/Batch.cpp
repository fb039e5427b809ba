/*
 * Carries out a whole run of the program: reads the arguments, renders the jobs on several
 * threads, prints and reports each result, and returns the exit code. Worker threads only render;
 * forEachJob() passes finished indexes back to the thread that called it, and that thread makes
 * the finished and progress calls. This is why, under renderAll(), the printing, the progress line
 * and the exit code in run() need no lock. A stop does not shorten the results: jobs not yet begun
 * get a failed outcome in place of a render.
 */
#include "Batch.h"

#include "Album.h"
#include "RenderPass.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
/** A job that a stop came before. */
RenderOutcome notTried (const Job& job)
{
    return failedOutcome (interrupted (job), renderFailed);
}

/** Adds a line to a file in one write, so that runs on several processes sharing the file add whole lines. */
bool appendLine (const juce::File& file, const juce::String& line)
{
    // O_APPEND places each write at the file's end at that moment, whatever other processes have
    // added since it was opened.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;

    const auto size = line.getNumBytesAsUTF8();
    const auto written = ::write (descriptor, line.toRawUTF8(), size);
    // The close comes first in the condition so that it happens even when the write failed or fell
    // short; a short write counts as a failure.
    return (::close (descriptor) == 0) && written == static_cast<ssize_t> (size);
}
} // namespace

ProgressLine::ProgressLine (std::ostream& streamToUse, int numFilesToRender) : stream (streamToUse), numFiles (numFilesToRender) {}

ProgressLine::~ProgressLine()
{
    clear();
}

// Draws nothing until delaySeconds have passed, so a quick run shows no progress line at all.
void ProgressLine::update (int filesDone, double fraction, double elapsedSeconds)
{
    if (elapsedSeconds < delaySeconds)
        return;

    // Assumes the rest goes at the pace so far: 30 seconds for a quarter of the work gives 30 *
    // 0.75 / 0.25 = 90, shown as "1:30". With nothing done there is no pace to go by, and "-:--"
    // is shown.
    const auto left = fraction > 0.0 ? juce::roundToInt (elapsedSeconds * (1.0 - fraction) / fraction) : 0;
    const auto text = juce::String (filesDone) + "/" + juce::String (numFiles) + " files, " + juce::String (juce::roundToInt (fraction * 100.0)) + "%, "
                      + (fraction > 0.0 ? juce::String (left / 60) + ":" + juce::String (left % 60).paddedLeft ('0', 2) : juce::String ("-:--"))
                      + " left";

    // Spaces cover what is left of a longer line drawn before.
    stream << "\r" << text << std::string (static_cast<size_t> (juce::jmax (0, drawnLength - text.length())), ' ') << std::flush;
    drawnLength = text.length();
}

void ProgressLine::clear()
{
    if (drawnLength > 0)
        stream << "\r" << std::string (static_cast<size_t> (drawnLength), ' ') << "\r" << std::flush;
    // With the length back at zero a second clear writes nothing, so callers may clear before any
    // output without asking whether a line is drawn.
    drawnLength = 0;
}

// Runs work once for each index on a pool of threads and returns when all are done. The calling
// thread renders nothing itself: it waits, and calls finished in the order jobs end, which need
// not be the order of their indexes.
void forEachJob (size_t numJobs,
                 int numThreads,
                 const std::function<void (size_t, const ProgressCallback&)>& work,
                 const std::function<void (size_t)>& finished,
                 const BatchProgressCallback& progress)
{
    // Workers finish a job, then hand its index over through the queue.
    std::deque<std::atomic<double>> fractions (numJobs);
    std::atomic<size_t> next { 0 };
    std::deque<size_t> done;
    std::mutex mutex;
    std::condition_variable doneChanged;

    auto worker = [&]
    {
        // The atomic increment gives each index to one worker only; a worker ends when it draws an
        // index past the last job.
        for (auto index = next++; index < numJobs; index = next++)
        {
            work (index, [&fraction = fractions[index]] (double f) { fraction = f; });
            // Set before the index is queued, so a job reported as finished counts in full in the
            // progress that follows, whatever fraction its work last gave.
            fractions[index] = 1.0;
            const std::lock_guard<std::mutex> lock (mutex);
            done.push_back (index);
            doneChanged.notify_one();
        }
    };

    std::vector<std::thread> threads;
    // At least one worker even if numThreads is zero or less, and never more than there are jobs.
    // With no jobs there are no workers, and the loop below does not run.
    const auto numWorkers = juce::jmin (static_cast<size_t> (juce::jmax (1, numThreads)), numJobs);
    for (size_t i = 0; i < numWorkers; ++i)
        threads.emplace_back (worker);

    for (size_t numDone = 0; numDone < numJobs;)
    {
        std::deque<size_t> justDone;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // The time limit keeps progress moving during long jobs: it is updated about every 200
            // ms even when none has finished.
            doneChanged.wait_for (lock, std::chrono::milliseconds (200), [&done] { return ! done.empty(); });
            // Taking the whole queue at once lets the finished calls below run without the lock,
            // so slow printing does not hold up the workers.
            justDone.swap (done);
        }

        for (const auto index : justDone)
            if (finished)
                finished (index);

        numDone += justDone.size();

        if (progress)
        {
            // Each job weighs the same whatever its length: of four jobs, two finished and one
            // half done give 2.5 / 4 = 0.625.
            double total = 0.0;
            for (const auto& fraction : fractions)
                total += fraction.load();
            progress (static_cast<int> (numDone), total / static_cast<double> (juce::jmax<size_t> (1, numJobs)));
        }
    }

    for (auto& thread : threads)
        thread.join();
}

std::vector<FileResult> renderAll (const std::vector<Job>& jobs,
                                   const RenderSettings& settings,
                                   int numThreads,
                                   const FinishedCallback& finished,
                                   const BatchProgressCallback& progress,
                                   const std::atomic<bool>* stop)
{
    // Filled before the workers start and not resized after, so each worker can write its own
    // element without a lock. The results keep the order of the jobs, whichever ends first.
    std::vector<FileResult> results;
    for (const auto& job : jobs)
        results.push_back ({ job, {} });

    auto work = [&] (size_t index, const ProgressCallback& fileProgress)
    {
        auto& result = results[index];
        // A job's own settings replace those of the run as a whole; they are not merged field by
        // field.
        result.outcome = stop != nullptr && stop->load() ? notTried (result.job)
                                                         : render (result.job, result.job.settings.value_or (settings), fileProgress, stop);
    };

    forEachJob (jobs.size(), numThreads, work, [&] (size_t index) { if (finished) finished (results[index]); }, progress);
    return results;
}

int run (const juce::StringArray& arguments,
         const juce::File& workingDirectory,
         std::ostream& out,
         std::ostream& err,
         bool showProgress,
         const std::atomic<bool>* interrupted,
         std::istream* standardInput)
{
    const auto commandLine = parseArguments (arguments, workingDirectory, standardInput);

    if (commandLine.error.isNotEmpty())
    {
        err << programName << ": " << commandLine.error << std::endl;
        return badArguments;
    }

    if (commandLine.showHelp || commandLine.showVersion)
    {
        out << (commandLine.showHelp ? usage() : versionLine());
        return success;
    }

    const auto numFiles = static_cast<int> (commandLine.jobs.size());
    const auto numThreads = commandLine.numThreads > 0 ? commandLine.numThreads : juce::SystemStats::getNumCpus();
    ProgressLine progressLine (err, numFiles);
    auto exitCode = success;

    // The lines of the report go out as files finish, so an interrupted run keeps those it finished.
    auto addLine = [&] (const juce::var& object)
    {
        // Lines sent to standard output take precedence: the file for lines is then not written.
        if (commandLine.reportLinesToOutput)
            out << toJsonLine (object) << std::flush;
        else if (commandLine.reportLines != juce::File() && ! appendLine (commandLine.reportLines, toJsonLine (object)))
        {
            err << programName << ": cannot add to the report " << quoted (commandLine.reportLines) << std::endl;
            exitCode = renderFailed;
        }
    };

    auto printResult = [&] (const FileResult& result)
    {
        // The progress line has no line break of its own, so it must be wiped before other text
        // goes to the terminal.
        progressLine.clear();
        const auto& outcome = result.outcome;

        for (const auto& warning : outcome.warnings)
            err << programName << ": " << warning << std::endl;

        if (outcome.exitCode != success)
            err << programName << ": " << outcome.error << std::endl;
        else if (commandLine.reportLinesToOutput)
            ; // the line below says it all
        else if (outcome.skipped)
            out << programName << ": skipped " << quoted (result.job.output) << ": it is already in place" << std::endl;
        else
            out << programName << ": wrote " << quoted (result.job.output) << "\n" << levelTable (outcome) << std::flush;

        // Failed and skipped files get a line too, not only those rendered.
        addLine (toObject (result));
    };

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    auto updateProgress = [&] (int filesDone, double fraction)
    { progressLine.update (filesDone, fraction, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0); };
    const auto batchProgress = showProgress ? BatchProgressCallback (updateProgress) : BatchProgressCallback();

    std::optional<AlbumResult> album;
    const auto results = commandLine.album
                             ? renderAlbum (commandLine.jobs, commandLine.settings, numThreads, printResult, batchProgress, interrupted, album)
                             : renderAll (commandLine.jobs, commandLine.settings, numThreads, printResult, batchProgress, interrupted);
    // Progress is drawn after the finished calls of the same round, so a line can still be
    // standing after the last result.
    progressLine.clear();

    if (album.has_value())
    {
        if (! commandLine.reportLinesToOutput)
            out << albumTable (*album) << std::flush;
        // The var made from this pointer in the call to addLine() counts references to the object
        // and deletes it with the last one.
        auto* line = new juce::DynamicObject();
        line->setProperty ("album", toObject (*album));
        addLine (line);
    }

    auto numFailed = 0, numSkipped = 0;
    for (const auto& result : results)
    {
        // The largest code of all the files is kept, along with a failure already noted while
        // adding report lines.
        exitCode = juce::jmax (exitCode, result.outcome.exitCode);
        numFailed += result.outcome.exitCode == success ? 0 : 1;
        numSkipped += result.outcome.skipped ? 1 : 0;
    }

    // Unlike the lines, this report is written once, at the end, and also when files failed or the
    // run was interrupted.
    if (commandLine.report != juce::File() && ! commandLine.report.replaceWithText (toJson (results, album)))
    {
        err << programName << ": cannot write the report " << quoted (commandLine.report) << std::endl;
        exitCode = juce::jmax (exitCode, renderFailed);
    }

    // Standard output carries the report's lines alone when asked to.
    auto& summary = commandLine.reportLinesToOutput ? err : out;
    // A run of one file has its result printed already, so it gets a summary only when
    // interrupted. Five files with one skipped and one failed give "rendered 3 of 5 files, 1
    // skipped, 1 failed".
    if (numFiles > 1 || (interrupted != nullptr && interrupted->load()))
        summary << programName << ": " << (interrupted != nullptr && interrupted->load() ? "interrupted; " : "") << "rendered "
                << numFiles - numFailed - numSkipped << " of " << numFiles << " files"
                << (numSkipped > 0 ? ", " + juce::String (numSkipped) + " skipped" : "")
                << (numFailed > 0 ? ", " + juce::String (numFailed) + " failed" : "") << std::endl;

    return exitCode;
}
} // namespace KorvanellRender
