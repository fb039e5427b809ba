#pragma once

#include <juce_core/juce_core.h>

namespace KorvanellRender
{
/** The usage text printed by --help. */
juce::String usage();
} // namespace KorvanellRender
