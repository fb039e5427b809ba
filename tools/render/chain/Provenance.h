#pragma once

#include "chain/Pass.h"
#include "files/AudioHash.h"
#include "files/Tags.h"

#include <optional>

namespace KorvanellRender
{
/** The hash of a source's samples, read from its start; empty if stopped. */
juce::String hashAudio (juce::PositionableAudioSource& source, int numChannels, const std::atomic<bool>* stop);

/** What a line holds in place of a hash not yet known, until the finished file is completed. */
inline constexpr auto pendingHash = "fnv1a64:----------------";

/**
    The line an output carries to say what made it: the renderer's version, every
    setting that shapes its samples, an album's gain, what the delivery is (its format,
    rate, bits and dither), the seed, and the input's name and the hash of its audio;
    then the hash of the output's own audio. Both hashes are pendingHash until
    completeProvenance() writes them into the finished file, so that the input and the
    output are each read once, as they are rendered. Two renders with the same line
    give the same file.
*/
juce::String provenanceOf (const Job& job, const RenderSettings& settings, double rate, std::optional<float> albumGainDb, const juce::String& inputHash = pendingHash);

/**
    Writes the two hashes into a finished output's line in place of its placeholders,
    at the place its writer put the line, once the file is found to hold the line there.
*/
juce::Result completeProvenance (const juce::File& file, FileFormat format, const HistoryLine& line, const juce::String& inputHash, const juce::String& outputHash);

/** What comes between the input's hash and the output's in a line provenanceOf makes. */
inline constexpr auto outputPart = "; output ";

/** The line a Korvanell render added last to a file's history (its own, where the file is a render's, not one its input handed down); empty when none did. */
juce::String lastRenderLine (const Tags& tags);
} // namespace KorvanellRender
