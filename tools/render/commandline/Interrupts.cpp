#include "commandline/Interrupts.h"

#include "files/RemovalList.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
std::atomic<bool> interrupted { false };
std::atomic<int> firstSignal { 0 };

extern "C" void onInterrupt (int signal)
{
    if (int none = 0; firstSignal.compare_exchange_strong (none, signal))
    {
        interrupted = true;
        return;
    }

    removeListed();
    _exit (128 + signal);
}
} // namespace

const std::atomic<bool>& catchInterrupts()
{
    static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free, "used in a signal handler");

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, onInterrupt);

    return interrupted;
}

int interruptedStatus()
{
    const auto signal = firstSignal.load();
    return signal == 0 ? 0 : 128 + signal;
}
} // namespace KorvanellRender
