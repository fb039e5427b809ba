#pragma once

#include "job/Outcome.h"

#include <atomic>
#include <optional>
#include <vector>

namespace KorvanellRender
{
/**
    Whether a job's output in place is the file this render would write: the last line a
    render added to it is this one's, at this rate and album gain, from the input whose
    audio has this hash, and its audio is still that line's.
*/
bool isKept (const Job& job, const RenderSettings& settings, double rate, std::optional<float> albumGainDb, const juce::String& inputHash, const std::atomic<bool>* stop);

/**
    Resumes the jobs of one input under --skip-existing: each whose output is in place
    gets its outcome here, skipped when it is kept (isKept), failed when it was made
    otherwise, unless --overwrite renders it again; a job with none is for the caller to
    render. The input is read once for all of them, and only when one has an output in place.
*/
std::vector<std::optional<RenderOutcome>> resume (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const std::atomic<bool>* stop);
} // namespace KorvanellRender
