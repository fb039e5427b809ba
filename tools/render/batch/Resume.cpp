#include "batch/Resume.h"

#include "chain/Input.h"
#include "chain/Output.h"
#include "chain/Provenance.h"
#include "files/AudioFiles.h"
#include "files/LossyFile.h"
#include "files/SoundFile.h"
#include "job/Messages.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace KorvanellRender
{
namespace
{
/**
    An output in place, opened once to be judged: the last line a render added to it is
    read as it opens, its audio only once that line could be this render's. An MP3 or
    Opus file is decoded: the hash its line gives is of what its encoder was handed,
    which no decoder gives back, so its audio need only decode whole.
*/
class OutputInPlace
{
public:
    /** Opens the output, of the job's format; one that does not open, or opens with a warning, is no render's. */
    OutputInPlace (const juce::File& output, FileFormat formatToUse, const std::atomic<bool>* stop)
        : format (formatToUse)
    {
        juce::StringArray warnings;
        std::unique_ptr<SoundFileReader> decoder;
        const auto opened = isLossy (format) ? openLossyFile (output, format, decoder) : openAudioFile (output, reader, warnings, stop);
        if (decoder != nullptr)
            reader = std::move (decoder);
        if (opened.failed() || ! warnings.isEmpty())
            reader.reset();
        else
            line = lastRenderLine (static_cast<SoundFileReader&> (*reader).tags);
    }

    /** The rate the file runs at, which a render delivered it at. */
    double sampleRate() const { return reader != nullptr ? reader->sampleRate : 0.0; }

    /** False when its line is not `provenance`'s up to the input's hash: it is no output of this render's, whichever input's audio it was made from. */
    bool couldBe (const juce::String& provenance) const { return reader != nullptr && line.startsWith (provenance.upToLastOccurrenceOf (" audio ", true, false)); }

    /**
        Whether its audio is still the audio its line was written with, read whole the first
        time it is asked (a stopped read is no); `meter`, when given, measures it in that read.
    */
    bool holdsItsAudio (const std::atomic<bool>* stop, LevelMeter* meter = nullptr, bool dualMono = false)
    {
        if (! heldAudio.has_value())
            heldAudio = reader != nullptr && readsAsItsLineSays (stop, meter, dualMono);
        return *heldAudio;
    }

    /** Whether it is this render's: its line is `provenance`, with the input's hash, and it holdsItsAudio. */
    bool isRenderedSo (const juce::String& provenance, const std::atomic<bool>* stop, LevelMeter* meter = nullptr, bool dualMono = false)
    {
        const auto expected = provenance.upToLastOccurrenceOf (outputPart, true, false);
        return reader != nullptr && line.startsWith (expected) && line.substring (expected.length()) == ownHash() && holdsItsAudio (stop, meter, dualMono);
    }

private:
    /** The hash its line gives its own audio. */
    juce::String ownHash() const { return line.fromLastOccurrenceOf (outputPart, false, false); }

    /** Reads the file whole, measuring it into `meter` when given: whether its audio hashes to ownHash. */
    bool readsAsItsLineSays (const std::atomic<bool>* stop, LevelMeter* meter, bool dualMono)
    {
        const auto numChannels = static_cast<int> (reader->numChannels);
        if (meter != nullptr && ! meter->prepare (numChannels, reader->sampleRate, dualMono))
            return false;

        juce::String hash;
        const auto read = hashWhole (*reader, hash, meter, stop);
        // A stopped read has no hash, and a file read only in part no verdict.
        juce::StringArray warnings;
        return read.wasOk() && (isLossy (format) || hash == ownHash()) && finishReading (reader.get(), warnings).wasOk() && warnings.isEmpty();
    }

    const FileFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader; // none when it is no render's
    juce::String line;                               // the last line a render added to it
    std::optional<bool> heldAudio;                   // holdsItsAudio's answer, once it is read
};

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

/** The outcome of an output in place that is not this render's: failed, unless --overwrite renders it again, which is when there is no outcome yet. */
std::optional<RenderOutcome> notKept (const Job& job, const RenderSettings& settings)
{
    if (! settings.overwrite)
        return failedOutcome (notRenderedSo (job));
    return std::nullopt;
}

/** The outcome of a job whose output in place is kept. */
std::optional<RenderOutcome> skippedOutcome()
{
    RenderOutcome outcome;
    outcome.skipped = true;
    return outcome;
}

/** The rate a job's output is delivered at, from its input at `inputRate`. */
double rateOf (const RenderSettings& settings, double inputRate)
{
    return settings.rate.has_value() ? static_cast<double> (*settings.rate) : inputRate;
}

/** What resuming knows of one input's jobs as it goes. */
struct Resuming
{
    const std::vector<Job>& jobs;
    const std::vector<RenderSettings>& settings;
    const std::atomic<bool>* stop;
    std::vector<std::optional<RenderOutcome>> outcomes;  // each job's, once it has one; none to render it
    std::vector<std::unique_ptr<OutputInPlace>> inPlace; // each output in place that waits for the input's hash
};

/**
    Judges each output in place by its line, then by its own audio: one that no input's
    audio could make this render's is not kept, whatever the input holds; the rest wait in
    `inPlace` for the input's hash. True when any job has an output in place.
*/
bool judgeByThemselves (Resuming& run)
{
    auto judged = false;
    for (size_t i = 0; i < run.jobs.size(); ++i)
        if (run.settings[i].skipExisting && run.jobs[i].output.existsAsFile())
        {
            judged = true;
            auto output = std::make_unique<OutputInPlace> (run.jobs[i].output, run.jobs[i].format, run.stop);
            // A render at the input's own rate delivered it at the input's.
            const auto provenance = provenanceOf (run.jobs[i], run.settings[i], rateOf (run.settings[i], output->sampleRate()), {});
            if (output->couldBe (provenance) && output->holdsItsAudio (run.stop))
                run.inPlace[i] = std::move (output);
            else
                run.outcomes[i] = notKept (run.jobs[i], run.settings[i]);
        }
    return judged;
}

/**
    Judges the outputs waiting by the hash of the input's audio: the one a render of
    `rendered` read, or else the input read now for it. Fails when it cannot be read.
*/
juce::Result judgeByInput (Resuming& run, const std::vector<RenderOutcome>& rendered)
{
    const auto waiting = std::find_if (run.inPlace.begin(), run.inPlace.end(), [] (const auto& output)
                                       {
                                           return output != nullptr;
                                       });
    if (waiting == run.inPlace.end())
        return juce::Result::ok();

    juce::String inputHash;
    double inputRate = 0.0;
    const auto read = std::find_if (rendered.begin(), rendered.end(), [] (const RenderOutcome& outcome)
                                    {
                                        return outcome.inputHash.isNotEmpty();
                                    });
    if (read != rendered.end())
    {
        inputHash = read->inputHash;
        inputRate = read->inputRate;
    }
    else
    {
        // A job alone is read as its render would read it; several share a pass at the input's own rate.
        const auto first = static_cast<size_t> (waiting - run.inPlace.begin());
        auto readAs = run.settings[first];
        if (run.jobs.size() > 1)
            readAs.rate.reset();
        if (auto hashed = hashInput (run.jobs[first], readAs, inputHash, inputRate, run.stop); hashed.failed())
            return hashed;
    }

    for (size_t i = 0; i < run.jobs.size(); ++i)
        if (auto output = std::move (run.inPlace[i]))
        {
            const auto provenance = provenanceOf (run.jobs[i], run.settings[i], rateOf (run.settings[i], inputRate), {}, inputHash);
            run.outcomes[i] = output->isRenderedSo (provenance, run.stop) ? skippedOutcome() : notKept (run.jobs[i], run.settings[i]);
        }
    return juce::Result::ok();
}

/** The jobs that have no outcome yet and wait for no hash: those to render. */
std::vector<size_t> toRender (const Resuming& run)
{
    std::vector<size_t> indices;
    for (size_t i = 0; i < run.jobs.size(); ++i)
        if (! run.outcomes[i].has_value() && run.inPlace[i] == nullptr)
            indices.push_back (i);
    return indices;
}

/** Fails every job of the input with the result, or as stopped where a stop came. */
std::vector<RenderOutcome> failEvery (const Resuming& run, const juce::Result& result)
{
    std::vector<RenderOutcome> outcomes;
    for (const auto& job : run.jobs)
        outcomes.push_back (failedOutcome (run.stop != nullptr && run.stop->load() ? interrupted (job) : result));
    return outcomes;
}
} // namespace

bool isKept (const Job& job,
             const RenderSettings& settings,
             double rate,
             std::optional<float> albumGainDb,
             const juce::String& inputHash,
             const std::atomic<bool>* stop,
             LevelMeter* meter)
{
    return OutputInPlace (job.output, job.format, stop).isRenderedSo (provenanceOf (job, settings, rate, albumGainDb, inputHash), stop, meter, settings.dualMono);
}

std::vector<RenderOutcome> resume (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const RenderJobs& renderJobs, const std::atomic<bool>* stop)
{
    Resuming run { jobs, settings, stop, std::vector<std::optional<RenderOutcome>> (jobs.size()), std::vector<std::unique_ptr<OutputInPlace>> (jobs.size()) };
    if (judgeByThemselves (run) && stop != nullptr && stop->load())
        return failEvery (run, juce::Result::ok());

    // The input is read for its hash alone where no render reads it, or where an output
    // its hash may not keep is to be rendered again, which is known before the render.
    auto overwriteWaits = false;
    for (size_t i = 0; i < jobs.size(); ++i)
        overwriteWaits = overwriteWaits || (run.inPlace[i] != nullptr && settings[i].overwrite);
    if (overwriteWaits || toRender (run).empty())
        if (auto hashed = judgeByInput (run, {}); hashed.failed())
            return failEvery (run, hashed);

    const auto rendering = toRender (run);
    if (! rendering.empty())
    {
        // The rest have waited for the hash of the input the render's pass read, or failing that, read now.
        auto rendered = renderJobs (rendering);
        const auto hashed = judgeByInput (run, rendered);
        for (size_t k = 0; k < rendering.size(); ++k)
            run.outcomes[rendering[k]] = std::move (rendered[k]);
        for (size_t i = 0; i < jobs.size(); ++i)
            if (! run.outcomes[i].has_value())
                run.outcomes[i] = failedOutcome (stop != nullptr && stop->load() ? interrupted (jobs[i]) : hashed);
    }

    std::vector<RenderOutcome> outcomes;
    for (auto& outcome : run.outcomes)
        outcomes.push_back (std::move (*outcome));
    return outcomes;
}
} // namespace KorvanellRender
