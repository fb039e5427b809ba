#include "files/RemovalList.h"

#include <array>
#include <atomic>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
// The paths of the hidden files being written: a fixed list of pointers, since a signal
// handler may neither lock nor allocate. An album keeps all its files hidden until the
// last is written; beyond this many at once, the rest are removed only by an orderly stop.
constexpr size_t maxListed = 4096;
std::array<std::atomic<const char*>, maxListed> listed {};
char takenForRemoval;

static_assert (std::atomic<const char*>::is_always_lock_free, "used in a signal handler");
} // namespace

int listForRemoval (const char* path)
{
    for (size_t i = 0; i < maxListed; ++i)
        if (const char* empty = nullptr; listed[i].compare_exchange_strong (empty, path))
            return static_cast<int> (i);
    return -1;
}

void unlistForRemoval (int slot, const char* path)
{
    if (slot >= 0 && ! listed[static_cast<size_t> (slot)].compare_exchange_strong (path, nullptr))
    {
        // removeListed() holds the path and the program is ending: the memory it reads must stay.
        for (;;)
            ::pause();
    }
}

void removeListed()
{
    for (auto& entry : listed)
        if (const auto* path = entry.exchange (&takenForRemoval); path != nullptr && path != &takenForRemoval)
            ::unlink (path);
}
} // namespace KorvanellRender
