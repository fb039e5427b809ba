/*
 * Times two oversampler implementations through one shared loop, so that the signal, the block
 * size and the counter are the same for both. Each benchmark function owns its oversampler and
 * hands upAndDown a callable that sets it up for the channel count and returns a reference to it;
 * that setup runs before the timed loop begins.
 */
#include "Oversampler.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

// JUCE's oversampler, built as the processor built it before it had its own, beside ours:
// up to 32x and straight back down, nothing in between, stereo and mono.

namespace
{
constexpr int blockSize = 512;

/** Up and down through an oversampler per iteration, on a loud two-tone signal. */
template <typename Prepare>
void upAndDown (benchmark::State& state, Prepare&& prepare)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numChannels = static_cast<int> (state.range (0));
    auto& oversampler = prepare (numChannels);

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.057f * (float) i) + 0.3f * std::sin (0.0131f * (float) (i + ch * 7)));

    juce::dsp::AudioBlock<float> block (buffer);
    for (auto _ : state)
    {
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // A rate inverted is seconds per frame: 1000 iterations are 512,000 frames, and at 0.0512 s in
    // all that shows as 100 ns. A stereo frame counts once, not twice.
    state.counters["per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void juceOversampler (benchmark::State& state)
{
    // Declared outside the lambda so that the reference it returns stays valid for the whole timed
    // loop; it is null until upAndDown calls the lambda.
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    upAndDown (state, [&] (int numChannels) -> auto&
    {
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> (static_cast<size_t> (numChannels));
        // Every stage doubles the rate, so 32x takes five of them.
        for (const auto& stage : KorvanellAudioProcessor::oversamplingStages)
            oversampler->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                               stage.upTransitionWidth,
                                               stage.upStopbandDb,
                                               stage.downTransitionWidth,
                                               stage.downStopbandDb);
        // Comes after the stages are added, since it sizes the buffers of those present.
        oversampler->initProcessing (blockSize);
        return *oversampler;
    });
}

template <Oversampler::Path path>
void ourOversampler (benchmark::State& state)
{
    Oversampler oversampler;
    upAndDown (state, [&] (int numChannels) -> auto&
    {
        oversampler.prepare (KorvanellAudioProcessor::oversamplingFilters(), numChannels, blockSize, path);
        return oversampler;
    });
}
} // namespace

BENCHMARK (juceOversampler)->ArgName ("channels")->Arg (2)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (ourOversampler<Oversampler::Path::vector>)->ArgName ("channels")->Arg (2)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (ourOversampler<Oversampler::Path::plain>)->ArgName ("channels")->Arg (2)->Arg (1)->Unit (benchmark::kMicrosecond);
