#include "TestHelpers.h"

#include <gtest/gtest.h>

// Last: the replacements follow the C library's declarations, and JUCE's.
#include "AllocationCounter.h"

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
