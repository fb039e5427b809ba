/*
 * Times the processor on a steady signal, the processor on a decaying one, and the tube stages by
 * themselves. The two processor benchmarks set theirs up through Driving, while tubeStages calls
 * the stages directly. Input is copied afresh in each iteration because the processing works in
 * place, so those copies are part of the measured time. The per_frame counters all count frames at
 * the base rate, which lets the figures be set side by side.
 */
#include "Driving.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "TubeStage.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** One processBlock call per iteration, on a loud two-tone signal at the given drive. */
void processBlock (benchmark::State& state)
{
    const auto numChannels = static_cast<int> (state.range (0));
    const auto drive = static_cast<float> (state.range (1));

    KorvanellAudioProcessor processor;
    Driving::prepare (processor, numChannels, sampleRate, blockSize);
    Driving::setParameter (processor, ParameterIDs::drive, drive);

    // Sixteen whole blocks, 8192 samples: the read position goes 0, 512, up to 7680 and back to 0,
    // so a copy of blockSize samples never runs past the end.
    juce::AudioBuffer<float> signal (numChannels, blockSize * 16);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (ch, i, 0.5f * std::sin (0.057f * (float) i) + 0.3f * std::sin (0.0131f * (float) (i + ch * 7)));

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, signal, ch, position, blockSize);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % signal.getNumSamples();
    }

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio per second of running time: 48,000 frames done in 0.01 s give 100.
    state.counters["realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

/**
    The whole of Driving::decayingBursts per iteration, stereo at drive 80 and +6 dB, in
    512-sample blocks: what the quiet end costs, where a tone decays through the denormal
    range and the filters ring down to silence, beside the loud parts.
*/
void processDecaying (benchmark::State& state)
{
    KorvanellAudioProcessor processor;
    Driving::prepare (processor, 2, sampleRate, blockSize);
    Driving::setParameter (processor, ParameterIDs::drive, 80.0f);
    Driving::setParameter (processor, ParameterIDs::inputGain, 6.0f);
    const auto signal = Driving::decayingBursts();
    // Kept outside the loop so that its memory is reused: makeCopyOf is told not to reallocate
    // once the buffer is large enough.
    juce::AudioBuffer<float> buffer;

    for (auto _ : state)
    {
        buffer.makeCopyOf (signal, true);
        Driving::processInBlocks (processor, buffer, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * signal.getNumSamples(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The mid and side stages at drive 100 over one block's worth of 32x samples, with the mid-side coding around them: what the tanh and the blend cost. */
void tubeStages (benchmark::State& state)
{
    TubeStage mid (midStageConstants), side (sideStageConstants);
    mid.setDrive (100.0f);
    side.setDrive (100.0f);

    constexpr auto numSamples = static_cast<size_t> (blockSize * 32);
    std::vector<float> signal (numSamples), left (numSamples), right (numSamples);
    // Dividing the phase step by 32 keeps the tone at the pitch that 0.057 per sample has at the
    // base rate.
    for (size_t i = 0; i < numSamples; ++i)
        signal[i] = 0.5f * std::sin (0.057f / 32.0f * (float) i);

    for (auto _ : state)
    {
        std::copy (signal.begin(), signal.end(), left.begin());
        std::copy (signal.begin(), signal.end(), right.begin());
        TubeStage::processMidSide (mid, side, left.data(), right.data(), numSamples);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    // Counts 512 frames per iteration, not the 16,384 oversampled samples, so the result is the
    // stages' share of one base-rate frame.
    state.counters["per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (tubeStages)->Unit (benchmark::kMicrosecond);
BENCHMARK (processDecaying)->Unit (benchmark::kMillisecond);

// The product of the lists gives six runs; the first list arrives as range (0), the second as
// range (1).
BENCHMARK (processBlock)
    ->ArgNames ({ "channels", "drive" })
    ->ArgsProduct ({ { 2, 1 }, { 0, 50, 100 } })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Must outlive every processor the benchmarks build, so it is made first and lasts until main
    // returns.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // Initialize has already taken the flags it knows out of argv, so whatever is left is an
    // error.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
