#include "commandline/ProgressLine.h"

#include <ostream>

namespace KorvanellRender
{
ProgressLine::ProgressLine (std::ostream& streamToUse, int numFilesToRender) : stream (streamToUse), numFiles (numFilesToRender) {}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update (int filesDone, double fraction, double elapsedSeconds)
{
    if (elapsedSeconds < delaySeconds)
        return;

    const auto left = fraction > 0.0 ? juce::roundToInt (elapsedSeconds * (1.0 - fraction) / fraction) : 0;
    const auto text = juce::String (filesDone) + "/" + juce::String (numFiles) + " files, " + juce::String (juce::roundToInt (fraction * 100.0)) + "%, "
                    + (fraction > 0.0 ? juce::String (left / 60) + ":" + juce::String (left % 60).paddedLeft ('0', 2) : juce::String ("-:--"))
                    + " left";

    // Spaces cover what is left of a longer line drawn before.
    stream << "\r" << text << std::string (static_cast<size_t> (juce::jmax (0, drawnLength - text.length())), ' ') << std::flush;
    drawnLength = text.length();
}

void ProgressLine::clear()
{
    if (drawnLength > 0)
        stream << "\r" << std::string (static_cast<size_t> (drawnLength), ' ') << "\r" << std::flush;
    drawnLength = 0;
}
} // namespace KorvanellRender
