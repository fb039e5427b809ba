#include "Interrupts.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
std::atomic<bool> interrupted { false };
std::atomic<int> firstSignal { 0 };

/** Opens a file or folder and syncs it to the disk; false, with errno set, when it cannot. */
bool syncToDisk (const char* path, int flags)
{
    const auto descriptor = ::open (path, flags | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const auto synced = ::fsync (descriptor) == 0;
    const auto error = errno;
    ::close (descriptor);
    errno = error;
    return synced;
}

// The paths of the hidden files being written, for the handler to unlink: a fixed list
// of pointers, since a signal handler may neither lock nor allocate. An album keeps all
// its files hidden until the last is written; beyond this many at once, the rest are
// removed only by an orderly stop.
constexpr size_t maxListed = 4096;
std::array<std::atomic<const char*>, maxListed> listed {};
char takenByHandler;

extern "C" void onInterrupt (int signal)
{
    if (int none = 0; firstSignal.compare_exchange_strong (none, signal))
    {
        interrupted = true;
        return;
    }

    // Each entry is taken whole, so a file being put in place on another thread is
    // either still listed (and removed before its move) or already gone from the list.
    for (auto& entry : listed)
        if (const auto* path = entry.exchange (&takenByHandler); path != nullptr && path != &takenByHandler)
            ::unlink (path);

    _exit (128 + signal);
}
} // namespace

const std::atomic<bool>& catchInterrupts()
{
    static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free
                       && std::atomic<const char*>::is_always_lock_free,
                   "used in a signal handler");

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, onInterrupt);

    return interrupted;
}

int interruptedStatus()
{
    const auto signal = firstSignal.load();
    return signal == 0 ? 0 : 128 + signal;
}

HiddenOutput::HiddenOutput (const juce::File& destination)
    : temporary (destination, juce::TemporaryFile::useHiddenFile), path (temporary.getFile().getFullPathName().toStdString())
{
    for (size_t i = 0; i < maxListed && slot < 0; ++i)
        if (const char* empty = nullptr; listed[i].compare_exchange_strong (empty, path.c_str()))
            slot = static_cast<int> (i);
}

HiddenOutput::~HiddenOutput()
{
    // Removed before it leaves the list, so that no moment exists when a second signal would leave it.
    temporary.getFile().deleteFile();

    if (const char* mine = path.c_str(); slot >= 0 && ! listed[static_cast<size_t> (slot)].compare_exchange_strong (mine, nullptr))
    {
        // The handler holds the path and is ending the program: the memory it reads must stay.
        for (;;)
            ::pause();
    }
}

juce::Result HiddenOutput::putInPlace (bool overwrite)
{
    const auto failure = [] (const juce::String& what) { return juce::Result::fail (what + ": " + juce::String (std::strerror (errno)).toLowerCase()); };
    const auto destination = temporary.getTargetFile().getFullPathName().toStdString();

    if (! syncToDisk (path.c_str(), O_RDONLY))
        return failure ("could not write the finished file to the disk");

    auto moved = overwrite ? ::rename (path.c_str(), destination.c_str())
                           : ::renameat2 (AT_FDCWD, path.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    // File systems that cannot rename without replacing can still link a second name,
    // which fails as the rename would when the name is taken.
    if (moved != 0 && ! overwrite && (errno == EINVAL || errno == ENOSYS))
        if (moved = ::link (path.c_str(), destination.c_str()); moved == 0)
            ::unlink (path.c_str());

    if (moved != 0)
        return errno == EEXIST ? juce::Result::fail ("another file took its name meanwhile; use --overwrite to replace it")
                               : failure ("could not move the finished file into place");

    // The new name reaches the disk with its folder; some file systems cannot sync a folder.
    if (! syncToDisk (temporary.getTargetFile().getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY) && errno != EINVAL)
        return failure ("could not write the folder holding it to the disk");

    return juce::Result::ok();
}
} // namespace KorvanellRender
