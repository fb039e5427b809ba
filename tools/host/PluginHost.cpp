/*
 * Creates plug-in instances from files and finds their parameters. The manager from
 * createFormatManager goes into load, which picks the format by its exact name, scans the file and
 * creates the instance that findParameter can then search. When load fails it returns nullptr and
 * fills error.
 */
#include "PluginHost.h"

namespace PluginHost
{
std::unique_ptr<juce::AudioPluginFormatManager> createFormatManager()
{
    auto formats = std::make_unique<juce::AudioPluginFormatManager>();
    formats->addDefaultFormats();
    return formats;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats,
                                                 const juce::String& formatName,
                                                 const juce::String& fileOrIdentifier,
                                                 double sampleRate,
                                                 int blockSize,
                                                 juce::String& error)
{
    for (auto* format : formats.getFormats())
    {
        if (format->getName() != formatName)
            continue;

        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, fileOrIdentifier);
        if (types.isEmpty())
        {
            error = formatName + " found no plug-in in " + fileOrIdentifier;
            return nullptr;
        }
        // A bundle can describe several plug-ins, and the first one is loaded.
        return formats.createPluginInstance (*types.getFirst(), sampleRate, blockSize, error);
    }

    error = "no hosting support for " + formatName;
    return nullptr;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // The limit of 1024 characters keeps long names whole for the comparison. If names repeat, the
    // first match wins.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}
} // namespace PluginHost
