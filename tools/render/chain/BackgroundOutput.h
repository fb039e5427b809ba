#pragma once

#include "loudness/Levels.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace KorvanellRender
{
/**
    Measures a render's input and output and writes its output on a thread of its own,
    beside the render loop, which then only reads and processes. The loop hands over
    each block's input and output, gathered into slots of several blocks so the thread
    wakes once per slot, not once per block, and waits only when every slot is full.
    The meters and the writer are the thread's from construction until finish() returns
    or the object is destroyed, which drops whatever was not yet measured and written.
    A failed write loses the file: the thread then stops, and the loop is told at its
    next slot.
*/
class BackgroundOutput
{
public:
    /**
        Starts the thread; either meter may be absent when its side is not measured, the
        writer when nothing is written. A block's output may be longer than its input, as at
        a higher delivery rate.
    */
    BackgroundOutput (LevelMeter* inputMeter, LevelMeter* outputMeter, juce::AudioFormatWriter* writer, int numChannels, int blockSize, int outputBlockSize);

    /** Stops the thread, measuring and writing nothing more. */
    ~BackgroundOutput();

    /** Copies the first samples of a block's input; waits while every slot is full. False, copying nothing, once a write has failed. */
    [[nodiscard]] bool addInput (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Copies a stretch of the same block's output, handing the slot over once it holds its blocks. */
    void addOutput (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** Hands over what is gathered and waits until all of it is measured and written; false when the writer failed. */
    bool finish();

    /** How many of the output's samples lie beyond full scale, once finish() has returned; counted only without an output meter, whose levels count them. */
    juce::int64 overs() const noexcept { return oversHandedOver; }

private:
    struct Slot
    {
        juce::AudioBuffer<float> input, output;
        int inputLength = 0, outputLength = 0;
    };

    /** The slot the loop is filling. */
    Slot& filling();

    /** Copies a stretch of every channel onto the end of what a slot holds. */
    static void append (juce::AudioBuffer<float>& destination, int& length, const juce::AudioBuffer<float>& source, int startSample, int numSamples);

    /** Gives the slot being filled to the thread. */
    void handOver();

    /** The thread: measures and writes slots as they come, until told to stop or a write fails. */
    void run();

    // A wake-up costs a few microseconds: a slot holds enough blocks to make that small
    // per frame. The loop waits beyond four slots, so memory stays bounded.
    static constexpr int framesPerSlot = 8192;
    static constexpr size_t numSlots = 4;

    LevelMeter *inputMeter, *outputMeter;
    juce::AudioFormatWriter* writer;
    const int blocksPerSlot;
    std::array<Slot, numSlots> slots;
    int blocksInSlot = 0;                // the loop's own
    size_t handedOver = 0, measured = 0; // counts of slots, under the lock
    juce::int64 oversHandedOver = 0;     // the thread's own until finish() returns
    bool stopping = false, writeFailed = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BackgroundOutput)
};
} // namespace KorvanellRender
