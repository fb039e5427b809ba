#include "Render.h"

#include "DemoSignal.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <ostream>

namespace KorvanellRender
{
namespace
{
/** A command-line option that sets one of the plug-in's parameters from the texts the plug-in reads. */
struct ParameterOption
{
    const char* name;
    const char* parameterID;
    juce::String (*stripUnit) (const juce::String&);
    float (*toValue) (const juce::String&);
    std::optional<float> RenderSettings::*value;
};

const ParameterOption parameterOptions[] = {
    { "--drive", ParameterIDs::drive, ParameterText::stripDriveUnit, ParameterText::toDrive, &RenderSettings::drive },
    { "--input-gain", ParameterIDs::inputGain, ParameterText::stripGainUnit, ParameterText::toGain, &RenderSettings::inputGain },
    { "--output-gain", ParameterIDs::outputGain, ParameterText::stripGainUnit, ParameterText::toGain, &RenderSettings::outputGain },
};

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// The plug-in reads a missing number as 0; on the command line that is a typing mistake.
bool startsWithNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    if (*p == '.')
        ++p;

    return juce::CharacterFunctions::isDigit (*p);
}

juce::String parseParameter (const ParameterOption& option,
                             const juce::String& text,
                             const juce::RangedAudioParameter& parameter,
                             RenderSettings& settings)
{
    const auto& range = parameter.getNormalisableRange();
    const auto value = option.toValue (text);

    if (! startsWithNumber (option.stripUnit (text)) || value < range.start || value > range.end)
        return "bad " + juce::String (option.name) + " value '" + text + "': expected a number from "
               + parameter.getText (0.0f, 0) + " to " + parameter.getText (1.0f, 0);

    settings.*option.value = value;
    return {};
}

juce::String parseBlockSize (const juce::String& text, RenderSettings& settings)
{
    // Six digits hold the largest size and are too few to overflow.
    const auto size = text.getIntValue();

    if (text.isEmpty() || text.length() > 6 || ! text.containsOnly ("0123456789") || size < 1 || size > maximumBlockSize)
        return "bad --block-size value '" + text + "': expected a whole number from 1 to " + juce::String (maximumBlockSize);

    settings.blockSize = size;
    return {};
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

/** Where the samples come from: a file's reader or the demo, with its format. */
struct Input
{
    std::unique_ptr<juce::PositionableAudioSource> source;
    int numChannels = 0;
    double sampleRate = 0.0;
};

juce::Result openFile (const juce::File& file, Input& input)
{
    if (! file.exists())
        return juce::Result::fail ("cannot read " + quoted (file) + ": no such file");

    if (file.isDirectory())
        return juce::Result::fail ("cannot read " + quoted (file) + ": it is a directory");

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return juce::Result::fail ("cannot read " + quoted (file) + ": " + stream->getStatus().getErrorMessage().toLowerCase());

    // Formats are told apart by their contents, so a WAV file keeps working whatever its name.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return juce::Result::fail ("cannot read " + quoted (file) + ": not a WAV or AIFF file");

    input.numChannels = static_cast<int> (reader->numChannels);
    input.sampleRate = reader->sampleRate;
    input.source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    return juce::Result::ok();
}

Input openDemo()
{
    auto demo = makeDemoSignal();
    return { std::make_unique<juce::MemoryAudioSource> (demo, true), demo.getNumChannels(), demoSampleRate };
}

juce::Result checkOutput (const RenderSettings& settings)
{
    const auto& output = settings.output;

    if (isSameFile (settings.input, output))
        return juce::Result::fail (quoted (output) + " is the input file; choose another output with -o");

    if (output.isDirectory())
        return juce::Result::fail ("cannot write " + quoted (output) + ": it is a directory");

    if (output.exists() && ! settings.overwrite)
        return juce::Result::fail (quoted (output) + " already exists; use --overwrite to replace it");

    if (! output.getParentDirectory().isDirectory())
        return juce::Result::fail ("cannot write " + quoted (output) + ": no such directory");

    return juce::Result::ok();
}

void applyParameters (const RenderSettings& settings, KorvanellAudioProcessor& processor)
{
    // Set as a host would, so values snap to the parameters' steps.
    for (const auto& option : parameterOptions)
        if (const auto value = settings.*option.value)
            if (auto* parameter = processor.apvts.getParameter (option.parameterID))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
}

/**
    How many samples the processor delays a transient. Its reported latency is the
    oversampler's group delay at DC, in whole samples, but the half-band filters are
    not linear-phase and an impulse comes out peaking later than that. The output is
    lined up on that peak, so it is measured: an impulse through a processor like the
    one rendering, left at its default settings, where it is linear.
*/
int measureDelay (const juce::AudioProcessor::BusesLayout& layout, double sampleRate)
{
    constexpr int blockSize = 64;

    KorvanellAudioProcessor probe;
    probe.setBusesLayout (layout);
    probe.prepareToPlay (sampleRate, blockSize);

    // The peak of a filter's impulse response sits well within twice its group delay.
    const auto length = 2 * probe.getLatencySamples() + blockSize;
    juce::AudioBuffer<float> response (probe.getTotalNumInputChannels(), length);
    response.clear();
    response.setSample (0, 0, 0.5f);

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const auto numSamples = juce::jmin (blockSize, length - start);
        juce::AudioBuffer<float> block (response.getArrayOfWritePointers(), response.getNumChannels(), start, numSamples);
        probe.processBlock (block, midi);
    }

    const auto* samples = response.getReadPointer (0);
    const auto* peak = std::max_element (samples, samples + length, [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return static_cast<int> (peak - samples);
}

/** Draws a bar on a terminal once a render has taken long enough to be worth watching. */
class ProgressBar
{
public:
    explicit ProgressBar (std::ostream& streamToUse) : stream (streamToUse) {}

    ~ProgressBar()
    {
        if (drawnPercent >= 0)
            stream << "\r" << std::string (width + 8, ' ') << "\r" << std::flush;
    }

    void update (double fraction)
    {
        const auto percent = juce::roundToInt (fraction * 100.0);
        if (percent == drawnPercent || juce::Time::getMillisecondCounterHiRes() - startTime < delayMs)
            return;

        const auto filled = static_cast<size_t> (juce::jlimit (0, width, juce::roundToInt (fraction * width)));
        stream << "\r[" << std::string (filled, '#') << std::string (static_cast<size_t> (width) - filled, '.') << "] "
               << percent << "%" << std::flush;
        drawnPercent = percent;
    }

private:
    static constexpr int width = 40;
    static constexpr double delayMs = 500.0;

    std::ostream& stream;
    const double startTime = juce::Time::getMillisecondCounterHiRes();
    int drawnPercent = -1;
};
} // namespace

juce::String usage()
{
    return "Usage: korvanell-render [options] [INPUT]\n"
           "\n"
           "Runs a WAV or AIFF file through Korvanell and writes the result as a WAV file,\n"
           "lined up sample for sample with the input and followed by the processor's short\n"
           "tail. Without INPUT, renders a built-in six-second stereo demo at 48 kHz.\n"
           "\n"
           "Options:\n"
           "  -o, --output PATH    where to write (default: INPUT-korvanell.wav beside\n"
           "                       INPUT, or korvanell-demo.wav here for the demo)\n"
           "  --drive TEXT         drive, 0 to 100, e.g. \"40%\" or \"40\" (default 0%)\n"
           "  --input-gain TEXT    gain before the tube stage, -30 to 30 dB, e.g. \"-3.5 dB\"\n"
           "  --output-gain TEXT   gain after it, -30 to 30 dB (both default to 0 dB)\n"
           "  --block-size N       samples per processing block, 1 to 65536 (default 512)\n"
           "  --float              write 32-bit float samples (default 24-bit integer)\n"
           "  -f, --overwrite      replace the output file if it exists\n"
           "  -h, --help           show this help\n"
           "\n"
           "Values are snapped to the parameters' 0.1 steps, as in a host. Options also\n"
           "take the form --drive=40. The output is never the input, and an existing\n"
           "output is only replaced with --overwrite.\n"
           "\n"
           "Exit status: 0 on success, 1 if the render failed, 2 for bad arguments.\n";
}

CommandLine parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CommandLine commandLine;
    auto& settings = commandLine.settings;
    std::optional<juce::File> input, output;
    bool optionsEnded = false;

    // The parameters' ranges and value texts come from the plug-in itself.
    KorvanellAudioProcessor processor;

    auto fail = [&commandLine] (const juce::String& message)
    {
        commandLine.error = message;
        return commandLine;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (optionsEnded || ! argument.startsWithChar ('-'))
        {
            if (input.has_value())
                return fail ("more than one input file given: '" + input->getFullPathName() + "' and '" + argument + "'");

            input = workingDirectory.getChildFile (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        const auto hasInlineValue = argument.startsWith ("--") && argument.containsChar ('=');
        const auto name = hasInlineValue ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;

        // Values may start with '-' (negative gains), so the next argument is always taken.
        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (hasInlineValue)
                return argument.fromFirstOccurrenceOf ("=", false, false);

            if (i + 1 < arguments.size())
                return arguments[++i];

            return std::nullopt;
        };

        auto* flag = name == "-h" || name == "--help"        ? &commandLine.showHelp
                     : name == "--float"                     ? &settings.floatOutput
                     : name == "-f" || name == "--overwrite" ? &settings.overwrite
                                                             : nullptr;
        if (flag != nullptr)
        {
            if (hasInlineValue)
                return fail ("option " + name + " takes no value");

            *flag = true;
            continue;
        }

        const auto* parameterOption = std::find_if (std::begin (parameterOptions),
                                                    std::end (parameterOptions),
                                                    [&name] (const auto& option) { return name == option.name; });
        const auto takesValue = parameterOption != std::end (parameterOptions)
                                || name == "-o" || name == "--output" || name == "--block-size";

        if (! takesValue)
            return fail ("unknown option '" + name + "'; see --help");

        const auto value = takeValue();
        if (! value.has_value())
            return fail ("option " + name + " needs a value");

        juce::String error;

        if (parameterOption != std::end (parameterOptions))
            error = parseParameter (*parameterOption, *value, *processor.apvts.getParameter (parameterOption->parameterID), settings);
        else if (name == "--block-size")
            error = parseBlockSize (*value, settings);
        else if (value->isEmpty())
            error = "option " + name + " needs a path";
        else
            output = workingDirectory.getChildFile (*value);

        if (error.isNotEmpty())
            return fail (error);
    }

    if (input.has_value())
        settings.input = *input;

    if (output.has_value())
        settings.output = *output;
    else if (input.has_value())
        settings.output = input->getSiblingFile (input->getFileNameWithoutExtension() + "-korvanell.wav");
    else
        settings.output = workingDirectory.getChildFile ("korvanell-demo.wav");

    return commandLine;
}

juce::Result render (const RenderSettings& settings, const ProgressCallback& progress)
{
    Input input;

    if (settings.input == juce::File())
    {
        input = openDemo();
    }
    else if (auto opened = openFile (settings.input, input); opened.failed())
    {
        return opened;
    }

    if (auto outputChecked = checkOutput (settings); outputChecked.failed())
        return outputChecked;

    KorvanellAudioProcessor processor;
    applyParameters (settings, processor);

    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (input.numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    if (! processor.setBusesLayout (layout))
        return juce::Result::fail ("cannot render " + quoted (settings.input) + ": it has " + juce::String (input.numChannels)
                                   + " channels, and Korvanell takes mono or stereo");

    // Sizes are checked when parsing; this keeps a caller who skipped that from looping forever.
    const auto blockSize = juce::jlimit (1, maximumBlockSize, settings.blockSize);

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (input.sampleRate, blockSize);
    processor.prepareToPlay (input.sampleRate, blockSize);

    // The output starts `delay` samples into what the processor produces, and the input
    // is followed by silence long enough to flush both the delay and the tail.
    const auto delay = static_cast<juce::int64> (measureDelay (layout, input.sampleRate));
    const auto tail = static_cast<juce::int64> (std::ceil (processor.getTailLengthSeconds() * input.sampleRate));
    const auto totalLength = delay + input.source->getTotalLength() + tail;

    juce::TemporaryFile temporary (settings.output, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
    auto* fileStream = stream.get();

    auto writeFailed = [&settings, fileStream]
    {
        const auto reason = fileStream->getStatus().getErrorMessage().toLowerCase();
        return juce::Result::fail ("cannot write " + quoted (settings.output) + ": " + reason);
    };

    if (fileStream->failedToOpen())
        return writeFailed();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (fileStream,
                                                                          input.sampleRate,
                                                                          static_cast<unsigned int> (input.numChannels),
                                                                          settings.floatOutput ? 32 : 24,
                                                                          {},
                                                                          0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write " + quoted (settings.output) + " as WAV");

    stream.release(); // now the writer's

    juce::AudioBuffer<float> buffer (input.numChannels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < totalLength; position += blockSize)
    {
        const auto numSamples = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), totalLength - position));
        buffer.setSize (input.numChannels, numSamples, false, false, true);

        // Past its end the source gives silence.
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
        processor.processBlock (buffer, midi);

        const auto skip = static_cast<int> (juce::jlimit (juce::int64 { 0 }, static_cast<juce::int64> (numSamples), delay - position));
        if (skip < numSamples && ! writer->writeFromAudioSampleBuffer (buffer, skip, numSamples - skip))
            return writeFailed();

        if (progress)
            progress (static_cast<double> (position + numSamples) / static_cast<double> (totalLength));
    }

    writer->flush();
    fileStream->flush();
    if (fileStream->getStatus().failed())
        return writeFailed();

    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + quoted (settings.output) + ": could not move the finished file into place");

    return juce::Result::ok();
}

int run (const juce::StringArray& arguments,
         const juce::File& workingDirectory,
         std::ostream& out,
         std::ostream& err,
         bool showProgress)
{
    const auto commandLine = parseArguments (arguments, workingDirectory);

    if (commandLine.error.isNotEmpty())
    {
        err << programName << ": " << commandLine.error << std::endl;
        return badArguments;
    }

    if (commandLine.showHelp)
    {
        out << usage();
        return success;
    }

    const auto result = [&]
    {
        ProgressBar progressBar (err);
        auto update = [&progressBar] (double fraction) { progressBar.update (fraction); };
        return render (commandLine.settings, showProgress ? ProgressCallback (update) : ProgressCallback());
    }();

    if (result.failed())
    {
        err << programName << ": " << result.getErrorMessage() << std::endl;
        return renderFailed;
    }

    out << programName << ": wrote " << quoted (commandLine.settings.output) << std::endl;
    return success;
}
} // namespace KorvanellRender
