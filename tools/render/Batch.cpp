#include "Batch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

namespace KorvanellRender
{
namespace
{
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}
} // namespace

ProgressLine::ProgressLine (std::ostream& streamToUse, int numFilesToRender) : stream (streamToUse), numFiles (numFilesToRender) {}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update (int filesDone, double fraction, double elapsedSeconds)
{
    if (elapsedSeconds < delaySeconds)
        return;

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
    drawnLength = 0;
}

std::vector<FileResult> renderAll (const std::vector<Job>& jobs,
                                   const RenderSettings& settings,
                                   int numThreads,
                                   const FinishedCallback& finished,
                                   const BatchProgressCallback& progress,
                                   const std::atomic<bool>* stop)
{
    const auto numJobs = jobs.size();
    std::vector<FileResult> results;
    for (const auto& job : jobs)
        results.push_back ({ job, {} });

    // Workers write a result once, then hand its index over through the queue.
    std::deque<std::atomic<double>> fractions (numJobs);
    std::atomic<size_t> next { 0 };
    std::deque<size_t> done;
    std::mutex mutex;
    std::condition_variable doneChanged;

    auto work = [&]
    {
        for (auto index = next++; index < numJobs; index = next++)
        {
            auto& result = results[index];

            if (stop != nullptr && stop->load())
            {
                result.outcome.exitCode = renderFailed;
                result.outcome.error = "interrupted; " + quoted (result.job.output) + " was not written";
            }
            else
            {
                result.outcome = render (result.job, settings, [&fraction = fractions[index]] (double f) { fraction = f; }, stop);
            }

            fractions[index] = 1.0;
            const std::lock_guard<std::mutex> lock (mutex);
            done.push_back (index);
            doneChanged.notify_one();
        }
    };

    std::vector<std::thread> threads;
    const auto numWorkers = juce::jmin (static_cast<size_t> (juce::jmax (1, numThreads)), numJobs);
    for (size_t i = 0; i < numWorkers; ++i)
        threads.emplace_back (work);

    for (size_t numDone = 0; numDone < numJobs;)
    {
        std::deque<size_t> justDone;
        {
            std::unique_lock<std::mutex> lock (mutex);
            doneChanged.wait_for (lock, std::chrono::milliseconds (200), [&done] { return ! done.empty(); });
            justDone.swap (done);
        }

        for (const auto index : justDone)
            if (finished)
                finished (results[index]);

        numDone += justDone.size();

        if (progress)
        {
            double total = 0.0;
            for (const auto& fraction : fractions)
                total += fraction.load();
            progress (static_cast<int> (numDone), total / static_cast<double> (juce::jmax<size_t> (1, numJobs)));
        }
    }

    for (auto& thread : threads)
        thread.join();

    return results;
}

int run (const juce::StringArray& arguments,
         const juce::File& workingDirectory,
         std::ostream& out,
         std::ostream& err,
         bool showProgress,
         const std::atomic<bool>* interrupted)
{
    const auto commandLine = parseArguments (arguments, workingDirectory);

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

    auto printResult = [&] (const FileResult& result)
    {
        progressLine.clear();
        const auto& outcome = result.outcome;

        for (const auto& warning : outcome.warnings)
            err << programName << ": " << warning << std::endl;

        if (outcome.exitCode == success)
            out << programName << ": wrote " << quoted (result.job.output) << "\n" << levelTable (outcome) << std::flush;
        else
            err << programName << ": " << outcome.error << std::endl;
    };

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    auto updateProgress = [&] (int filesDone, double fraction)
    { progressLine.update (filesDone, fraction, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0); };

    const auto results = renderAll (commandLine.jobs,
                                    commandLine.settings,
                                    numThreads,
                                    printResult,
                                    showProgress ? BatchProgressCallback (updateProgress) : BatchProgressCallback(),
                                    interrupted);
    progressLine.clear();

    auto exitCode = success;
    auto numFailed = 0;
    for (const auto& result : results)
    {
        exitCode = juce::jmax (exitCode, result.outcome.exitCode);
        numFailed += result.outcome.exitCode == success ? 0 : 1;
    }

    if (commandLine.report != juce::File() && ! commandLine.report.replaceWithText (toJson (results)))
    {
        err << programName << ": cannot write the report " << quoted (commandLine.report) << std::endl;
        exitCode = juce::jmax (exitCode, renderFailed);
    }

    if (numFiles > 1 || (interrupted != nullptr && interrupted->load()))
        out << programName << ": " << (interrupted != nullptr && interrupted->load() ? "interrupted; " : "") << "rendered "
            << numFiles - numFailed << " of " << numFiles << " files" << (numFailed > 0 ? ", " + juce::String (numFailed) + " failed" : "")
            << std::endl;

    return exitCode;
}
} // namespace KorvanellRender
