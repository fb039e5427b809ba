#include "files/InputFile.h"

#include "files/AudioFiles.h"
#include "files/Descriptors.h"
#include "files/Paths.h"
#include "job/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
/** What a file that is not a regular file is, as a refusal names it. */
juce::String kindOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "it is a directory";
    if (S_ISFIFO (mode))
        return "it is a FIFO, not a file";
    if (S_ISSOCK (mode))
        return "it is a socket, not a file";
    if (S_ISCHR (mode))
        return "it is a character device, not a file";
    if (S_ISBLK (mode))
        return "it is a block device, not a file";
    return "it is not a regular file";
}

/** The system's reason, as the rest of a message reads: "Permission denied" becomes "permission denied". */
juce::String reasonOf (int error)
{
    const juce::String reason (std::strerror (error));
    return reason.substring (0, 1).toLowerCase() + reason.substring (1);
}

/** Why a path does not reach a file: a symlink loop, a symlink to nothing, or no file at all. */
juce::String whyNoFile (const std::string& path, int error)
{
    if (error == ELOOP)
        return "it is a symlink loop: its links never come to a file";
    struct stat link = {};
    if (error == ENOENT && lstat (path.c_str(), &link) == 0 && S_ISLNK (link.st_mode))
        return "it is a symlink to nothing: what it names does not exist";
    return error == ENOENT ? "no such file" : reasonOf (error);
}

/** Reads the open file at a position of its own with pread, so that streams over one descriptor do not move each other. */
class DescriptorStream final : public juce::InputStream
{
public:
    explicit DescriptorStream (std::shared_ptr<InputFile> fileToRead) : file (std::move (fileToRead)) {}

    // Its length now, as a file stream gives it: a file cut while it is read is seen to be shorter.
    juce::int64 getTotalLength() override
    {
        struct stat status = {};
        return fstat (file->descriptor(), &status) == 0 ? static_cast<juce::int64> (status.st_size) : 0;
    }

    bool isExhausted() override { return position >= getTotalLength(); }

    int read (void* destination, int size) override
    {
        if (size <= 0)
            return 0;
        const auto done = file->read (destination, static_cast<size_t> (size), position);
        position += static_cast<juce::int64> (done);
        return static_cast<int> (done);
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        position = newPosition;
        return true;
    }

private:
    std::shared_ptr<InputFile> file;
    juce::int64 position = 0;
};

std::mutex watcherLock;
std::function<void (const InputFile::Access&)> watcher; // under watcherLock
std::atomic<bool> watched { false };

/** Tells the tests' watcher of an access, when there is one. */
void tell (const InputFile::Access& access)
{
    if (! watched.load())
        return;
    const std::lock_guard<std::mutex> lock (watcherLock);
    if (watcher)
        watcher (access);
}
} // namespace

juce::Result InputFile::open (const juce::File& file, std::shared_ptr<InputFile>& opened)
{
    const auto path = pathOf (file).native();
    const auto cannotRead = [&file] (const juce::String& why)
    {
        return juce::Result::fail ("cannot read " + quoted (file) + ": " + why);
    };

    // What is not a regular file is refused before it is opened: a device may act on an
    // open, and a FIFO's open waits for a writer.
    struct stat status = {};
    if (stat (path.c_str(), &status) != 0)
        return cannotRead (whyNoFile (path, errno));
    if (! S_ISREG (status.st_mode))
        return cannotRead (kindOf (status.st_mode));

    // The path may have come to name something else since: the open waits on nothing,
    // and what it opened is what is checked.
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return cannotRead (errno == ENOENT || errno == ELOOP ? whyNoFile (path, errno) : reasonOf (errno));
    auto input = std::make_shared<InputFile> (descriptor);
    if (fstat (descriptor, &status) != 0)
        return cannotRead (reasonOf (errno));
    if (! S_ISREG (status.st_mode))
        return cannotRead (kindOf (status.st_mode));
    if (const auto flags = fcntl (descriptor, F_GETFL); flags < 0 || fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return cannotRead (reasonOf (errno));

    input->path = path;
    tell ({ path, -1, 0 });
    opened = std::move (input);
    return juce::Result::ok();
}

InputFile::InputFile (int descriptorToUse) : fd (descriptorToUse) {}

InputFile::~InputFile()
{
    ::close (fd);
}

std::unique_ptr<juce::InputStream> InputFile::streamOf (const std::shared_ptr<InputFile>& file)
{
    return std::make_unique<DescriptorStream> (file);
}

void InputFile::holdHeader()
{
    holding = true;
}

void InputFile::releaseHeader()
{
    const std::lock_guard<std::mutex> lock (pagesLock);
    holding = false;
    pages.clear();
}

size_t InputFile::read (void* destination, size_t size, juce::int64 at)
{
    if (! holding.load())
        return readFromDisk (destination, size, at);

    // Page by page: each read from the disk whole, once, while there is room to keep it.
    const std::lock_guard<std::mutex> lock (pagesLock);
    auto* bytes = static_cast<juce::uint8*> (destination);
    size_t done = 0;
    while (done < size)
    {
        const auto position = at + static_cast<juce::int64> (done);
        const auto number = position / static_cast<juce::int64> (pageBytes);
        auto page = pages.find (number);
        if (page == pages.end())
        {
            if ((pages.size() + 1) * pageBytes > headerMemory)
                return done + readFromDisk (bytes + done, size - done, position);
            std::vector<juce::uint8> read (pageBytes);
            read.resize (readFromDisk (read.data(), pageBytes, number * static_cast<juce::int64> (pageBytes)));
            page = pages.emplace (number, std::move (read)).first;
        }
        const auto into = static_cast<size_t> (position - number * static_cast<juce::int64> (pageBytes));
        if (into >= page->second.size())
            break;
        const auto taken = std::min (size - done, page->second.size() - into);
        std::copy_n (page->second.data() + into, taken, bytes + done);
        done += taken;
        if (page->second.size() < pageBytes)
            break;
    }
    return done;
}

size_t InputFile::readFromDisk (void* destination, size_t size, juce::int64 at)
{
    tell ({ path, at, size });
    return readAt (fd, destination, size, static_cast<off_t> (at)).done;
}

void InputFile::watch (std::function<void (const Access&)> toCall)
{
    const std::lock_guard<std::mutex> lock (watcherLock);
    watcher = std::move (toCall);
    watched = static_cast<bool> (watcher);
}
} // namespace KorvanellRender
