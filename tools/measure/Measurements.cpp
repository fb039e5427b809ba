#include "Measurements.h"

#include "Driving.h"
#include "Parameters.h"

namespace KorvanellMeasure
{
namespace
{
// A second holds whole periods of every tone at a whole number of hertz, so
// correlations and means over it are exact.
constexpr int oneSecond = static_cast<int> (sampleRate);

constexpr int harmonicFftOrder = 16;
constexpr int ditherFftOrder = 12;

constexpr float smallSignalAmplitude = 0.001f;

constexpr double aliasingFrequency = 10000.0;
constexpr double aliasingGuardHz = 50.0;
constexpr float aliasingDrive = 100.0f;

constexpr double delayToneSpacing = 10.0;

/** The samples of a channel after the settling time. */
const float* settled (const juce::AudioBuffer<float>& buffer, int channel)
{
    return buffer.getReadPointer (channel, settleSamples);
}

/** Where a frequency lands once sampled at 48 kHz: folded back into 0 to Nyquist. */
double folded (double frequency)
{
    const auto wrapped = std::fmod (frequency, sampleRate);
    return juce::jmin (wrapped, sampleRate - wrapped);
}

TubeStage stageAt (const TubeStageConstants& constants, float drive)
{
    TubeStage stage (constants);
    stage.setDrive (drive);
    return stage;
}

const StageProbe& monoProbe() { return stageProbes[0]; }

// Fine enough that the harmonics that matter lie far below the folding point.
constexpr int pointsPerPeriod = 4096;

/** One period of the stage's output for a sine at its input. */
std::vector<float> stagePeriod (const TubeStageConstants& constants, float drive, double amplitude)
{
    const auto stage = stageAt (constants, drive);
    std::vector<float> period;

    for (int i = 0; i < pointsPerPeriod; ++i)
        period.push_back (stage.processSample (static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * i / pointsPerPeriod))));

    return period;
}
} // namespace

std::unique_ptr<KorvanellAudioProcessor> makeProcessor (int numChannels, float drive)
{
    auto processor = std::make_unique<KorvanellAudioProcessor>();
    processor->setNonRealtime (true);
    Driving::prepare (*processor, numChannels, sampleRate, blockSize);
    Driving::setParameter (*processor, ParameterIDs::drive, drive);
    return processor;
}

juce::AudioBuffer<float> probeSine (const StageProbe& probe, int numSamples, double frequency, float amplitude)
{
    auto buffer = Driving::sine (probe.numChannels, numSamples, sampleRate, frequency, amplitude);
    if (probe.numChannels > 1)
        buffer.applyGain (1, 0, numSamples, probe.rightSign);
    return buffer;
}

juce::AudioBuffer<float> process (juce::AudioBuffer<float> buffer, float drive)
{
    auto processor = makeProcessor (buffer.getNumChannels(), drive);
    Driving::processInBlocks (*processor, buffer, blockSize);
    return buffer;
}

//==============================================================================
std::vector<juce::Point<double>> transferCurve (const TubeStageConstants& constants, float drive, int numPoints)
{
    const auto stage = stageAt (constants, drive);
    std::vector<juce::Point<double>> curve;

    for (int i = 0; i < numPoints; ++i)
    {
        const auto x = static_cast<float> (juce::jmap (static_cast<double> (i), 0.0, numPoints - 1.0, -transferRange, transferRange));
        curve.push_back ({ x, stage.processSample (x) });
    }

    return curve;
}

double stageSlope (const TubeStageConstants& constants, float drive)
{
    // A central difference: the even terms cancel and the odd ones are of order step^2.
    constexpr float step = 1.0e-3f;
    const auto stage = stageAt (constants, drive);
    return (static_cast<double> (stage.processSample (step)) - stage.processSample (-step)) / (2.0 * step);
}

double stageDc (const TubeStageConstants& constants, float drive, double amplitude)
{
    const auto period = stagePeriod (constants, drive, amplitude);
    return mean (period.data(), pointsPerPeriod);
}

double stageHarmonic (const TubeStageConstants& constants, float drive, double amplitude, int n)
{
    // One period sampled pointsPerPeriod times is a signal at 1 Hz sampled at pointsPerPeriod Hz.
    const auto period = stagePeriod (constants, drive, amplitude);
    return std::abs (toneCoefficient (period.data(), pointsPerPeriod, n, pointsPerPeriod));
}

//==============================================================================
HarmonicMeasurement measureHarmonics (float drive, float inputDb)
{
    const SpectrumAnalyser analyser (harmonicFftOrder);
    const auto amplitude = juce::Decibels::decibelsToGain (inputDb);
    const auto output = process (probeSine (monoProbe(), settleSamples + analyser.getSize(), harmonicTestFrequency, amplitude), drive);

    auto spectrum = analyser.analyse (settled (output, 0), sampleRate);
    auto harmonics = analyseHarmonics (spectrum, harmonicTestFrequency);
    return { drive, inputDb, std::move (spectrum), std::move (harmonics) };
}

