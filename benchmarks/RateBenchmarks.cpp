// The renderer's rate converter on ten seconds of stereo noise, in calls of 4096 frames:
// docs/measurements/rate-conversion.md sets the same conversions beside sox's "rate -v".

#include "rate/RateConverter.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace
{
using KorvanellRender::RateConverter;

constexpr int callFrames = 4096;

/** Args: input rate, output rate. Items are input frames. */
void convertRate (benchmark::State& state)
{
    const auto from = static_cast<int> (state.range (0)), to = static_cast<int> (state.range (1));
    const auto length = 10 * from;
    juce::Random random (7);
    std::vector<float> input[2];
    for (auto& channel : input)
        for (int n = 0; n < length; ++n)
            channel.push_back (random.nextFloat() - 0.5f);

    RateConverter converter;
    converter.prepare (2, from, to);
    std::vector<float> output[2];
    for (auto& channel : output)
        channel.resize (static_cast<size_t> (converter.maximumOutputFor (callFrames)));
    float* to2[] = { output[0].data(), output[1].data() };

    for (auto _ : state)
    {
        converter.reset();
        for (int start = 0; start < length; start += callFrames)
        {
            const float* from2[] = { input[0].data() + start, input[1].data() + start };
            benchmark::DoNotOptimize (converter.process (from2, std::min (callFrames, length - start), to2));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * length);
}
} // namespace

BENCHMARK (convertRate)->ArgNames ({ "from", "to" })->Args ({ 96000, 44100 })->Args ({ 48000, 44100 })->Args ({ 44100, 48000 })->Args ({ 44100, 96000 })->Args ({ 192000, 44100 })->Args ({ 96000, 48000 })->Unit (benchmark::kMillisecond);
