/*
 * Turns samples into averaged spectra and reads levels out of them. A SpectrumAnalyser windows and
 * transforms each frame and adds it to a Spectrum, which average then scales by the number of
 * frames. The tone, harmonic, noise and weighting functions work on that finished Spectrum, and
 * toneAmplitude is the common step for reading a sine. toneCoefficient and mean work on the
 * samples directly.
 */
#include "Analysis.h"

#include <numeric>

namespace KorvanellMeasure
{
size_t Spectrum::binOf (double frequency) const noexcept
{
    // At 48 kHz and 8192 points a bin is 5.86 Hz wide, so 1000 Hz falls at 170.67 and gives bin
    // 171. Frequencies below DC or above Nyquist give the first or last bin.
    const auto bin = juce::roundToInt (frequency / binWidth());
    return static_cast<size_t> (juce::jlimit (0, static_cast<int> (power.size()) - 1, bin));
}

double Spectrum::densityAround (double frequency, double bandwidth) const noexcept
{
    const auto first = binOf (frequency - 0.5 * bandwidth);
    const auto last = binOf (frequency + 0.5 * bandwidth);

    double sum = 0.0;
    for (auto bin = first; bin <= last; ++bin)
        sum += power[bin];

    // Divides by the width of the bins summed, not by the bandwidth asked for, so rounding to
    // whole bins does not bias the density. With 5.86 Hz bins, 116 Hz around 1000 Hz takes bins
    // 161 to 181, which is 21 bins or 123 Hz.
    return sum / (static_cast<double> (last - first + 1) * binWidth());
}

//==============================================================================
SpectrumAnalyser::SpectrumAnalyser (int fftOrder)
    : fft (fftOrder),
      // Normalised to a mean of 1, so the window's coherent gain is already taken out.
      window (static_cast<size_t> (fft.getSize()), juce::dsp::WindowingFunction<float>::blackmanHarris, true)
{
    // Windowing a run of ones reads out the window's own values, whose squares are needed for the
    // scale.
    std::vector<float> ones (static_cast<size_t> (getSize()), 1.0f);
    window.multiplyWithWindowingTable (ones.data(), ones.size());

    double sumOfSquares = 0.0;
    for (auto w : ones)
        sumOfSquares += static_cast<double> (w) * w;

    // Parseval: a sine's main lobe holds (A / 2)^2 N sum (w^2) on each side of DC.
    powerScale = 2.0 / (getSize() * sumOfSquares);
}

// Adds to the spectrum's bins instead of setting them, so the caller must start them at zero and
// divide by the number of frames afterwards.
void SpectrumAnalyser::addFrame (const float* samples, Spectrum& spectrum) const
{
    const auto size = static_cast<size_t> (getSize());
    // The real-only transform works in place and needs room for twice the FFT size. Afterwards the
    // bins lie as pairs of real and imaginary parts.
    std::vector<float> data (2 * size, 0.0f);
    std::copy (samples, samples + size, data.begin());
    window.multiplyWithWindowingTable (data.data(), size);
    fft.performRealOnlyForwardTransform (data.data(), true);

    for (size_t bin = 0; bin < spectrum.power.size(); ++bin)
    {
        const auto magnitudeSquared = std::norm (std::complex<double> (data[2 * bin], data[2 * bin + 1]));
        spectrum.power[bin] += powerScale * magnitudeSquared;
        // Squared for now, so frames average by power.
        spectrum.amplitude[bin] += 4.0 * magnitudeSquared / static_cast<double> (size * size);
    }
}

Spectrum SpectrumAnalyser::analyse (const float* samples, double sampleRate) const
{
    return average (samples, getSize(), sampleRate);
}

Spectrum SpectrumAnalyser::average (const float* samples, int numSamples, double sampleRate) const
{
    const auto size = getSize();
    const auto numBins = static_cast<size_t> (size / 2 + 1);
    Spectrum spectrum { sampleRate, size, std::vector<double> (numBins, 0.0), std::vector<double> (numBins, 0.0) };

    const auto hop = size / 2;
    auto numFrames = 0;
    // A tail too short for a whole frame is left out. With 480000 samples and 8192 points there
    // are 116 frames, and the last 768 samples go unused.
    for (auto start = 0; start + size <= numSamples; start += hop, ++numFrames)
        addFrame (samples + start, spectrum);

    // At least getSize() samples are needed, since with no frames the divisions below would give
    // NaN.
    jassert (numFrames > 0);
    for (size_t bin = 0; bin < numBins; ++bin)
    {
        spectrum.power[bin] /= numFrames;
        spectrum.amplitude[bin] = std::sqrt (spectrum.amplitude[bin] / numFrames);
    }

    return spectrum;
}

//==============================================================================
double toneAmplitude (const Spectrum& spectrum, double frequency)
{
    const auto centre = static_cast<int> (spectrum.binOf (frequency));
    const auto first = juce::jmax (0, centre - toneHalfWidthBins);
    const auto last = juce::jmin (static_cast<int> (spectrum.power.size()) - 1, centre + toneHalfWidthBins);

    double sum = 0.0;
    for (auto bin = first; bin <= last; ++bin)
        sum += spectrum.power[static_cast<size_t> (bin)];

    // The bins of a sine sum to A^2 / 2, so a sum of 0.125 reads as an amplitude of 0.5.
    return std::sqrt (2.0 * sum);
}

double Harmonics::amplitudeOf (int n) const noexcept
{
    return n >= 1 && static_cast<size_t> (n) <= amplitudes.size() ? amplitudes[static_cast<size_t> (n - 1)] : 0.0;
}

// Needs the fundamental in amplitudes, as it is the divisor. Amplitudes of 1, 0.03 and 0.04 give
// 0.05.
double Harmonics::thd() const noexcept
{
    double sum = 0.0;
    for (size_t i = 1; i < amplitudes.size(); ++i)
        sum += amplitudes[i] * amplitudes[i];

    return std::sqrt (sum) / amplitudes.front();
}

Harmonics analyseHarmonics (const Spectrum& spectrum, double fundamental)
{
    Harmonics harmonics { fundamental, {} };

    // Harmonics whose main lobe would reach past Nyquist are left out.
    const auto highest = 0.5 * spectrum.sampleRate - toneHalfWidthBins * spectrum.binWidth();
    // The fundamental must be above zero for the loop to end. At 48 kHz and 8192 points the limit
    // is about 23971 Hz, so 1 kHz gets 23 harmonics.
    for (auto frequency = fundamental; frequency < highest; frequency += fundamental)
        harmonics.amplitudes.push_back (toneAmplitude (spectrum, frequency));

    return harmonics;
}

Component strongestNonHarmonic (const Spectrum& spectrum, double fundamental, double guardHz)
{
    const auto nyquist = 0.5 * spectrum.sampleRate;

    auto nearHarmonic = [&] (double frequency)
    {
        for (auto harmonic = 0.0; harmonic < nyquist; harmonic += fundamental)
            if (std::abs (frequency - harmonic) <= guardHz)
                return true;

        return false;
    };

    size_t strongest = 0;
    // Starting below zero lets the first bin outside the guards win even in silence. If the guards
    // cover every bin, strongest stays at 0 and the result is the DC bin.
    auto strongestAmplitude = -1.0;
    for (size_t bin = 0; bin < spectrum.amplitude.size(); ++bin)
    {
        if (! nearHarmonic (spectrum.frequencyOf (bin)) && spectrum.amplitude[bin] > strongestAmplitude)
        {
            strongest = bin;
            strongestAmplitude = spectrum.amplitude[bin];
        }
    }

    const auto frequency = spectrum.frequencyOf (strongest);
    // The bin is chosen by its own level, but the amplitude comes from the bins around it. A guard
    // of less than about ten bins can therefore let part of a harmonic's lobe into the figure.
    return { frequency, toneAmplitude (spectrum, frequency) };
}

std::complex<double> toneCoefficient (const float* samples, int numSamples, double frequency, double sampleRate)
{
    const auto omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;

    std::complex<double> sum;
    for (int i = 0; i < numSamples; ++i)
        sum += static_cast<double> (samples[i]) * std::polar (1.0, -omega * i);

    // A real sine has half its amplitude at the negative frequency, hence the 2. A cosine of
    // amplitude 0.5 gives 0.5, and a sine of the same size gives -0.5i.
    return 2.0 * sum / static_cast<double> (numSamples);
}

double mean (const float* samples, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += samples[i];

    return sum / numSamples;
}

double worstHarmonicOverLocalFloorDb (const Spectrum& spectrum, double fundamental, int lastHarmonic)
{
    auto sum = [&spectrum] (size_t first, size_t last)
    {
        return std::accumulate (spectrum.power.begin() + static_cast<std::ptrdiff_t> (first), spectrum.power.begin() + static_cast<std::ptrdiff_t> (last) + 1, 0.0);
    };
    constexpr size_t lobe = toneHalfWidthBins, nearby = 40;
    auto worst = -1000.0;
    for (int harmonic = 2; harmonic <= lastHarmonic; ++harmonic)
    {
        // The ranges are not clamped, so each harmonic must lie at least 45 bins inside both ends
        // of the spectrum. For a centre at bin 341, the lobe is 336 to 346 and the floor comes
        // from 296 to 335 and 347 to 386.
        const auto centre = spectrum.binOf (fundamental * harmonic);
        const auto around = sum (centre - lobe - nearby, centre - lobe - 1) + sum (centre + lobe + 1, centre + lobe + nearby);
        // The mean of the 80 bins nearby, times the 11 bins of the lobe, makes the two powers
        // comparable.
        const auto floor = around / (2 * nearby) * (2 * lobe + 1);
        worst = std::max (worst, 10.0 * std::log10 (sum (centre - lobe, centre + lobe) / floor));
    }
    return worst;
}

// The gain is linear, not in dB, and is 0 at DC, so an offset adds nothing to a weighted power.
double aWeighting (double frequency)
{
    const auto f2 = frequency * frequency;
    const auto poles = (f2 + 20.6 * 20.6) * std::sqrt ((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 12194.0 * 12194.0);
    // +2.00 dB brings 1 kHz to unity.
    return 1.2589254117941673 * 12194.0 * 12194.0 * f2 * f2 / poles;
}

double itu468Weighting (double frequency)
{
    // The standard's response as a rational function of f, which meets its table within
    // 0.1 dB; 18.2 dB brings 1 kHz to unity.
    const auto f = frequency, f2 = f * f, f3 = f2 * f;
    // h1 holds the even powers of f and h2 the odd ones. They are the real and imaginary parts of
    // the denominator, so its magnitude is the root of their squares.
    const auto h1 = -4.737338981378384e-24 * f3 * f3 + 2.043828333606125e-15 * f2 * f2 - 1.363894795463638e-7 * f2 + 1.0;
    const auto h2 = 1.306612257412824e-19 * f3 * f2 - 2.118150887518656e-11 * f3 + 5.559488023498642e-4 * f;
    return 8.128305161640992 * 1.246332637532143e-4 * f / std::sqrt (h1 * h1 + h2 * h2);
}

// The weighting is a gain on amplitude, so it is squared before it multiplies a power.
double weightedPower (const Spectrum& spectrum, double (*weighting) (double))
{
    double sum = 0.0;
    for (size_t bin = 0; bin < spectrum.power.size(); ++bin)
        sum += spectrum.power[bin] * juce::square (weighting (spectrum.frequencyOf (bin)));
    return sum;
}

double toDecibels (double gain)
{
    // Gains of zero or less read -400 dB. JUCE's default floor of -100 dB would hide the
    // differences between very quiet levels.
    return juce::Decibels::gainToDecibels (gain, -400.0);
}
} // namespace KorvanellMeasure
