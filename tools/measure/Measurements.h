#pragma once

#include "Analysis.h"
#include "PluginProcessor.h"

#include <memory>

namespace KorvanellMeasure
{
inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;

/** Samples dropped at the start of every run, while the oversampler's filters settle. */
inline constexpr int settleSamples = 4800;

/** The dither's RMS level: triangular noise of 2^-16 peak (RMS 2^-16 / sqrt 6), first-differenced. */
inline constexpr double expectedDitherRms = 8.81e-6;

/** One of the processor's tube stages, and the input that reaches it alone. */
struct StageProbe
{
    const char* name;
    TubeStageConstants constants;
    int numChannels; // 1 runs the processor in mono, 2 in stereo
    float rightSign; // stereo: R = rightSign L, so L = R reaches only the mid stage and L = -R only the side stage
};

inline constexpr StageProbe stageProbes[] = {
    { "mono", monoStageConstants, 1, 1.0f },
    { "mid", midStageConstants, 2, 1.0f },
    { "side", sideStageConstants, 2, -1.0f },
};

//==============================================================================
/** A processor in the probe's layout, prepared at 48 kHz as a host prepares it, with the drive set. */
std::unique_ptr<KorvanellAudioProcessor> makeProcessor (int numChannels, float drive);

/** A sine on the left channel and, for stereo probes, rightSign times it on the right. */
juce::AudioBuffer<float> probeSine (const StageProbe& probe, int numSamples, double frequency, float amplitude);

/** Runs a buffer through a fresh processor in the buffer's layout, in host-sized blocks. */
juce::AudioBuffer<float> process (juce::AudioBuffer<float> buffer, float drive);

//==============================================================================
// The stages on their own: they are memoryless, so their static curves say it all.

inline constexpr double transferRange = 2.0;

/** The stage's output for inputs from -transferRange to transferRange. */
std::vector<juce::Point<double>> transferCurve (const TubeStageConstants& constants, float drive, int numPoints);

/** The stage's slope at 0, the gain it gives very small signals. */
double stageSlope (const TubeStageConstants& constants, float drive);

/** The mean of the stage's output over one period of a sine of the given amplitude. */
double stageDc (const TubeStageConstants& constants, float drive, double amplitude);

/** The amplitude of the nth harmonic (1 is the fundamental) of the stage's output for a sine of the given amplitude. */
double stageHarmonic (const TubeStageConstants& constants, float drive, double amplitude, int n);

//==============================================================================
// The processor, measured from outside.

inline constexpr double harmonicTestFrequency = 1000.0;

struct HarmonicMeasurement
{
    float drive, inputDb;
    Spectrum spectrum;
    Harmonics harmonics;
};

/** A 1 kHz sine at the given level through the processor in mono. */
HarmonicMeasurement measureHarmonics (float drive, float inputDb);

/** The gain, in dB, a 1 kHz sine at -60 dBFS gets on its way through the probe's stage. */
double measureSmallSignalGain (const StageProbe& probe, float drive);

struct AliasingMeasurement
{
    double fundamental, guardHz;
    Spectrum spectrum;
    Component strongest;
    int foldedHarmonic; // the lowest harmonic that folds onto the strongest component, 0 if none does
};

/** A full-scale 10 kHz sine at drive 100 through the processor in mono. */
AliasingMeasurement measureAliasing();

struct DelayMeasurement
{
    double frequency;
    double groupDelay, phaseDelay; // measured, in samples
    int reportedLatency;           // what the processor tells the host
    double oversamplerLatency;     // the oversampler's own, fractional figure: tail seconds times the rate
};

/** The processor's delay around a frequency, from the phase of tones 10 Hz either side of it. */
DelayMeasurement measureDelay (double frequency);

struct DitherMeasurement
{
    double rms, peak, dc;
    Spectrum spectrum; // averaged, for its density
};

/** Silence through the processor in mono at drive 0: what is left is the dither. */
DitherMeasurement measureDither();

/** The density of noise with the given RMS level, shaped like the dither by a first difference. */
double firstDifferenceDensity (double frequency, double rms);

struct DcMeasurement
{
    double left, right; // right is 0 for the mono stage
};

/** The DC a 1 kHz sine at the given level comes out with through the probe's stage. */
DcMeasurement measureDc (const StageProbe& probe, float drive, float inputDb);
} // namespace KorvanellMeasure
