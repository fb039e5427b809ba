#include "batch/Batch.h"

#include "batch/Resume.h"
#include "chain/Render.h"
#include "job/Messages.h"

#include <algorithm>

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
    return failedOutcome (interrupted (job));
}

/**
    Renders the jobs of one input whose settings share a pass, leaving alone the outputs
    in place that --skip-existing keeps: the one left alone, several from one pass.
*/
std::vector<RenderOutcome> renderGroup (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    const auto renderJobs = [&] (const std::vector<size_t>& indices)
    {
        std::vector<Job> rest;
        std::vector<RenderSettings> restSettings;
        for (const auto i : indices)
        {
            rest.push_back (jobs[i]);
            restSettings.push_back (settings[i]);
        }
        return rest.size() == 1 ? std::vector<RenderOutcome> { render (rest.front(), restSettings.front(), progress, stop) } : renderTogether (rest, restSettings, progress, stop);
    };
    return resume (jobs, settings, renderJobs, stop);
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
        // The atomic increment gives each index to one worker. A worker leaves on its first index
        // past the end, so 3 jobs and 2 workers bring next to 5.
        for (auto index = next++; index < numJobs; index = next++)
        {
            work (index, [&fraction = fractions[index]] (double f)
                  {
                      fraction = f;
                  });
            // Work that failed or was skipped may not have reported its full fraction; setting it
            // here lets the total still reach 1.
            fractions[index] = 1.0;
            const std::lock_guard<std::mutex> lock (mutex);
            done.push_back (index);
            doneChanged.notify_one();
        }
    };

    std::vector<std::thread> threads;
    // A thread count of 0 or less still gives one worker, and there are no more workers than jobs.
    // With no jobs, no thread starts and progress is not called.
    const auto numWorkers = juce::jmin (static_cast<size_t> (juce::jmax (1, numThreads)), numJobs);
    for (size_t i = 0; i < numWorkers; ++i)
        threads.emplace_back (worker);

    for (size_t numDone = 0; numDone < numJobs;)
    {
        std::deque<size_t> justDone;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // The timeout keeps the progress moving while long jobs run and none finishes. The
            // condition also catches an index queued before the wait began.
            doneChanged.wait_for (lock, std::chrono::milliseconds (200), [&done]
                                  {
                                      return ! done.empty();
                                  });
            // Taking the whole queue at once lets the callbacks below run without the lock, so a
            // slow one does not hold up the workers.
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

    // The workers use this function's local variables, so they must have ended before it returns.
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
    std::vector<RenderSettings> jobSettings;
    for (const auto& job : jobs)
    {
        results.push_back ({ job, {} });
        jobSettings.push_back (job.settings.value_or (settings));
    }

    // Jobs of one input whose settings run the processor alike share its pass.
    std::vector<std::vector<size_t>> groups;
    for (size_t index = 0; index < jobs.size(); ++index)
    {
        const auto sharing = std::find_if (groups.begin(), groups.end(), [&] (const std::vector<size_t>& group)
                                           {
                                               return jobs[group.front()].input == jobs[index].input && canShareAPass (jobSettings[group.front()], jobSettings[index]);
                                           });
        if (sharing != groups.end())
            sharing->push_back (index);
        else
            groups.push_back ({ index });
    }

    auto work = [&] (size_t index, const ProgressCallback& groupProgress)
    {
        const auto& group = groups[index];
        if (stop != nullptr && stop->load())
        {
            for (const auto member : group)
                results[member].outcome = notTried (results[member].job);
            return;
        }
        std::vector<Job> together;
        std::vector<RenderSettings> theirSettings;
        for (const auto member : group)
        {
            together.push_back (results[member].job);
            theirSettings.push_back (jobSettings[member]);
        }
        auto outcomes = renderGroup (together, theirSettings, groupProgress, stop);
        for (size_t i = 0; i < group.size(); ++i)
            results[group[i]].outcome = std::move (outcomes[i]);
    };

    // The progress line counts files, of which a group finishes several at once.
    int filesDone = 0;
    forEachJob (
        groups.size(), numThreads, work, [&] (size_t index)
        {
            for (const auto member : groups[index])
            {
                ++filesDone;
                if (finished)
                    finished (results[member]);
            }
        },
        [&] (int, double fraction)
        {
            if (progress)
                progress (filesDone, fraction);
        });
    return results;
}
} // namespace KorvanellRender
