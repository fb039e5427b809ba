#pragma once

#include <atomic>

namespace KorvanellRender
{
/**
    Catches SIGINT, SIGTERM and SIGHUP: the flag returned is set by the first, so that
    renders under way stop at their next block and remove their unfinished files. A
    second ends the program at once, with the status a shell gives a process the signal
    killed (128 + its number), after removing every file listed for removal
    (files/RemovalList.h): job runners such as GNU parallel pass a Ctrl-C on as SIGTERM a
    moment after the jobs got it themselves, and a render stuck in a write never looks at
    the flag.
*/
const std::atomic<bool>& catchInterrupts();

/** The status a shell gives a process a signal ended (128 + its number), for the first signal caught; 0 before any. */
int interruptedStatus();
} // namespace KorvanellRender
