#include "batch/Resume.h"

#include "chain/Input.h"
#include "chain/Output.h"
#include "chain/Provenance.h"
#include "files/AudioFiles.h"
#include "files/SoundFile.h"
#include "job/Messages.h"

#include <memory>
#include <optional>

namespace KorvanellRender
{
namespace
{
/**
    An output in place, opened once to be judged: the last line a render added to it is
    read as it opens, its audio only once that line could be this render's.
*/
class OutputInPlace
{
public:
    /** Opens the output; one that does not open, or opens with a warning, is no render's. */
    OutputInPlace (const juce::File& output, const std::atomic<bool>* stop)
    {
        juce::StringArray warnings;
        if (openAudioFile (output, reader, warnings, stop).failed() || ! warnings.isEmpty())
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

        AudioHash hash;
        const auto read = readWhole (
            *reader, [&] (const juce::AudioBuffer<float>& buffer, int numSamples)
            {
                hash.add (buffer.getArrayOfReadPointers(), numChannels, 0, numSamples);
                if (meter != nullptr)
                    meter->add (buffer, 0, numSamples);
            },
            stop);
        // A stopped read has no hash, and a file read only in part no verdict.
        juce::StringArray warnings;
        return read.wasOk() && hash.text() == ownHash() && finishReading (reader.get(), warnings).wasOk() && warnings.isEmpty();
    }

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
        return failedOutcome (notRenderedSo (job), renderFailed);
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
} // namespace

bool isKept (const Job& job,
             const RenderSettings& settings,
             double rate,
             std::optional<float> albumGainDb,
             const juce::String& inputHash,
             const std::atomic<bool>* stop,
             LevelMeter* meter)
{
    return OutputInPlace (job.output, stop).isRenderedSo (provenanceOf (job, settings, rate, albumGainDb, inputHash), stop, meter, settings.dualMono);
}

std::vector<std::optional<RenderOutcome>> resume (const std::vector<Job>& jobs, const std::vector<RenderSettings>& settings, const std::atomic<bool>* stop)
{
    // Each output in place is judged by its line first, then by its own audio: one that no
    // input's audio could make this render's needs no hash of the input, which is then
    // read only as it is rendered.
    std::vector<std::optional<RenderOutcome>> outcomes (jobs.size());
    std::vector<std::unique_ptr<OutputInPlace>> inPlace (jobs.size());
    std::optional<size_t> toHash;
    auto judged = false;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (settings[i].skipExisting && jobs[i].output.existsAsFile())
        {
            judged = true;
            inPlace[i] = std::make_unique<OutputInPlace> (jobs[i].output, stop);
            // A render at the input's own rate delivered it at the input's.
            if (inPlace[i]->couldBe (provenanceOf (jobs[i], settings[i], rateOf (settings[i], inPlace[i]->sampleRate()), {})) && inPlace[i]->holdsItsAudio (stop))
                toHash = toHash.value_or (i);
            else
            {
                outcomes[i] = notKept (jobs[i], settings[i]);
                inPlace[i].reset();
            }
        }
    // A stop (which no output read for its audio answers), or an input that cannot be read
    // for its hash, fails every job of the input.
    const auto failEvery = [&] (const juce::Result& result)
    {
        for (size_t j = 0; j < jobs.size(); ++j)
            outcomes[j] = failedOutcome (stop != nullptr && stop->load() ? interrupted (jobs[j]) : result, renderFailed);
        return outcomes;
    };
    if (judged && stop != nullptr && stop->load())
        return failEvery (juce::Result::ok());
    if (! toHash.has_value())
        return outcomes;

    // A job alone is read as its render would read it; several share a pass at the input's own rate.
    auto readAs = settings[*toHash];
    if (jobs.size() > 1)
        readAs.rate.reset();
    juce::String inputHash;
    double inputRate = 0.0;
    if (auto hashed = hashInput (jobs[*toHash], readAs, inputHash, inputRate, stop); hashed.failed())
        return failEvery (hashed);

    for (size_t i = 0; i < jobs.size(); ++i)
        if (inPlace[i] != nullptr)
        {
            const auto provenance = provenanceOf (jobs[i], settings[i], rateOf (settings[i], inputRate), {}, inputHash);
            outcomes[i] = inPlace[i]->isRenderedSo (provenance, stop) ? skippedOutcome() : notKept (jobs[i], settings[i]);
        }
    return outcomes;
}
} // namespace KorvanellRender
