#pragma once

#include "TruePeakMeter.h"

#include <array>
#include <condition_variable>
#include <ebur128.h>
#include <mutex>
#include <thread>
#include <vector>

namespace KorvanellRender
{
/** What a signal's level was over a whole file; silence and too short a file measure as minus infinity. */
struct Levels
{
    double integratedLufs = -HUGE_VAL; // EBU R128 / ITU-R BS.1770 integrated loudness
    double rangeLu = 0.0;              // loudness range
    double truePeakDb = -HUGE_VAL;     // dBTP, from the signal raised to at least 192 kHz
    double samplePeakDb = -HUGE_VAL;   // dBFS
    juce::int64 overs = 0;             // samples beyond full scale
};

/**
    Measures loudness, loudness range and sample peak with libebur128 (EBU R128 with
    ITU-R BS.1770), the true peak with a meter of our own that reads as libebur128's
    does at a fraction of its cost, and counts the samples beyond full scale, over
    everything added since it was prepared.
*/
class LevelMeter
{
public:
    LevelMeter();
    ~LevelMeter();

    /** Starts a new measurement; false when the channel count or rate cannot be measured. */
    bool prepare (int numChannels, double sampleRate);

    /** Adds a stretch of every channel, of any length. */
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** The figures for everything added so far. */
    Levels getLevels();

private:
    struct Destroy
    {
        void operator() (ebur128_state* state) const;
    };

    /** Hands the frames gathered so far to libebur128. */
    void flush();

    // libebur128 is handed long runs of frames: each call has a cost of its own.
    static constexpr int framesPerCall = 8192;

    std::unique_ptr<ebur128_state, Destroy> state;
    TruePeakMeter truePeakMeter;
    std::vector<float> interleaved;
    int numChannels = 0, numFrames = 0;
    juce::int64 overs = 0;

    JUCE_DECLARE_NON_COPYABLE (LevelMeter)
};

/**
    Runs a render's level meters on a thread of their own, beside the render loop. The
    loop hands over each block's input and output, gathered into slots of several blocks
    so the thread wakes once per slot, not once per block, and waits only when every slot
    is full. The meters are the thread's from construction until finish() returns or the
    object is destroyed, which drops whatever was not yet measured.
*/
class BackgroundMeters
{
public:
    /** Starts the thread; the input meter may be absent, when the input is not measured. */
    BackgroundMeters (LevelMeter* inputMeter, LevelMeter& outputMeter, int numChannels, int blockSize);

    /** Stops the thread, measuring nothing more. */
    ~BackgroundMeters();

    /** Copies the first samples of a block's input; waits while every slot is full. */
    void addInput (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Copies a stretch of the same block's output, handing the slot over once it holds its blocks. */
    void addOutput (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** Hands over what is gathered and waits until all of it has been measured. */
    void finish();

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

    /** The thread: measures slots as they come, until told to stop. */
    void run();

    // A wake-up costs a few microseconds: a slot holds enough blocks to make that small
    // per frame. The loop waits beyond four slots, so memory stays bounded.
    static constexpr int framesPerSlot = 8192;
    static constexpr size_t numSlots = 4;

    LevelMeter* inputMeter;
    LevelMeter& outputMeter;
    const int blocksPerSlot;
    std::array<Slot, numSlots> slots;
    int blocksInSlot = 0;                // the loop's own
    size_t handedOver = 0, measured = 0; // counts of slots, under the lock
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BackgroundMeters)
};

/** A level in decibels as the renderer prints it, one decimal, "-inf" for silence. */
juce::String formatDecibels (double decibels);
} // namespace KorvanellRender
