#pragma once

#include "PluginProcessor.h"

/**
    Drives the processor the way a host does: parameters set through their normalised
    values, a layout negotiated before preparing, audio handed over in blocks. The tests,
    the renderer, the measurement tool and the benchmarks all go through these.
*/
namespace Driving
{
/** Sets a parameter to a real value the way a host does, through its normalised value, so it snaps to the parameter's step. */
void setParameter (KorvanellAudioProcessor& processor, const char* id, float value);

/** The parameter's current real value, as the audio thread reads it. */
float getParameter (KorvanellAudioProcessor& processor, const char* id);

/** A layout with one input bus and one output bus. */
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);

/** Puts the processor in the mono or stereo layout for the channel count and prepares it; false, unprepared, for any other count. */
bool prepare (KorvanellAudioProcessor& processor, int numChannels, double sampleRate, int blockSize);

/** Runs a whole buffer through the processor in blocks of the given size. */
void processInBlocks (KorvanellAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize);

/** A sine of the given frequency and amplitude, starting at zero phase, the same on every channel. */
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double frequency, float amplitude);

/**
    Stereo at 48 kHz, 1.6 s: a loud noise burst, a 997 Hz tone (a sine on the left, a cosine
    on the right) falling by e every 600 samples through the denormal range to nothing, a
    quieter burst, and silence. Made with integer and plain float arithmetic only, so the
    same everywhere: what the same-bits tests and the benchmarks run through the quiet end.
*/
juce::AudioBuffer<float> decayingBursts();

/** The root-mean-square level of the samples. */
double rms (const float* samples, int numSamples);
} // namespace Driving
