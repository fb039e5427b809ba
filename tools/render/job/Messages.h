#pragma once

#include "job/Settings.h"

namespace KorvanellRender
{
/** A file's path in quotes, as every message names it. */
juce::String quoted (const juce::File& file);

/** The failure of a job that a stop came before, or stopped. */
juce::Result interrupted (const Job& job);

/** The failure of a job whose output is in place but was made from another input, or at other settings. */
juce::Result notRenderedSo (const Job& job);
} // namespace KorvanellRender
