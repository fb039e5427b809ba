#include "files/Descriptors.h"

#include <cerrno>
#include <unistd.h>

namespace KorvanellRender
{
Transfer readAt (int descriptor, void* destination, size_t numBytes, off_t offset)
{
    auto* bytes = static_cast<char*> (destination);
    Transfer transfer;
    while (transfer.done < numBytes)
    {
        const auto got = ::pread (descriptor, bytes + transfer.done, numBytes - transfer.done, offset + static_cast<off_t> (transfer.done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            transfer.failed = got < 0;
            break;
        }
        transfer.done += static_cast<size_t> (got);
    }
    return transfer;
}

Transfer writeAt (int descriptor, const void* source, size_t numBytes, off_t offset)
{
    const auto* bytes = static_cast<const char*> (source);
    Transfer transfer;
    while (transfer.done < numBytes)
    {
        const auto written = ::pwrite (descriptor, bytes + transfer.done, numBytes - transfer.done, offset + static_cast<off_t> (transfer.done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
        {
            transfer.failed = true;
            break;
        }
        transfer.done += static_cast<size_t> (written);
    }
    return transfer;
}
} // namespace KorvanellRender
