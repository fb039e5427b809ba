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
    Runs a render's level meters on a thread of their own, beside the render loop, which
    hands over each block's input and output and waits only when the meters fall a few
    blocks behind. The meters are the thread's from construction until finish() returns
    or the object is destroyed, which drops whatever was not yet measured.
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

    /** Copies a stretch of the same block's output and hands the block to the meters. */
    void addOutput (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** Waits until every block handed over has been measured. */
    void finish();

private:
    struct Block
    {
        juce::AudioBuffer<float> input, output;
        int inputLength = 0, outputLength = 0;
    };

    /** The thread: measures blocks as they come, until told to stop. */
    void run();

    // Enough to ride out the thread's scheduling; the loop waits beyond it, so memory stays bounded.
    static constexpr size_t numBlocks = 4;

    LevelMeter* inputMeter;
    LevelMeter& outputMeter;
    std::array<Block, numBlocks> blocks;
    size_t handedOver = 0, measured = 0; // counts of blocks, under the lock
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BackgroundMeters)
};

/** A level in decibels as the renderer prints it, one decimal, "-inf" for silence. */
juce::String formatDecibels (double decibels);
} // namespace KorvanellRender
