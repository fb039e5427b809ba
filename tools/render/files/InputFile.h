#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace KorvanellRender
{
/**
    An input file, opened once: every stream over it, the header reader's and libsndfile's
    alike, reads the one open file by its descriptor, so a file renamed over or removed
    after it opened is still the file read, and nothing reaches another by its name.
    Only a regular file is opened for reading; what is not (a FIFO, a socket, a device, a
    directory) is refused by name, and opening never waits on one.
*/
class InputFile
{
public:
    /** Opens the file, or says why it cannot be read, e.g. "it is a FIFO, not a file". */
    static juce::Result open (const juce::File& file, std::shared_ptr<InputFile>& opened);

    /** Takes over a descriptor a process was handed, open on a file already checked. */
    explicit InputFile (int descriptorToUse);

    /** Closes the descriptor. */
    ~InputFile();

    /** The open file's descriptor, for a process that reads it apart. */
    int descriptor() const { return fd; }

    /** A new stream over the file from its first byte; it keeps the file open. */
    static std::unique_ptr<juce::InputStream> streamOf (const std::shared_ptr<InputFile>& file);

private:
    int fd;

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};
} // namespace KorvanellRender
