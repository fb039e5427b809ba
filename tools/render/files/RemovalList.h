#pragma once

namespace KorvanellRender
{
/** Lists a file for removeListed() to remove; the slot to unlist it with, or -1 when the list is full. */
int listForRemoval (const char* path);

/** Takes a listed file off the list; when removeListed() has taken it and the program is ending, never returns. */
void unlistForRemoval (int slot, const char* path);

/**
    Removes every listed file, taking each off the list whole, so that a file being put in
    place on another thread is either still listed (and removed before its move) or
    already gone from the list. Safe in a signal handler, which calls it as the program
    ends: it neither locks nor allocates.
*/
void removeListed();
} // namespace KorvanellRender
