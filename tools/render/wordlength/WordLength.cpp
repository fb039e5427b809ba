#include "wordlength/WordLength.h"

#include <cmath>

namespace KorvanellRender
{
namespace
{
constexpr int framesPerWrite = 4096;
} // namespace

WordLengthWriter::WordLengthWriter (std::unique_ptr<juce::AudioFormatWriter> fileWriter, Dither ditherToUse, juce::uint64 seed)
    : juce::AudioFormatWriter (nullptr,
                               fileWriter->getFormatName(),
                               fileWriter->getSampleRate(),
                               static_cast<unsigned int> (fileWriter->getNumChannels()),
                               static_cast<unsigned int> (fileWriter->getBitsPerSample())),
      file (std::move (fileWriter)),
      dither (ditherToUse)
{
    jassert (! file->isFloatingPoint() && bitsPerSample >= 8 && bitsPerSample <= 24);
    jassert (dither != Dither::shaped || NoiseShaper::hasFilterFor (sampleRate));
    usesFloatingPointData = true;

    // Each channel's generator starts at a point of the sequence that the seed's own
    // generator picks: starting them a fixed step apart would make one channel's noise
    // the other's a draw later, correlated between the channels.
    const auto numChannelsToWrite = static_cast<size_t> (numChannels);
    words.resize (numChannelsToWrite * framesPerWrite);
    Generator seeds { seed };
    for (size_t channel = 0; channel < numChannelsToWrite; ++channel)
    {
        generators.push_back ({ seeds.nextBits() });
        if (dither == Dither::shaped)
            shapers.emplace_back().prepare (sampleRate);
        channels.push_back (words.data() + channel * framesPerWrite);
    }
    channels.push_back (nullptr);
}

bool WordLengthWriter::write (const int** samples, int numSamples)
{
    const auto* const* floats = reinterpret_cast<const float* const*> (samples);
    const auto bits = static_cast<int> (bitsPerSample);
    const auto steps = std::ldexp (1.0, bits - 1);

    for (int start = 0; start < numSamples; start += framesPerWrite)
    {
        const auto count = std::min (framesPerWrite, numSamples - start);
        for (size_t channel = 0; channel < generators.size(); ++channel)
        {
            auto& generator = generators[channel];
            for (int i = 0; i < count; ++i)
            {
                const auto sample = floats[channel][start + i];
                const auto noise = dither == Dither::none ? 0.0 : generator.next() - generator.next();
                // A sample that is not a number is stored as silence and leaves the shaper's errors alone.
                if (dither != Dither::shaped || ! std::isfinite (sample))
                    channels[channel][i] = toWord (sample, bits, noise);
                else
                    channels[channel][i] = wordOf (shapers[channel].process (static_cast<double> (sample) * steps, noise), bits);
            }
        }

        if (! file->write (const_cast<const int**> (channels.data()), count))
            return false;
    }
    return true;
}

bool WordLengthWriter::flush()
{
    return file->flush();
}

int WordLengthWriter::toWord (float sample, int bits, double dither)
{
    // A sample that is not a number has no word; it is stored as silence.
    return std::isfinite (sample) ? wordOf (nearestStep (static_cast<double> (sample) * std::ldexp (1.0, bits - 1) + dither), bits) : 0;
}

int WordLengthWriter::wordOf (double step, int bits)
{
    const auto steps = std::ldexp (1.0, bits - 1);
    return static_cast<int> (juce::jlimit (-steps, steps - 1.0, step)) * (1 << (32 - bits));
}

juce::uint64 WordLengthWriter::Generator::nextBits()
{
    auto z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double WordLengthWriter::Generator::next()
{
    return static_cast<double> (nextBits() >> 11) * 0x1.0p-53;
}

juce::String whyCannotDither (Dither dither, double sampleRate)
{
    // Its filters are made for one rate each: at another, the noise they shape would land
    // at frequencies they were not made for, so a file is refused rather than quietly
    // given plain TPDF in its place.
    if (dither != Dither::shaped || NoiseShaper::hasFilterFor (sampleRate))
        return {};
    juce::StringArray rates;
    for (const auto rate : NoiseShaper::rates)
        rates.add (juce::String (juce::roundToInt (rate)));
    return "it runs at " + juce::String::formatted ("%.10g Hz", sampleRate) + ", and --dither shaped is made for " + rates.joinIntoString (" and ")
         + " Hz alone; choose --dither tpdf, or deliver at one of them with --rate";
}
} // namespace KorvanellRender
