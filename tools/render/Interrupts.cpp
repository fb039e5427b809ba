#include "Interrupts.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
std::atomic<bool> interrupted { false };

extern "C" void onInterrupt (int signal)
{
    // A render stuck in a write never looks at the flag: the second signal does not wait for it.
    if (interrupted.exchange (true))
        _exit (128 + signal);
}
} // namespace

const std::atomic<bool>& catchInterrupts()
{
    static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, onInterrupt);

    return interrupted;
}
} // namespace KorvanellRender
