#pragma once

// Included once by a test program of its own (the sanitizers' allocators allow no such
// replacement): every heap allocation in the program, a plug-in it loads included,
// goes through these replacements, which count the ones this thread makes while a
// test has asked them to (JUCE's timer and message threads may allocate at any time;
// they are not the audio thread). Include it after every other header.

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;

void noteAllocation()
{
    if (counting)
        ++allocations;
}

/** Counts this thread's allocations from its construction on, except while paused. */
struct AllocationCounter
{
    AllocationCounter()
    {
        allocations = 0;
        counting = true;
    }
    ~AllocationCounter() { counting = false; }
    void pause() { counting = false; }
    void resume() { counting = true; }
    int count() const { return allocations; }
};
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
}
