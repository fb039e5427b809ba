#pragma once

#include <juce_core/juce_core.h>

namespace KorvanellRender
{
/** The program's name, which begins every message it prints and every line it adds to a file's history. */
inline constexpr auto programName = "korvanell-render";

/** The line printed by --version: the program's name and the project's version. */
juce::String versionLine();
} // namespace KorvanellRender
