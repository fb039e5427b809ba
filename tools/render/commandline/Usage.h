#pragma once

#include <juce_core/juce_core.h>

namespace KorvanellRender
{
/** The usage text printed by --help. */
juce::String usage();

/** The line printed by --version: the program's name and the project's version. */
juce::String versionLine();
} // namespace KorvanellRender
