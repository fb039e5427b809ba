#include "Run.h"

#include "Album.h"
#include "Arguments.h"
#include "Batch.h"
#include "Placement.h"
#include "ProgressLine.h"
#include "Usage.h"

#include <ostream>

namespace KorvanellRender
{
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

    const auto numFiles = static_cast<int> (commandLine.jobs.size());
    const auto numThreads = commandLine.numThreads > 0 ? commandLine.numThreads : juce::SystemStats::getNumCpus();
    ProgressLine progressLine (err, numFiles);
    auto exitCode = success;

    // The lines of the report go out as files finish, so an interrupted run keeps those it finished.
    auto addLine = [&] (const juce::var& object)
    {
        if (commandLine.reportLinesToOutput)
            out << toJsonLine (object) << std::flush;
        else if (commandLine.reportLines != juce::File())
            if (const auto added = appendToFile (commandLine.reportLines, toJsonLine (object)); added.failed())
            {
                err << programName << ": cannot add to the report " << quoted (commandLine.reportLines) << ": " << added.getErrorMessage() << std::endl;
                exitCode = renderFailed;
            }
    };

    auto printResult = [&] (const FileResult& result)
    {
        progressLine.clear();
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

        addLine (toObject (result));
    };

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    auto updateProgress = [&] (int filesDone, double fraction)
    {
        progressLine.update (filesDone, fraction, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0);
    };
    const auto batchProgress = showProgress ? BatchProgressCallback (updateProgress) : BatchProgressCallback();

    std::optional<AlbumResult> album;
    const auto results = commandLine.album
                           ? renderAlbum (commandLine.jobs, commandLine.settings, numThreads, printResult, batchProgress, interrupted, album)
                           : renderAll (commandLine.jobs, commandLine.settings, numThreads, printResult, batchProgress, interrupted);
    progressLine.clear();

    if (album.has_value())
    {
        if (! commandLine.reportLinesToOutput)
            out << albumTable (*album) << std::flush;
        auto* line = new juce::DynamicObject();
        line->setProperty ("album", toObject (*album));
        addLine (line);
    }

    auto numFailed = 0, numSkipped = 0;
    for (const auto& result : results)
    {
        exitCode = juce::jmax (exitCode, result.outcome.exitCode);
        numFailed += result.outcome.exitCode == success ? 0 : 1;
        numSkipped += result.outcome.skipped ? 1 : 0;
    }

    if (commandLine.report != juce::File())
        if (const auto written = writeTextFile (commandLine.report, toJson (results, album), commandLine.replaceReport); written.failed())
        {
            err << programName << ": cannot write the report " << quoted (commandLine.report) << ": " << written.getErrorMessage() << std::endl;
            exitCode = juce::jmax (exitCode, renderFailed);
        }

    // Standard output carries the report's lines alone when asked to.
    auto& summary = commandLine.reportLinesToOutput ? err : out;
    if (numFiles > 1 || (interrupted != nullptr && interrupted->load()))
        summary << programName << ": " << (interrupted != nullptr && interrupted->load() ? "interrupted; " : "") << "rendered "
                << numFiles - numFailed - numSkipped << " of " << numFiles << " files"
                << (numSkipped > 0 ? ", " + juce::String (numSkipped) + " skipped" : "")
                << (numFailed > 0 ? ", " + juce::String (numFailed) + " failed" : "") << std::endl;

    return exitCode;
}
} // namespace KorvanellRender
