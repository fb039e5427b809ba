#include "job/Outcome.h"

namespace KorvanellRender
{
ProgressCallback partOf (const ProgressCallback& progress, int index, int numParts)
{
    if (! progress)
        return {};
    return [progress, index, numParts] (double fraction)
    {
        progress ((index + fraction) / numParts);
    };
}

RenderOutcome failedOutcome (const juce::Result& result)
{
    RenderOutcome outcome;
    outcome.exitCode = renderFailed;
    outcome.error = result.getErrorMessage();
    return outcome;
}
} // namespace KorvanellRender
