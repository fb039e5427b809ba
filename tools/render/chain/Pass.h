#pragma once

#include "chain/Input.h"
#include "chain/Output.h"

#include "PluginProcessor.h"

namespace KorvanellRender
{
class Spool;

/** A processor set up for the render, as a host sets one up: parameters, layout, rate and block size; at unity output gain, which applyOutputGain() gives. */
std::unique_ptr<KorvanellAudioProcessor> makeProcessor (const RenderSettings& settings, const Input& input);

/**
    Gives samples at the delivered rate, after any conversion, the output gain as the
    processor's own last multiplication would (factor from outputGainFactor()). It is the
    one place every output gain is applied, whatever chose it (the knob, a loudness
    target, an album, a ceiling), so that each writes what the others write at its gain.
*/
void applyOutputGain (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, float factor);

/** How many samples the processor delays a transient, which the output is lined up on. */
int measureDelay (int numChannels, double sampleRate);

/** Where one pass through the processor, or a delivery from a spool, takes its input and sends its output. */
struct Pass
{
    float outputGainDb = 0.0f;                 // applied at the delivered rate
    LevelMeter* inputMeter = nullptr;          // none when the input is measured already
    LevelMeter* outputMeter = nullptr;         // none when the written file is measured as it is read back (a delivery alone)
    juce::AudioFormatWriter* writer = nullptr; // none when nothing is written
    const juce::Result* written = nullptr;     // the writer's file's first failure
    std::function<void (double)> progress;
    juce::int64* overs = nullptr; // without an output meter: receives how many samples handed to the writer lie beyond full scale
};

/** Runs the whole input through a fresh processor, lined up on `delay`, measuring and writing beside it; stops at a failed write or `stop`. */
juce::Result runPass (const Job& job, Input& input, const RenderSettings& settings, int delay, const Pass& pass, const std::atomic<bool>* stop);

/**
    Delivers a pass's output kept in a spool (at unity gain, or at the delivered rate
    already) as runPass would have made it at the settings' rate and the pass's output
    gain: the same conversion, then the same gain, measured and written the same way.
    The input is not measured again.
*/
juce::Result runDelivery (const Job& job, Spool& spool, const RenderSettings& settings, const Pass& pass, const std::atomic<bool>* stop);

/** The failure of a render whose spool failed, for the system's reason the spool keeps. */
juce::Result cannotSpool (const Job& job, const Spool& spool);
} // namespace KorvanellRender
