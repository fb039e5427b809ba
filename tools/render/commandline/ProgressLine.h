#pragma once

#include <juce_core/juce_core.h>

#include <iosfwd>

namespace KorvanellRender
{
/** A line on a terminal with files done, percent and time left, redrawn in place once a run has taken long enough to watch. */
class ProgressLine
{
public:
    ProgressLine (std::ostream& stream, int numFiles);
    ~ProgressLine();

    /** Redraws the line for the files finished and the fraction of all the work done, after the time elapsed so far. */
    void update (int filesDone, double fraction, double elapsedSeconds);

    /** Takes the line off the terminal so that other output can be printed. */
    void clear();

    static constexpr double delaySeconds = 0.5;

private:
    std::ostream& stream;
    const int numFiles;
    int drawnLength = 0;

    JUCE_DECLARE_NON_COPYABLE (ProgressLine)
};
} // namespace KorvanellRender
