#include "Batch.h"

#include "RenderPass.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace KorvanellRender
{
namespace
{
/** A job that a stop came before. */
RenderOutcome notTried (const Job& job)
{
    return failedOutcome (interrupted (job), renderFailed);
}

} // namespace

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
        for (auto index = next++; index < numJobs; index = next++)
        {
            work (index, [&fraction = fractions[index]] (double f)
                  {
                      fraction = f;
                  });
            fractions[index] = 1.0;
            const std::lock_guard<std::mutex> lock (mutex);
            done.push_back (index);
            doneChanged.notify_one();
        }
    };

    std::vector<std::thread> threads;
    const auto numWorkers = juce::jmin (static_cast<size_t> (juce::jmax (1, numThreads)), numJobs);
    for (size_t i = 0; i < numWorkers; ++i)
        threads.emplace_back (worker);

    for (size_t numDone = 0; numDone < numJobs;)
    {
        std::deque<size_t> justDone;
        {
            std::unique_lock<std::mutex> lock (mutex);
            doneChanged.wait_for (lock, std::chrono::milliseconds (200), [&done]
                                  {
                                      return ! done.empty();
                                  });
            justDone.swap (done);
        }

        for (const auto index : justDone)
            if (finished)
                finished (index);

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
}

std::vector<FileResult> renderAll (const std::vector<Job>& jobs,
                                   const RenderSettings& settings,
                                   int numThreads,
                                   const FinishedCallback& finished,
                                   const BatchProgressCallback& progress,
                                   const std::atomic<bool>* stop)
{
    std::vector<FileResult> results;
    for (const auto& job : jobs)
        results.push_back ({ job, {} });

    auto work = [&] (size_t index, const ProgressCallback& fileProgress)
    {
        auto& result = results[index];
        result.outcome = stop != nullptr && stop->load() ? notTried (result.job)
                                                         : render (result.job, result.job.settings.value_or (settings), fileProgress, stop);
    };

    forEachJob (
        jobs.size(), numThreads, work, [&] (size_t index)
        {
            if (finished)
                finished (results[index]);
        },
        progress);
    return results;
}

} // namespace KorvanellRender
