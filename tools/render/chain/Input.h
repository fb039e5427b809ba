#pragma once

#include "chain/Render.h"
#include "files/Tags.h"

namespace KorvanellRender
{
/** A rate as people write it, whole or not, however large: 48000 Hz, 4000000 Hz, 44100.5 Hz. */
juce::String hertz (double rate);

/** Where the samples come from: a file's reader, kept for its metadata, or the demo. */
struct Input
{
    std::unique_ptr<juce::AudioFormatReader> reader; // none for the demo
    std::unique_ptr<juce::PositionableAudioSource> source;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::StringArray warnings; // what the user should know of the file, such as a header that claimed more than it holds
    Tags tags;
    juce::String audioHash; // of its samples, once a pass has read them, for the line saying what made an output
};

/** Fails when the input holds no samples, as a header can claim and a FLAC stream turn out to; checked as it opens and once it is read. */
juce::Result checkHeld (const Job& job, const Input& input);

/** Opens a job's input (no file: the demo) and checks that Korvanell can render it at the settings' rate; `stop` cuts short the counting a FLAC file may need first. */
juce::Result openInput (const Job& job, const RenderSettings& settings, Input& input, const std::atomic<bool>* stop);

/** Fails when --rate cannot convert from the input's rate. */
juce::Result checkRate (const Job& job, const RenderSettings& settings, const Input& input);

/** An outcome begun with what the input tells of itself: its warnings, and the hash and rate its pass read it at. */
RenderOutcome outcomeFrom (const Input& input);

/** The rate the output is delivered at: --rate's, or the input's own. */
double deliveredRate (const RenderSettings& settings, const Input& input);
} // namespace KorvanellRender
