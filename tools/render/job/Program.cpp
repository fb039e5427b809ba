#include "job/Program.h"

namespace KorvanellRender
{
juce::String versionLine()
{
    return juce::String (programName) + " " + KORVANELL_VERSION + "\n";
}
} // namespace KorvanellRender
