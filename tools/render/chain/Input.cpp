#include "chain/Input.h"

#include "chain/DemoSignal.h"
#include "files/SoundFile.h"
#include "job/Messages.h"
#include "rate/RateConverter.h"

namespace KorvanellRender
{
juce::String hertz (double rate)
{
    return juce::String::formatted ("%.10g Hz", rate);
}

juce::Result checkHeld (const Job& job, const Input& input)
{
    // Its output would be the processor's tail alone: dither, where a file was expected.
    if (input.source->getTotalLength() <= 0)
        return juce::Result::fail ("cannot render " + quoted (job.input) + ": it holds no samples");
    return juce::Result::ok();
}

double deliveredRate (const RenderSettings& settings, const Input& input)
{
    return settings.rate.has_value() ? static_cast<double> (*settings.rate) : input.sampleRate;
}

RenderOutcome outcomeFrom (const Input& input)
{
    RenderOutcome outcome;
    outcome.warnings = input.warnings;
    outcome.inputHash = input.audioHash;
    outcome.inputRate = input.sampleRate;
    return outcome;
}

juce::Result checkRate (const Job& job, const RenderSettings& settings, const Input& input)
{
    // The demo runs at 48 kHz, which converts to every delivery rate.
    if (! settings.rate.has_value() || RateConverter::canConvert (input.sampleRate, *settings.rate))
        return juce::Result::ok();

    juce::StringArray rates;
    for (const auto rate : deliveryRates)
        rates.add (juce::String (rate));
    return juce::Result::fail ("cannot render " + quoted (job.input) + ": it runs at " + hertz (input.sampleRate) + ", and --rate converts from "
                               + rates.joinIntoString (", ") + " Hz alone");
}

juce::Result openInput (const Job& job, const RenderSettings& settings, Input& input, const std::atomic<bool>* stop)
{
    const auto& file = job.input;
    if (file == juce::File())
    {
        auto demo = makeDemoSignal();
        input.numChannels = demo.getNumChannels();
        input.sampleRate = demoSampleRate;
        input.source = std::make_unique<juce::MemoryAudioSource> (demo, true);
        return juce::Result::ok();
    }

    if (auto opened = openAudioFile (file, input.reader, input.warnings, stop); opened.failed())
        return stop != nullptr && stop->load() ? interrupted (job) : opened;

    input.numChannels = static_cast<int> (input.reader->numChannels);
    input.sampleRate = input.reader->sampleRate;
    input.source = std::make_unique<juce::AudioFormatReaderSource> (input.reader.get(), false);

    const auto cannotRender = "cannot render " + quoted (file) + ": ";

    if (const auto why = whyCannotTake (input.numChannels); why.isNotEmpty())
        return juce::Result::fail (cannotRender + why);

    // Written so that a rate that is not a number fails too.
    if (! (input.sampleRate >= minimumSampleRate && input.sampleRate <= maximumSampleRate))
        return juce::Result::fail (cannotRender + "it runs at " + hertz (input.sampleRate) + ", and Korvanell takes "
                                   + juce::String (minimumSampleRate) + " to " + hertz (maximumSampleRate));

    if (auto converts = checkRate (job, settings, input); converts.failed())
        return converts;

    if (auto held = checkHeld (job, input); held.failed())
        return held;

    input.tags = static_cast<SoundFileReader&> (*input.reader).tags;
    return juce::Result::ok();
}
} // namespace KorvanellRender
