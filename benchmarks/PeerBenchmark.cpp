// Times any LV2 or VST3 plug-in the way a DAW runs it: stereo, 48 kHz, 512-sample
// blocks, the same loud two-tone signal for every plug-in, through JUCE's hosting
// classes. Prints CPU nanoseconds per stereo frame and the real-time factor, and any
// oversampling setting the plug-in shows, so peers can be compared in one run.
//
//   korvanell_peer_benchmark [--seconds S] FORMAT:PLUGIN[#NAME=VALUE]... ...
//   e.g. LV2:urn:zamaudio:ZamTube  "VST3:/path/to/Korvanell.vst3#Drive=100%"
// Every plug-in stays loaded to the end, so the memory column of a second instance of
// the same plug-in is what each further instance costs.

#include "PluginHost.h"

#include <juce_events/juce_events.h>

#include <ctime>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

long residentKilobytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), false);
    return fields.size() > 1 ? fields[1].getLargeIntValue() * (long) getpagesize() / 1024 : 0;
}

/** The plug-in's oversampling settings as it shows them, or "-" when it has none. */
juce::String oversamplingOf (juce::AudioProcessor& plugin)
{
    juce::StringArray settings;
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100).containsIgnoreCase ("oversampl"))
            settings.add (parameter->getName (100) + " = " + parameter->getCurrentValueAsText());
    return settings.isEmpty() ? "-" : settings.joinIntoString (", ");
}

/** CPU time this thread has run, in seconds: unlike the wall clock, it leaves out the time other programs on a shared machine take. */
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1.0e-9;
}

double nanosecondsPerFrame (juce::AudioPluginInstance& plugin, double seconds)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = static_cast<float> (position + i);
                block.setSample (ch, i, 0.5f * std::sin (0.057f * n) + 0.3f * std::sin (0.0131f * (n + (float) ch * 7.0f)));
            }
        position = (position + blockSize) % (blockSize * 16);
    };

    for (int i = 0; i < 200; ++i) // warm up
    {
        fill();
        plugin.processBlock (block, midi);
    }

    juce::int64 blocks = 0;
    double busy = 0.0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        fill();
        const auto start = threadCpuSeconds();
        plugin.processBlock (block, midi);
        busy += threadCpuSeconds() - start;
        ++blocks;
    }
    return busy * 1.0e9 / static_cast<double> (blocks * blockSize);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto formats = PluginHost::createFormatManager();
    auto seconds = 3.0;
    juce::StringArray plugins;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        if (argument == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else
            plugins.add (argument);
    }

    if (plugins.isEmpty())
    {
        std::cerr << "usage: korvanell_peer_benchmark [--seconds S] FORMAT:PLUGIN[#NAME=VALUE]... ...\n";
        return 2;
    }

    std::cout << "| Plug-in | Format | Settings | Oversampling control | ns per stereo frame | real-time factor | resident memory |\n"
              << "| --- | --- | --- | --- | ---: | ---: | ---: |\n";

    auto failures = 0;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> loaded;
    for (const auto& entry : plugins)
    {
        auto settings = juce::StringArray::fromTokens (entry, "#", "");
        const auto formatName = settings[0].upToFirstOccurrenceOf (":", false, false);
        const auto identifier = settings[0].fromFirstOccurrenceOf (":", false, false);
        settings.remove (0);
        const auto before = residentKilobytes();

        juce::String error;
        auto plugin = PluginHost::load (*formats, formatName, identifier, sampleRate, blockSize, error);
        if (plugin == nullptr)
        {
            std::cerr << entry << ": " << error << "\n";
            ++failures;
            continue;
        }

        // Parameters are set by name, through the plug-in's own value texts.
        for (const auto& setting : settings)
            if (auto* parameter = PluginHost::findParameter (*plugin, setting.upToFirstOccurrenceOf ("=", false, false)))
                parameter->setValueNotifyingHost (parameter->getValueForText (setting.fromFirstOccurrenceOf ("=", false, false)));

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        plugin->setBusesLayout (stereo);
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        const auto memory = residentKilobytes() - before;
        const auto ns = nanosecondsPerFrame (*plugin, seconds);
        std::cout << "| " << plugin->getName() << " | " << formatName << " | " << (settings.isEmpty() ? "defaults" : settings.joinIntoString (", "))
                  << " | " << oversamplingOf (*plugin) << " | "
                  << juce::String (ns, 1) << " | " << juce::String (1.0e9 / sampleRate / ns, 1) << " | "
                  << memory << " KiB |" << std::endl;
        loaded.push_back (std::move (plugin));
    }
    return failures == 0 ? 0 : 1;
}
