#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

namespace KorvanellRender
{
/**
    A render's output while it is written: a hidden file beside its destination (the end
    of its links), put in place whole or removed, even when a second signal ends the
    program.
*/
class HiddenOutput
{
public:
    /** Names a hidden file beside `destination`; nothing is created until it is written. */
    explicit HiddenOutput (const juce::File& destination);

    /** Removes the file unless it was put in place. */
    ~HiddenOutput();

    /** The hidden file to write. */
    const juce::File& getFile() const { return file; }

    /**
        Puts the finished file in place: its data synced to the disk first, so that a file
        under the destination's name is always complete, then moved there, replacing a
        file of that name only when `overwrite` (of two renders to one name, the second
        fails), then the folder synced. The reason when it cannot.
    */
    [[nodiscard]] juce::Result putInPlace (bool overwrite);

private:
    std::filesystem::path destination;
    std::string path; // what the signal handler unlinks, kept in memory it may read
    juce::File file;
    int slot; // in the second signal's list of files to remove, or -1 when not listed

    JUCE_DECLARE_NON_COPYABLE (HiddenOutput)
};
} // namespace KorvanellRender
