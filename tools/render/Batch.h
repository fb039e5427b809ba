#pragma once

#include "Report.h"

#include <iosfwd>

namespace KorvanellRender
{
/** A line on a terminal with files done, percent and time left, redrawn in place once a run has taken long enough to watch. */
class ProgressLine
{
public:
    ProgressLine (std::ostream& stream, int numFiles);
    ~ProgressLine();

    /** Redraws the line for the files finished and the fraction of all the work done, after the time elapsed so far. */
    void update (int filesDone, double fraction, double elapsedSeconds);

    /** Takes the line off the terminal so that other output can be printed. */
    void clear();

    static constexpr double delaySeconds = 0.5;

private:
    std::ostream& stream;
    const int numFiles;
    int drawnLength = 0;

    JUCE_DECLARE_NON_COPYABLE (ProgressLine)
};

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

/**
    The whole program: parses the arguments, renders, prints each file's levels on out
    and errors and warnings on err (one line each, prefixed with the program's name),
    and keeps a progress line on err when showProgress is set. Stops, leaving no
    partial file, once `interrupted` is set. `--manifest -` reads standardInput.
*/
int run (const juce::StringArray& arguments,
         const juce::File& workingDirectory,
         std::ostream& out,
         std::ostream& err,
         bool showProgress,
         const std::atomic<bool>* interrupted = nullptr,
         std::istream* standardInput = nullptr);
} // namespace KorvanellRender
