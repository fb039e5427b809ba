#pragma once

#include <atomic>

namespace KorvanellRender
{
/**
    Catches SIGINT, SIGTERM and SIGHUP: the flag returned is set by the first, so that
    renders under way stop at their next block and remove their unfinished files. A
    second ends the program at once, with the status a shell gives a process the signal
    killed (128 + its number), leaving the hidden temporary file of any render under way.
*/
const std::atomic<bool>& catchInterrupts();
} // namespace KorvanellRender
