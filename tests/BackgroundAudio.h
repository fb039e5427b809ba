#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace test
{
/** Runs a processor on its own audio thread, on silent stereo blocks, for as long as it lives. */
class BackgroundAudio
{
public:
    explicit BackgroundAudio (juce::AudioProcessor& processorToRun, int blockSize = 256)
        : thread ([this, &processorToRun, blockSize]
                  {
                      juce::AudioBuffer<float> buffer (2, blockSize);
                      juce::MidiBuffer midi;
                      while (running)
                      {
                          buffer.clear();
                          processorToRun.processBlock (buffer, midi);
                          ++blocks;
                      }
                  })
    {
    }

    ~BackgroundAudio() { stop(); }

    /** Stops the audio thread and returns how many blocks it processed. */
    int stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return blocks;
    }

private:
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
} // namespace test
