/*
 * Checks that processing, bypass and reset make no heap allocation on the calling thread. The C
 * allocation functions defined here note each call and hand it to glibc's own entry points, while
 * an AllocationCounter decides when calls count. The first test shows that counting works, without
 * which a count of zero in the second would prove nothing.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <malloc.h>

// Every heap allocation in this program goes through these replacements, which
// count the ones this thread makes while a test has asked them to (JUCE's timer
// and message threads may allocate at any time; they are not the audio thread).
namespace
{
// Both are read or written inside malloc, possibly before main, so they have constant initialisers
// that run no code.
thread_local bool counting = false;
thread_local int allocations = 0;

void noteAllocation()
{
    if (counting)
        ++allocations;
}

// Counts from construction to destruction, except while paused; pausing keeps the tally. The state
// belongs to the thread, not the object, so a second counter on the same thread would reset the
// first.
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
// Calling malloc from its own replacement would recurse without end. Memory still comes from
// glibc's heap, so free needs no replacement.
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
    // posix_memalign reports failure through its return value, not through errno.
    return *result != nullptr ? 0 : ENOMEM;
}
}

TEST (Realtime, CountingSeesAllocations)
{
    AllocationCounter counter;
    auto vector = std::make_unique<std::vector<float>> (100);
    juce::HeapBlock<float> block (100);
    EXPECT_GE (counter.count(), 2);
}

TEST (Realtime, ProcessingAndBypassNeverAllocate)
{
    for (auto numChannels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << numChannels << " channels");
        KorvanellAudioProcessor processor;
        test::prepare (processor, numChannels, 48000.0, 256);
        // Allocated before counting starts, and longer than the 256 samples prepared, so one case
        // can exceed the announced block.
        juce::AudioBuffer<float> buffer (numChannels, 2000);
        juce::MidiBuffer midi;

        AllocationCounter counter;
        for (auto [drive, gain, length] : { std::tuple { 0.0f, 0.0f, 256 }, { 100.0f, 12.0f, 1 }, { 50.0f, -6.0f, 2000 }, { 100.0f, 0.0f, 0 } })
        {
            counter.pause(); // the host's automation happens elsewhere
            test::setParameter (processor, ParameterIDs::drive, drive);
            test::setParameter (processor, ParameterIDs::inputGain, gain);
            test::setParameter (processor, ParameterIDs::outputGain, -gain);
            // Borrows the start of buffer's memory, which gives each case its own length.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, length);
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < length; ++i)
                    block.setSample (ch, i, std::sin (0.01f * static_cast<float> (i)));
            // Sends processing down its path for samples that are not finite; an empty block has
            // no sample to set.
            if (length > 0)
                block.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            counter.resume();
            processor.processBlock (block, midi);
            processor.processBlockBypassed (block, midi);
            processor.reset(); // what a host's stop calls on its audio thread
        }
        // The sum over all four cases, since the counter is never reset between them.
        EXPECT_EQ (counter.count(), 0);
    }
}
