#pragma once

#include "job/Outcome.h"

namespace KorvanellRender
{
/** The short table printed after each rendered file: loudness, range and peaks in and out, and what chose the gain. */
juce::String levelTable (const RenderOutcome& outcome);

/** The lines printed after an album: its gain, loudness in and out, highest true peak, and what chose the gain. */
juce::String albumTable (const AlbumResult& album);

/** How far a render's output fell short of its loudness target, in LU; 0 without one. */
double missedBy (const RenderOutcome& outcome);

/** A file's figures as a JSON object; levels that do not exist (silence) are null. */
juce::var toObject (const FileResult& result);

/** An album's figures as a JSON object. */
juce::var toObject (const AlbumResult& album);

/** Every file's figures, and the album's, as one JSON document, for scripts. */
juce::String toJson (const std::vector<FileResult>& results, const std::optional<AlbumResult>& album = std::nullopt);

/** An object as one line of JSON, for reports that many runs add to. */
juce::String toJsonLine (const juce::var& object);
} // namespace KorvanellRender
