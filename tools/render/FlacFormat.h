#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace KorvanellRender
{
/** JUCE's FLAC format, which the renderer alone builds: the plug-in's code leaves it out. */
std::unique_ptr<juce::AudioFormat> makeFlacFormat();
} // namespace KorvanellRender
