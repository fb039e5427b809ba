// The plug-in's shared code is built without JUCE's FLAC codec, so that no plug-in links
// libFLAC; the renderer, the only reader and writer of FLAC files, compiles the codec
// here, as JUCE's own module does, against the static libFLAC it links.
#undef JUCE_USE_FLAC
#define JUCE_USE_FLAC 1
#include <juce_audio_formats/juce_audio_formats.h>

// The codec's source, after the module's header, as the module itself includes it.
#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>

#include "FlacFormat.h"

namespace KorvanellRender
{
std::unique_ptr<juce::AudioFormat> makeFlacFormat()
{
    return std::make_unique<juce::FlacAudioFormat>();
}
} // namespace KorvanellRender
