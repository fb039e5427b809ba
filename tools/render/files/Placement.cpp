#include "files/Placement.h"

#include "files/HiddenOutput.h"
#include "files/OutputFile.h"
#include "files/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KorvanellRender
{
namespace
{
/** The system's reason for the call that just failed, as the rest of a message reads. */
juce::String systemReason()
{
    return juce::String (std::strerror (errno)).toLowerCase();
}

/** The path and each its links lead to in turn, as many as the system follows before it calls them a loop. */
std::vector<std::filesystem::path> linksFrom (const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> chain { path };
    while (chain.size() <= 40)
    {
        std::error_code error;
        const auto target = std::filesystem::read_symlink (chain.back(), error);
        if (error)
            break;
        chain.push_back (target.is_absolute() ? target : chain.back().parent_path() / target);
    }
    return chain;
}

/** True when a path's links pass through a process's open file (/proc/PID/fd/N, /dev/fd/N), as /dev/stdout's do. */
bool leadsThroughAnOpenFile (const std::filesystem::path& path)
{
    const auto chain = linksFrom (path);
    return std::any_of (chain.begin(), chain.end(), [] (const std::filesystem::path& link)
                        {
                            const auto& text = link.native();
                            return text.rfind ("/dev/fd/", 0) == 0 || (text.rfind ("/proc/", 0) == 0 && text.find ("/fd/") != std::string::npos);
                        });
}

/** Writes the whole of the text to a descriptor, what it takes in part retried. */
bool writeAll (int descriptor, const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    for (size_t done = 0; done < size;)
    {
        const auto written = ::write (descriptor, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t> (written);
    }
    return true;
}

/**
    Opens a stream to write into, at its end, without creating or emptying anything: a
    file a shell opened for /dev/stdout keeps what was written to it before. A FIFO
    that no one reads fails at once rather than waiting for a reader that may never come.
*/
int openStream (const std::filesystem::path& path)
{
    const auto descriptor = ::open (path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0)
        ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    else if (errno == ENXIO)
        errno = EPIPE; // "no such device or address" says nothing of a FIFO without a reader
    return descriptor;
}

/** Writes the text through a descriptor and closes it; the reason when either fails. */
juce::Result writeAndClose (int descriptor, const juce::String& text)
{
    if (descriptor < 0)
        return juce::Result::fail (systemReason());
    const auto written = writeAll (descriptor, text);
    const auto reason = systemReason();
    const auto closed = ::close (descriptor) == 0;
    if (! written)
        return juce::Result::fail (reason);
    return closed ? juce::Result::ok() : juce::Result::fail (systemReason());
}
} // namespace

PathKind kindOf (const std::filesystem::path& path)
{
    struct stat status;
    if (::stat (path.c_str(), &status) != 0)
        return errno == ELOOP ? PathKind::loop : PathKind::missing;
    if (S_ISFIFO (status.st_mode) || S_ISCHR (status.st_mode))
        return PathKind::stream;
    if (S_ISDIR (status.st_mode))
        return PathKind::directory;
    if (! S_ISREG (status.st_mode))
        return PathKind::other;
    // /dev/stdout and its kin name a file some process has open, wherever it leads: what
    // is written goes into that open file, never to a new file in its place.
    return leadsThroughAnOpenFile (path) ? PathKind::stream : PathKind::regular;
}

juce::String nameOf (PathKind kind)
{
    switch (kind)
    {
        case PathKind::missing:
            return "nothing";
        case PathKind::regular:
            return "a file";
        case PathKind::stream:
            return "a stream (a FIFO, a device or a file open as /dev/stdout)";
        case PathKind::directory:
            return "a directory";
        case PathKind::other:
            return "a socket or a block device";
        case PathKind::loop:
            return "a loop of symbolic links";
    }
    return {};
}

std::optional<FileIdentity> identityOf (const std::filesystem::path& path)
{
    if (kindOf (path) == PathKind::stream)
        return std::nullopt;
    struct stat status;
    if (::stat (path.c_str(), &status) == 0)
        return FileIdentity { status.st_dev, status.st_ino, {} };

    // Not there: the file it would be, in its folder, whichever name leads there.
    const auto target = throughLinks (path);
    if (::stat (target.parent_path().c_str(), &status) != 0)
        return FileIdentity { 0, 0, target.lexically_normal().native() };
    return FileIdentity { status.st_dev, status.st_ino, target.filename().native() };
}

std::filesystem::path throughLinks (const std::filesystem::path& path)
{
    return linksFrom (path).back();
}

juce::Result writeTextFile (const juce::File& file, const juce::String& text, bool overwrite)
{
    const auto path = pathOf (file);
    if (kindOf (path) == PathKind::stream)
        return writeAndClose (openStream (path), text);

    HiddenOutput hidden (file);
    juce::Result written = juce::Result::ok();
    {
        OutputFile output (hidden.getFile(), written);
        output.writeText (text, false, false, nullptr);
    }
    if (written.failed())
        return juce::Result::fail (written.getErrorMessage().toLowerCase());
    return hidden.putInPlace (overwrite);
}

juce::Result appendToFile (const juce::File& file, const juce::String& text)
{
    const auto path = pathOf (file);
    return writeAndClose (kindOf (path) == PathKind::stream ? openStream (path)
                                                            : ::open (path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644),
                          text);
}
} // namespace KorvanellRender
