/*
 * Runs one processor from three threads at once and checks that the audio stays finite and the
 * parameters stay in range. Two workers loop on a shared flag while the test's own thread goes
 * through a fixed number of save, editor and restore rounds, then stops them. Results depend on
 * timing, so no exact values are compared.
 */
#include "HostedEditor.h"
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

// What a busy session does to one instance at once: the audio thread processes while
// automation arrives from another thread, and the message thread saves and restores
// the state and opens and closes the editor. Run under ThreadSanitizer in CI.
TEST (Stress, ProcessingSurvivesAutomationStateAndEditorFromOtherThreads)
{
    KorvanellAudioProcessor processor;
    test::prepare (processor, 2, 48000.0, 256);
    std::atomic<bool> running { true };

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           juce::Random random (1);
                           while (running)
                           {
                               // Fresh noise between -0.5 and 0.5 on each pass, since processBlock
                               // overwrites the buffer with its output.
                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < 256; ++i)
                                       buffer.setSample (ch, i, random.nextFloat() - 0.5f);
                               processor.processBlock (buffer, midi);
                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < 256; ++i)
                                       if (! std::isfinite (buffer.getSample (ch, i)))
                                           ADD_FAILURE() << "non-finite output";
                           } });

    std::thread automation ([&]
                            {
                                juce::Random random (2);
                                while (running)
                                    for (auto* parameter : processor.getParameters())
                                        parameter->setValueNotifyingHost (random.nextFloat());
                            });

    juce::MemoryBlock state;
    for (int i = 0; i < 40; ++i)
    {
        processor.getStateInformation (state);
        auto editor = test::openEditor (processor);
        editor->createComponentSnapshot (editor->getLocalBounds());
        editor.reset();
        // Puts back values saved before the editor opened, which automation has probably changed
        // since.
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    // The flag must fall before the joins, or they would wait forever. Both threads use the
    // processor by reference, so they must end before it is destroyed.
    running = false;
    audio.join();
    automation.join();

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        // A NaN fails here too, as both comparisons are then false.
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f);
    }
}
