#pragma once

#include "batch/Batch.h"

namespace KorvanellRender
{
/**
    Renders every job at one output gain, chosen so that all the outputs together, gated
    as one programme, meet the --loudness target and none crosses --true-peak-max. Each
    file goes through the processor once, on up to numThreads threads; its output is kept
    until the gain is known. Files are put in place only once every one is written at
    that gain, so that a failure or a stop never leaves an album at two gains; the files
    an earlier run put there (--overwrite) are set aside until then, and put back should
    one file fail to go in place. `album` receives the album's figures once its gain is chosen.
*/
std::vector<FileResult> renderAlbum (const std::vector<Job>& jobs,
                                     const RenderSettings& settings,
                                     int numThreads,
                                     const FinishedCallback& finished,
                                     const BatchProgressCallback& progress,
                                     const std::atomic<bool>* stop,
                                     std::optional<AlbumResult>& album);
} // namespace KorvanellRender
