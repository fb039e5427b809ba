#include "batch/Resume.h"

#include "chain/Input.h"
#include "chain/Provenance.h"
#include "files/AudioFiles.h"
#include "job/Messages.h"

namespace KorvanellRender
{
namespace
{
/** Reads a job's input whole for the hash of its audio, checking it as a render does; `rate` receives its sample rate. */
juce::Result hashInput (const Job& job, const RenderSettings& settings, juce::String& hash, double& rate, const std::atomic<bool>* stop)
{
    Input input;
    if (auto opened = openInput (job, settings, input, stop); opened.failed())
        return opened;

    rate = input.sampleRate;
    hash = hashAudio (*input.source, input.numChannels, stop);
    if (hash.isEmpty())
        return interrupted (job);
    auto read = finishReading (input.reader.get(), input.warnings);
    return read.failed() && stop != nullptr && stop->load() ? interrupted (job) : read;
}

/**
    For an output in place under --skip-existing: skipped when the last line a render added
    to it is this one's and its audio is still that line's; failed when not, unless
    --overwrite renders it again, which is when there is no outcome yet.
*/
std::optional<RenderOutcome> resumed (const Job& job, const RenderSettings& settings, const juce::String& inputHash, double inputRate, const std::atomic<bool>* stop)
{
    const auto rate = settings.rate.has_value() ? static_cast<double> (*settings.rate) : inputRate;
    if (isKept (job, settings, rate, {}, inputHash, stop))
    {
        RenderOutcome outcome;
        outcome.skipped = true;
        return outcome;
    }
    if (! settings.overwrite)
        return failedOutcome (notRenderedSo (job), renderFailed);
    return std::nullopt;
}
} // namespace

bool isKept (const Job& job, const RenderSettings& settings, double rate, std::optional<float> albumGainDb, const juce::String& inputHash, const std::atomic<bool>* stop)
{
    return isRenderedSo (job.output, provenanceOf (job, settings, rate, albumGainDb, inputHash), job.format, stop);
}

std::vector<std::optional<RenderOutcome>> resume (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const std::atomic<bool>* stop)
{
    std::vector<std::optional<RenderOutcome>> outcomes (jobs.size());
    juce::String inputHash;
    double inputRate = 0.0;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (settings[i].skipExisting && jobs[i].output.existsAsFile())
        {
            if (inputHash.isEmpty())
            {
                // A job alone is read as its render would read it; several share a pass at the input's own rate.
                auto readAs = settings[i];
                if (jobs.size() > 1)
                    readAs.rate.reset();
                if (auto hashed = hashInput (jobs[i], readAs, inputHash, inputRate, stop); hashed.failed())
                {
                    for (size_t j = 0; j < jobs.size(); ++j)
                        outcomes[j] = failedOutcome (stop != nullptr && stop->load() ? interrupted (jobs[j]) : hashed, renderFailed);
                    return outcomes;
                }
            }
            outcomes[i] = resumed (jobs[i], settings[i], inputHash, inputRate, stop);
        }
    return outcomes;
}
} // namespace KorvanellRender
