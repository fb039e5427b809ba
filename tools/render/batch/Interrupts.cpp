#include "Interrupts.h"

#include <array>
#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
std::atomic<bool> interrupted { false };
std::atomic<int> firstSignal { 0 };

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
        // The handler holds the path and is ending the program: the memory it reads must stay.
        for (;;)
            ::pause();
    }
}
} // namespace KorvanellRender
