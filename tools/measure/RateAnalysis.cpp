#include "RateAnalysis.h"

#include "rate/RateConverter.h"

#include <algorithm>
#include <cmath>

namespace KorvanellMeasure
{
Channels convertWhole (const Channels& input, double inputRate, double outputRate, int callFrames)
{
    KorvanellRender::RateConverter converter;
    const auto numChannels = static_cast<int> (input.size());
    converter.prepare (numChannels, inputRate, outputRate);

    const auto length = static_cast<int> (input[0].size());
    // The flushing zeros count as input, so the signal's last frames leave the converter too.
    const auto total = length + converter.inputFramesToFlush();
    Channels padded (input.size()), output (input.size());
    for (size_t c = 0; c < input.size(); ++c)
    {
        padded[c] = input[c];
        padded[c].resize (static_cast<size_t> (total), 0.0f);
        output[c].resize (static_cast<size_t> (converter.maximumOutputFor (total)));
    }

    auto written = 0;
    for (auto start = 0; start < total; start += callFrames)
    {
        // The last call takes what is left: 10000 frames in calls of 4096 go as 4096, 4096 and
        // 1808.
        const auto frames = std::min (callFrames, total - start);
        std::vector<const float*> from;
        std::vector<float*> to;
        for (int c = 0; c < numChannels; ++c)
        {
            from.push_back (padded[static_cast<size_t> (c)].data() + start);
            to.push_back (output[static_cast<size_t> (c)].data() + written);
        }
        written += converter.process (from.data(), frames, to.data());
    }

    const auto wanted = static_cast<size_t> (std::ceil (length * outputRate / inputRate));
    for (auto& channel : output)
    {
        // Order matters: unwritten room goes first, then the latency from the front, and only then
        // is the length capped, or real frames would be lost at the end.
        channel.resize (static_cast<size_t> (written));
        channel.erase (channel.begin(), channel.begin() + converter.getLatency());
        channel.resize (std::min (channel.size(), wanted));
    }
    return output;
}

std::vector<std::complex<double>> windowedTones (const float* samples, int numSamples, const std::vector<double>& frequencies, double sampleRate)
{
    constexpr double beta = 20.0;
    const auto scale = 1.0 / std::cyl_bessel_i (0.0, beta);
    std::vector<double> window (static_cast<size_t> (numSamples));
    auto weight = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        // Runs from -1 to 1 and needs at least two samples; rounding could push 1 - position *
        // position below 0 near the ends, hence the max before the root.
        const auto position = 2.0 * n / (numSamples - 1) - 1.0;
        window[static_cast<size_t> (n)] = std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - position * position))) * scale;
        weight += window[static_cast<size_t> (n)];
    }

    std::vector<std::complex<double>> tones;
    for (const auto frequency : frequencies)
    {
        const auto step = 2.0 * M_PI * frequency / sampleRate;
        std::complex<double> sum;
        for (int n = 0; n < numSamples; ++n)
            sum += window[static_cast<size_t> (n)] * static_cast<double> (samples[n]) * std::polar (1.0, -step * n);
        // A sine is (e^{iwt} - e^{-iwt}) / 2i: its positive half, doubled, against a sine from sample 0.
        tones.push_back (sum * std::complex<double> (0.0, 2.0) / weight);
    }
    return tones;
}

std::vector<double> passbandFrequencies (double passbandEdge)
{
    std::vector<double> frequencies;
    // 1.0 stays last, since measureQuality reads the edge's level from the back.
    for (const auto share : { 0.01, 0.05, 0.2, 0.45, 0.7, 0.85, 0.93, 0.97, 1.0 })
        frequencies.push_back (share * passbandEdge);
    return frequencies;
}

double rmsOf (const float* samples, int numSamples)
{
    auto sum = 0.0;
    for (int n = 0; n < numSamples; ++n)
        sum += static_cast<double> (samples[n]) * samples[n];
    return std::sqrt (sum / numSamples);
}
} // namespace KorvanellMeasure
