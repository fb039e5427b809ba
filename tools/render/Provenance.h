#pragma once

#include "RenderPass.h"

#include <optional>

namespace KorvanellRender
{
/** A hash of the input's samples, frame by frame, so that the same audio gives the same hash whatever its file; empty if stopped. */
juce::String hashAudio (juce::PositionableAudioSource& source, int numChannels, const std::atomic<bool>* stop);

/**
    The line an output carries to say what made it: the renderer's version, every
    setting that shapes its samples, the seed, the input's name and the hash of its
    audio, and an album's gain. Two renders with the same line give the same file.
*/
juce::String provenanceOf (const Job& job, const RenderSettings& settings, const Input& input, std::optional<float> albumGainDb);
} // namespace KorvanellRender
