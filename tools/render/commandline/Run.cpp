#include "commandline/Run.h"

#include "batch/Album.h"
#include "batch/Batch.h"
#include "commandline/Arguments.h"
#include "commandline/ProgressLine.h"
#include "commandline/Report.h"
#include "commandline/Usage.h"
#include "files/Placement.h"
#include "job/Messages.h"
#include "job/Program.h"

#include <ostream>

namespace KorvanellRender
{
namespace
{
/** Adds one line to the report's lines, on standard output or in their file, as each file finishes, so that an interrupted run keeps those it finished; false when the file cannot take it. */
bool addReportLine (const CommandLine& commandLine, const juce::var& object, std::ostream& out, std::ostream& err)
{
    if (commandLine.reportLinesToOutput)
        out << toJsonLine (object) << std::flush;
    else if (commandLine.reportLines != juce::File())
        if (const auto added = appendToFile (commandLine.reportLines, toJsonLine (object)); added.failed())
        {
            err << programName << ": cannot add to the report " << quoted (commandLine.reportLines) << ": " << added.getErrorMessage() << std::endl;
            return false;
        }
    return true;
}

/** Keeps the progress line up to date as the files render, with the time taken from now. */
BatchProgressCallback progressCallback (ProgressLine& progressLine)
{
    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    return [&progressLine, startTime] (int filesDone, double fraction)
    {
        progressLine.update (filesDone, fraction, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0);
    };
}

/** Tells the user how one file went: its warnings, then its error, its skip, or what was written and its levels. */
void printResult (const CommandLine& commandLine, const FileResult& result, std::ostream& out, std::ostream& err)
{
    const auto& outcome = result.outcome;

    for (const auto& warning : outcome.warnings)
        err << programName << ": " << warning << std::endl;

    if (outcome.exitCode != success)
        err << programName << ": " << outcome.error << std::endl;
    else if (commandLine.reportLinesToOutput)
        ; // the line below says it all
    else if (outcome.skipped)
        out << programName << ": skipped " << quoted (result.job.output) << ": it is in place, rendered from this input at these settings" << std::endl;
    else
        out << programName << ": wrote " << quoted (result.job.output) << "\n"
            << levelTable (outcome) << std::flush;
}

/** Writes the whole report where --report asks for it; false, having said why, when it cannot. */
bool writeReport (const CommandLine& commandLine, const std::vector<FileResult>& results, const std::optional<AlbumResult>& album, std::ostream& err)
{
    if (commandLine.report != juce::File())
        if (const auto written = writeTextFile (commandLine.report, toJson (results, album), commandLine.replaceReport); written.failed())
        {
            err << programName << ": cannot write the report " << quoted (commandLine.report) << ": " << written.getErrorMessage() << std::endl;
            return false;
        }
    return true;
}

/** Says how many files were rendered, skipped and failed, when there were several or the run was interrupted. */
void printSummary (const CommandLine& commandLine, const std::vector<FileResult>& results, const std::atomic<bool>* interrupted, std::ostream& out, std::ostream& err)
{
    const auto numFiles = static_cast<int> (commandLine.jobs.size());
    auto numFailed = 0, numSkipped = 0;
    for (const auto& result : results)
    {
        numFailed += result.outcome.exitCode == success ? 0 : 1;
        numSkipped += result.outcome.skipped ? 1 : 0;
    }

    // Standard output carries the report's lines alone when asked to.
    auto& summary = commandLine.reportLinesToOutput ? err : out;
    if (numFiles > 1 || (interrupted != nullptr && interrupted->load()))
        summary << programName << ": " << (interrupted != nullptr && interrupted->load() ? "interrupted; " : "") << "rendered "
                << numFiles - numFailed - numSkipped << " of " << numFiles << " files"
                << (numSkipped > 0 ? ", " + juce::String (numSkipped) + " skipped" : "")
                << (numFailed > 0 ? ", " + juce::String (numFailed) + " failed" : "") << std::endl;
}
} // namespace

int run (const std::vector<std::string>& arguments,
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

    const auto numThreads = commandLine.numThreads > 0 ? commandLine.numThreads : juce::SystemStats::getNumCpus();
    ProgressLine progressLine (err, static_cast<int> (commandLine.jobs.size()));
    auto exitCode = success;

    auto addLine = [&] (const juce::var& object)
    {
        if (! addReportLine (commandLine, object, out, err))
            exitCode = renderFailed;
    };

    auto finished = [&] (const FileResult& result)
    {
        progressLine.clear();
        printResult (commandLine, result, out, err);
        addLine (toObject (result));
    };

    const auto batchProgress = showProgress ? progressCallback (progressLine) : BatchProgressCallback();

    std::optional<AlbumResult> album;
    const auto results = commandLine.album
                           ? renderAlbum (commandLine.jobs, commandLine.settings, numThreads, finished, batchProgress, interrupted, album)
                           : renderAll (commandLine.jobs, commandLine.settings, numThreads, finished, batchProgress, interrupted);
    progressLine.clear();

    if (album.has_value())
    {
        if (! commandLine.reportLinesToOutput)
            out << albumTable (*album) << std::flush;
        auto* line = new juce::DynamicObject();
        line->setProperty ("album", toObject (*album));
        addLine (line);
    }

    for (const auto& result : results)
        exitCode = juce::jmax (exitCode, result.outcome.exitCode);
    if (! writeReport (commandLine, results, album, err))
        exitCode = juce::jmax (exitCode, renderFailed);

    printSummary (commandLine, results, interrupted, out, err);
    return exitCode;
}
} // namespace KorvanellRender
