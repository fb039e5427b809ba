#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KorvanellRender
{
/**
    An input file, opened once: every stream over it, the header reader's and libsndfile's
    alike, reads the one open file by its descriptor, so a file renamed over or removed
    after it opened is still the file read, and nothing reaches another by its name.
    Only a regular file is opened for reading; what is not (a FIFO, a socket, a device, a
    directory) is refused by name, and opening never waits on one. While its header is
    held (holdHeader), what is read of it is read from the disk once and kept, so that
    the checks of the header and libsndfile's own reading of it share one read.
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

    /** Keeps what is read from now on, in pages, up to headerMemory: the header's checks and libsndfile read it from the disk once. */
    void holdHeader();

    /** Lets the held pages go, once the header is read: the samples are read from the file as they come, and a file cut meanwhile is seen to be cut. */
    void releaseHeader();

    /** Reads up to `size` bytes at `at`, from the pages held where they are; the bytes read (fewer at the file's end or on a failure). */
    size_t read (void* destination, size_t size, juce::int64 at);

    /** The bytes a page holds, the unit in which a header is read from the disk and kept. */
    static constexpr size_t pageBytes = 64 << 10;

    /** The most a held header keeps: room for a header's chunks, tags and FLAC metadata blocks, cover art included; past it, reads go to the disk. */
    static constexpr size_t headerMemory = size_t { 4 } << 20;

    /** For the tests: each file opened (`at` -1) and each read made from the disk (not one served from held pages), as the renderer asks for them. */
    struct Access
    {
        std::string path;    // as it was opened
        juce::int64 at = -1; // where the read starts; -1: the file opened
        size_t size = 0;     // the bytes asked for
    };

    /** For the tests: calls `watcher` on every Access from now on, from whichever thread makes it; none when empty. */
    static void watch (std::function<void (const Access&)> watcher);

private:
    /** A read from the disk, told to the watcher. */
    size_t readFromDisk (void* destination, size_t size, juce::int64 at);

    int fd;
    std::string path;                    // the name it was opened by, for the tests' watcher
    std::atomic<bool> holding { false }; // between holdHeader and releaseHeader
    std::mutex pagesLock;
    std::map<juce::int64, std::vector<juce::uint8>> pages; // by page number, under pagesLock; a short page ends the file

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};
} // namespace KorvanellRender
