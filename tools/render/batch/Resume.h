#pragma once

#include "job/Outcome.h"
#include "loudness/Levels.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace KorvanellRender
{
/**
    Whether a job's output in place is the file this render would write: the last line a
    render added to it is this one's, at this rate and album gain, from the input whose
    audio has this hash, and its audio is still that line's. `meter`, when given, measures
    the file in the same read (with the settings' dual mono), for the figures of a file kept.
*/
bool isKept (const Job& job,
             const RenderSettings& settings,
             double rate,
             std::optional<float> albumGainDb,
             const juce::String& inputHash,
             const std::atomic<bool>* stop,
             LevelMeter* meter = nullptr);

/** Renders the jobs of one input it is handed (their indices), and gives their outcomes in that order. */
using RenderJobs = std::function<std::vector<RenderOutcome> (const std::vector<size_t>&)>;

/**
    Renders the jobs of one input under --skip-existing, through `renderJobs`, leaving
    alone each output in place that is kept (isKept): skipped, or failed when it was made
    otherwise, unless --overwrite renders it again. An output in place is judged by its
    line, then by its own audio, then by the hash of the input's audio: the input is read
    for that hash alone only when nothing of it is rendered, or when an output it may not
    keep is to be rendered again; else the hash is the one the render's pass read. So an
    input is decoded once, but where an output in place, made at these settings from
    other audio, is rendered again with --overwrite. Returns the outcomes in the jobs' order.
*/
std::vector<RenderOutcome> resume (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const RenderJobs& renderJobs, const std::atomic<bool>* stop);
} // namespace KorvanellRender
