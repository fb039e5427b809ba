#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The parameter state runs a message-thread timer, so the tests need JUCE's
// message manager, as a host would provide.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
