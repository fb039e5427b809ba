#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Loads plug-ins the way a DAW does, through JUCE's VST3 and LV2 hosting classes. */
namespace PluginHost
{
/** A format manager with the VST3 and LV2 formats. */
std::unique_ptr<juce::AudioPluginFormatManager> createFormatManager();

/**
    Loads the plug-in in a .vst3 or .lv2 bundle (or named by an LV2 URI) and returns
    it, or nullptr with the reason in error.
*/
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats,
                                                 const juce::String& formatName,
                                                 const juce::String& fileOrIdentifier,
                                                 double sampleRate,
                                                 int blockSize,
                                                 juce::String& error);

/** The hosted parameter with this name, as hosts list it; nullptr if there is none. */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);
} // namespace PluginHost