double measureSmallSignalGain (const StageProbe& probe, float drive)
{
    const auto input = probeSine (probe, settleSamples + oneSecond, harmonicTestFrequency, smallSignalAmplitude);
    const auto output = process (input, drive);

    const auto in = toneCoefficient (settled (input, 0), oneSecond, harmonicTestFrequency, sampleRate);
    const auto out = toneCoefficient (settled (output, 0), oneSecond, harmonicTestFrequency, sampleRate);
    return toDecibels (std::abs (out / in));
}

AliasingMeasurement measureAliasing()
{
    const SpectrumAnalyser analyser (harmonicFftOrder);
    const auto output = process (probeSine (monoProbe(), settleSamples + analyser.getSize(), aliasingFrequency, 1.0f), aliasingDrive);

    auto spectrum = analyser.analyse (settled (output, 0), sampleRate);
    const auto strongest = strongestNonHarmonic (spectrum, aliasingFrequency, aliasingGuardHz);

    // Harmonics far beyond the oversampled rate are too weak to matter; this only names the source.
    constexpr int highestHarmonicNamed = 200;
    auto foldedHarmonic = 0;
    for (int n = 2; n <= highestHarmonicNamed && foldedHarmonic == 0; ++n)
        if (std::abs (folded (n * aliasingFrequency) - strongest.frequency) <= toneHalfWidthBins * spectrum.binWidth())
            foldedHarmonic = n;

    return { aliasingFrequency, aliasingGuardHz, std::move (spectrum), strongest, foldedHarmonic };
}

DelayMeasurement measureDelay (double frequency)
{
    // At drive 0 the processor is linear, so the three tones can share one run.
    const double tones[] = { frequency - delayToneSpacing, frequency, frequency + delayToneSpacing };

    juce::AudioBuffer<float> input (1, settleSamples + oneSecond);
    input.clear();
    for (auto tone : tones)
        input.addFrom (0, 0, Driving::sine (1, input.getNumSamples(), sampleRate, tone, 0.25f), 0, 0, input.getNumSamples());

    auto processor = makeProcessor (1, 0.0f);
    auto output = input;
    Driving::processInBlocks (*processor, output, blockSize);

    auto phaseShift = [&] (double tone)
    {
        const auto in = toneCoefficient (settled (input, 0), oneSecond, tone, sampleRate);
        const auto out = toneCoefficient (settled (output, 0), oneSecond, tone, sampleRate);
        return std::arg (out / in);
    };

    auto radiansPerSample = [] (double tone) { return juce::MathConstants<double>::twoPi * tone / sampleRate; };

    // The tones are close enough for their phase difference to stay within +-pi.
    const auto phaseStep = std::remainder (phaseShift (tones[2]) - phaseShift (tones[0]), juce::MathConstants<double>::twoPi);
    const auto groupDelay = -phaseStep / (radiansPerSample (tones[2]) - radiansPerSample (tones[0]));

    // The phase delay is ambiguous by whole periods; the one nearest the group delay is meant.
    const auto period = sampleRate / frequency;
    const auto phaseDelay = -phaseShift (frequency) / radiansPerSample (frequency);
    const auto wholePeriods = std::round ((groupDelay - phaseDelay) / period);

    return { frequency,
             groupDelay,
             phaseDelay + wholePeriods * period,
             processor->getLatencySamples(),
             processor->getTailLengthSeconds() * sampleRate };
}

DitherMeasurement measureDither()
{
    constexpr int length = 1 << 18;
    const SpectrumAnalyser analyser (ditherFftOrder);

    juce::AudioBuffer<float> silence (1, settleSamples + length);
    silence.clear();
    const auto output = process (silence, 0.0f);
    const auto* samples = settled (output, 0);

    return { Driving::rms (samples, length),
             output.getMagnitude (0, settleSamples, length),
             mean (samples, length),
             analyser.average (samples, length, sampleRate) };
}

double firstDifferenceDensity (double frequency, double rms)
{
    // White noise through 1 - z^-1: |2 sin (pi f / fs)|^2 times a flat density that
    // makes the whole band from 0 to Nyquist add up to rms^2.
    const auto shape = 2.0 * std::sin (juce::MathConstants<double>::pi * frequency / sampleRate);
    return rms * rms / sampleRate * shape * shape;
}

DcMeasurement measureDc (const StageProbe& probe, float drive, float inputDb)
{
    const auto amplitude = juce::Decibels::decibelsToGain (inputDb);
    const auto output = process (probeSine (probe, settleSamples + oneSecond, harmonicTestFrequency, amplitude), drive);
    const auto right = probe.numChannels > 1 ? mean (settled (output, 1), oneSecond) : 0.0;
    return { mean (settled (output, 0), oneSecond), right };
}
} // namespace KorvanellMeasure
