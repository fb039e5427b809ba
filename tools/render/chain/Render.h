#pragma once

#include "job/Outcome.h"

#include <atomic>
#include <functional>

namespace KorvanellRender
{
/**
    Runs one job's input through the processor and writes its output, lined up sample
    for sample with the input and followed by the processor's tail, measuring both.
    The output is written to a hidden temporary file beside it and only moved into
    place once complete, so a failed, refused or stopped render leaves nothing behind.
    Stops early, failing, at the first failed write or once `stop` is set. With a
    loudness target the output gain is chosen from the output itself, which the
    processor makes once, and the output figures are the written file's. With
    --skip-existing an output already in place is left alone and the job skipped.
*/
RenderOutcome render (const Job& job,
                      const RenderSettings& settings,
                      const ProgressCallback& progress = {},
                      const std::atomic<bool>* stop = nullptr);

/**
    Renders several jobs of one input, whose settings can share a pass, from a single pass
    through the processor: each output is the file its own render would write, with its
    own line saying what made it, and fails or is skipped on its own. Returns the
    outcomes in the jobs' order.
*/
std::vector<RenderOutcome> renderTogether (const std::vector<Job>& jobs,
                                           const std::vector<RenderSettings>& settings,
                                           const ProgressCallback& progress = {},
                                           const std::atomic<bool>* stop = nullptr);

/** True when two renders of one input run the processor alike and so can share its pass. */
bool canShareAPass (const RenderSettings& a, const RenderSettings& b);

} // namespace KorvanellRender
