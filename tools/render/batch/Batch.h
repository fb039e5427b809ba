#pragma once

#include "job/Outcome.h"

namespace KorvanellRender
{
/** Called on the calling thread as each file finishes, in the order they finish. */
using FinishedCallback = std::function<void (const FileResult&)>;

/** Called on the calling thread a few times a second with files finished and the fraction of all the work done. */
using BatchProgressCallback = std::function<void (int filesDone, double fraction)>;

/**
    Runs work (index, progress) for every index from 0 to numJobs on up to numThreads
    threads, and calls finished (index) on the calling thread as each ends, in the order
    they end, and progress a few times a second.
*/
void forEachJob (size_t numJobs,
                 int numThreads,
                 const std::function<void (size_t, const ProgressCallback&)>& work,
                 const std::function<void (size_t)>& finished,
                 const BatchProgressCallback& progress);

/**
    Renders every job on up to numThreads threads, each file with a processor of its
    own and at its own settings, when a manifest gave it some. A failing file fails
    alone. Once `stop` is set, renders under way stop and leave nothing behind, and
    jobs not started fail without being tried. Returns the results in the jobs' order.
*/
std::vector<FileResult> renderAll (const std::vector<Job>& jobs,
                                   const RenderSettings& settings,
                                   int numThreads,
                                   const FinishedCallback& finished,
                                   const BatchProgressCallback& progress,
                                   const std::atomic<bool>* stop);

} // namespace KorvanellRender
