#pragma once

#include "Render.h"

namespace KorvanellRender
{
/** One job with what became of it. */
struct FileResult
{
    Job job;
    RenderOutcome outcome;
};

/** The short table printed after each rendered file: loudness, range and peaks in and out. */
juce::String levelTable (const RenderOutcome& outcome);

/** Every file's figures as JSON, for scripts; levels that do not exist (silence) are null. */
juce::String toJson (const std::vector<FileResult>& results);
} // namespace KorvanellRender
