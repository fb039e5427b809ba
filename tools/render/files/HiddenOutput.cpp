#include "files/HiddenOutput.h"

#include "files/Paths.h"
#include "files/Placement.h"
#include "files/RemovalList.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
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
} // namespace

HiddenOutput::HiddenOutput (const juce::File& destinationFile)
    // Through its links: an output named by a link replaces what the link points to, and the link stays.
    : destination (throughLinks (pathOf (destinationFile))),
      // Beside the destination, named from its bytes (which need not be UTF-8), hidden, and new.
      path (destination.parent_path() / ("." + destination.filename().native() + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toStdString() + ".tmp")),
      file (fileAt (path)),
      slot (listForRemoval (path.c_str()))
{
}

HiddenOutput::~HiddenOutput()
{
    // Removed before it leaves the list, so that no moment exists when a second signal would leave it.
    ::unlink (path.c_str());
    unlistForRemoval (slot, path.c_str());
}

juce::Result HiddenOutput::putInPlace (bool overwrite)
{
    const auto failure = [] (const juce::String& what)
    {
        return juce::Result::fail (what + ": " + juce::String (std::strerror (errno)).toLowerCase());
    };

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
    if (! syncToDisk (destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY) && errno != EINVAL)
        return failure ("could not write the folder holding it to the disk");

    return juce::Result::ok();
}
} // namespace KorvanellRender
