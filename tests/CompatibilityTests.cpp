#include "TestHelpers.h"

#include <gtest/gtest.h>

// Users' saved projects hold state blocks like the ones in tests/data/state. The
// "saved-" files were written by the plug-in itself; the "handmade-" ones stand for
// blocks edited or damaged outside it. If a deliberate format change ever needs new
// "saved-" files, run this program with KORVANELL_REGENERATE_STATE=1 and commit
// them, knowing that existing sessions still hold the old ones.

namespace
{
juce::File stateFile (const char* name)
{
    return juce::File (KORVANELL_TEST_DATA_DIR).getChildFile ("state").getChildFile (name);
}

struct Expected
{
    const char* file;
    float drive, inputGain, outputGain;
};

void restoreAndCheck (const Expected& e)
{
    SCOPED_TRACE (e.file);
    juce::MemoryBlock block;
    ASSERT_TRUE (stateFile (e.file).loadFileAsData (block));

    KorvanellAudioProcessor processor;
    test::setParameter (processor, ParameterIDs::drive, 77.0f);
    test::setParameter (processor, ParameterIDs::inputGain, 7.0f);
    test::setParameter (processor, ParameterIDs::outputGain, -7.0f);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::drive), e.drive, 1e-4f);
    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::inputGain), e.inputGain, 1e-4f);
    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::outputGain), e.outputGain, 1e-4f);
}
} // namespace

TEST (Compatibility, TodaysBlocksAreWrittenAndRestoredUnchanged)
{
    const Expected saved[] = {
        { "saved-default.bin", 0.0f, 0.0f, 0.0f },
        { "saved-warm.bin", 37.5f, -4.5f, 12.3f },
        { "saved-extremes.bin", 100.0f, -30.0f, 30.0f },
    };

    const auto regenerate = juce::SystemStats::getEnvironmentVariable ("KORVANELL_REGENERATE_STATE", {}) == "1";

    for (const auto& e : saved)
    {
        SCOPED_TRACE (e.file);
        KorvanellAudioProcessor processor;
        test::setParameter (processor, ParameterIDs::drive, e.drive);
        test::setParameter (processor, ParameterIDs::inputGain, e.inputGain);
        test::setParameter (processor, ParameterIDs::outputGain, e.outputGain);
        juce::MemoryBlock written;
        processor.getStateInformation (written);

        if (regenerate)
        {
            ASSERT_TRUE (stateFile (e.file).replaceWithData (written.getData(), written.getSize()));
        }

        juce::MemoryBlock committed;
        ASSERT_TRUE (stateFile (e.file).loadFileAsData (committed));
        EXPECT_EQ (written, committed);

        restoreAndCheck (e);
    }
}

TEST (Compatibility, HandMadeBlocksRestoreAsTheParametersAllow)
{
    const Expected handMade[] = {
        { "handmade-missing-output-gain.bin", 55.5f, -6.0f, 0.0f },
        { "handmade-extra-elements.bin", 20.0f, 1.5f, -1.5f },
        { "handmade-out-of-range.bin", 100.0f, 1.3f, -30.0f },
        { "handmade-non-numeric.bin", 0.0f, 0.0f, 0.0f },
        { "handmade-upper-case-root.bin", 12.0f, 3.0f, 4.0f },
    };

    for (const auto& e : handMade)
        restoreAndCheck (e);
}
