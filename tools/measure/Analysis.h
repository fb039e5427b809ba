#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <vector>

namespace KorvanellMeasure
{
/** The one-sided spectrum of a stretch of samples, seen through a Blackman-Harris window. */
struct Spectrum
{
    double sampleRate = 0.0;
    int fftSize = 0;

    /** Power per bin, from DC to Nyquist: the bins of a sine add up to its mean power
        A^2 / 2, and the bins of noise add up to its variance. */
    std::vector<double> power;

    /** Coherent-gain corrected level per bin: a sine centred on a bin reads its amplitude. */
    std::vector<double> amplitude;

    double binWidth() const noexcept { return sampleRate / fftSize; }
    double frequencyOf (size_t bin) const noexcept { return static_cast<double> (bin) * binWidth(); }

    /** The bin nearest to a frequency, within the spectrum. */
    size_t binOf (double frequency) const noexcept;

    /** The mean density, power per hertz, of the bins in a band centred on a frequency: for noise. */
    double densityAround (double frequency, double bandwidth) const noexcept;
};

/** Turns blocks of samples into spectra with juce::dsp::FFT and a normalised Blackman-Harris window. */
class SpectrumAnalyser
{
public:
    explicit SpectrumAnalyser (int fftOrder);

    int getSize() const noexcept { return fft.getSize(); }

    /** The spectrum of the first getSize() samples. */
    Spectrum analyse (const float* samples, double sampleRate) const;

    /** The average of the spectra of half-overlapping frames spanning numSamples (Welch's method). */
    Spectrum average (const float* samples, int numSamples, double sampleRate) const;

private:
    void addFrame (const float* samples, Spectrum& spectrum) const;

    juce::dsp::FFT fft;
    juce::dsp::WindowingFunction<float> window;
    double powerScale = 0.0;
};

/** The bins on either side of a tone's own that its window's main lobe spreads over. */
inline constexpr int toneHalfWidthBins = 5;

/** A sine's amplitude from the power of the bins around its frequency, so it reads
    right wherever the frequency falls between bins. */
double toneAmplitude (const Spectrum& spectrum, double frequency);

/** The levels of a tone's harmonics, as far as Nyquist leaves room for them. */
struct Harmonics
{
    double fundamental = 0.0;       // Hz
    std::vector<double> amplitudes; // amplitudes[n - 1] is the nth harmonic's, the fundamental first

    /** The amplitude of the nth harmonic (1 is the fundamental), 0 beyond Nyquist. */
    double amplitudeOf (int n) const noexcept;

    /** Total harmonic distortion: the harmonics' RMS sum over the fundamental, as a ratio. */
    double thd() const noexcept;
};

Harmonics analyseHarmonics (const Spectrum& spectrum, double fundamental);

/** A spectral component: where it is and how large a sine it amounts to. */
struct Component
{
    double frequency = 0.0;
    double amplitude = 0.0;
};

/** The strongest component more than guardHz away from every multiple of the
    fundamental below Nyquist, DC (the 0th) included. */
Component strongestNonHarmonic (const Spectrum& spectrum, double fundamental, double guardHz);

/** The complex amplitude of a sine at a frequency, by correlation; exact when the
    samples hold whole periods of every tone in them. */
std::complex<double> toneCoefficient (const float* samples, int numSamples, double frequency, double sampleRate);

double mean (const float* samples, int numSamples);

/** How far the loudest of the 2nd to lastHarmonic-th harmonics of a tone stands over the noise close
    around it, in dB: the power of its main lobe's bins against as many bins' worth of the mean
    power of the 40 bins on each side. Noise alone reads about 0 dB, whatever the floor's shape. */
double worstHarmonicOverLocalFloorDb (const Spectrum& spectrum, double fundamental, int lastHarmonic);

/** The A weighting's gain at a frequency, 1 at 1 kHz (IEC 61672-1's analogue curve). */
double aWeighting (double frequency);

/** The ITU-R BS.468-4 weighting's gain at a frequency: 1 at 1 kHz, +12.2 dB at 6.3 kHz, -22.2 dB at 20 kHz. */
double itu468Weighting (double frequency);

/** The spectrum's power through a weighting, a gain at each frequency: noise's weighted variance. */
double weightedPower (const Spectrum& spectrum, double (*weighting) (double));

/** 20 log10 of a gain or a level relative to full scale, kept finite for silence. */
double toDecibels (double gain);
} // namespace KorvanellMeasure
