// The CLAP's audio thread allocates nothing, as the processor's does not: its own
// program, which counts the allocations of every library it loads (AllocationCounter.h).

#include "ClapHost.h"

#include <gtest/gtest.h>

#include <cmath>

// Last: the replacements follow the C library's declarations.
#include "AllocationCounter.h"

TEST (ClapRealtime, CountingSeesThePlugInsAllocations)
{
    clap_test::Library library (KORVANELL_CLAP_FILE);
    clap_test::Instance instance (library, "korvanell.korvanell");
    ASSERT_NE (instance.plugin(), nullptr) << instance.error();
    AllocationCounter counter;
    bool saved = false;
    instance.saveState (saved);
    EXPECT_TRUE (saved);
    EXPECT_GE (counter.count(), 1);
}

TEST (ClapRealtime, ProcessingAutomationAndBypassNeverAllocate)
{
    clap_test::Library library (KORVANELL_CLAP_FILE);
    for (auto numChannels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << numChannels << " channels");
        clap_test::Instance instance (library, "korvanell.korvanell");
        ASSERT_NE (instance.plugin(), nullptr) << instance.error();
        const auto* configs = instance.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
        ASSERT_TRUE (configs->select (instance.plugin(), numChannels == 1 ? 1 : 0));
        ASSERT_TRUE (instance.start (48000.0, 1024));

        int allocations = 0;
        for (uint32_t frames : { 1024u, 1u, 333u, 0u })
        {
            std::vector<std::vector<float>> channels ((size_t) numChannels, std::vector<float> (frames));
            for (auto& channel : channels)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = std::sin (0.01f * (float) i);
            clap_test::EventList events, pushed;
            events.addParamValue (0, 0, 100.0);
            events.addParamValue (frames / 2, 1, 12.0);
            events.addParamValue (frames / 2, 3, frames == 333 ? 1.0 : 0.0); // the bypass
            events.addParamValue (frames, 2, std::nan (""));
            const auto block = instance.makeBlock (channels, frames, events, &pushed);

            AllocationCounter counter;
            EXPECT_EQ (instance.plugin()->process (instance.plugin(), &block->process), CLAP_PROCESS_CONTINUE);
            instance.plugin()->reset (instance.plugin());
            allocations += counter.count();
        }
        EXPECT_EQ (allocations, 0);
    }
}
