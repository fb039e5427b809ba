#pragma once

#include <cstddef>
#include <sys/types.h>

namespace KorvanellRender
{
/** How much of a whole transfer was done, and whether the system failed it; its reason is then in errno. */
struct Transfer
{
    size_t done = 0;
    bool failed = false;
};

/** Reads numBytes at offset with pread, going on after interruptions and short reads, until all are read, the file ends or the system fails. */
Transfer readAt (int descriptor, void* destination, size_t numBytes, off_t offset);

/** Writes numBytes at offset with pwrite, going on after interruptions and short writes, until all are written or the system fails. */
Transfer writeAt (int descriptor, const void* source, size_t numBytes, off_t offset);
} // namespace KorvanellRender
