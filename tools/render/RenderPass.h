#pragma once

#include "Render.h"

#include "PluginProcessor.h"
#include "Tags.h"

namespace KorvanellRender
{
class SoundFileWriter;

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

/** Opens a job's input (no file: the demo) and checks that Korvanell can render it; `stop` cuts short the decoding a FLAC file needs first. */
juce::Result openInput (const Job& job, Input& input, const std::atomic<bool>* stop);

/** Checks that the job's output may be written: not the input, not a directory, not replaced unless asked. */
juce::Result checkOutput (const Job& job, bool overwrite);

/** A processor set up for the render, as a host sets one up: parameters, layout, rate and block size. */
std::unique_ptr<KorvanellAudioProcessor> makeProcessor (const RenderSettings& settings, const Input& input, float outputGainDb);

/** How many samples the processor delays a transient, which the output is lined up on. */
int measureDelay (int numChannels, double sampleRate);

/** The failure of a job that a stop came before, or stopped. */
juce::Result interrupted (const Job& job);

/**
    Creates the job's output file and a writer for it; `written`, which must outlive the
    writer, receives the file's first failure, and `soundFile` the file's own writer,
    which `writer` may wrap. The output carries the input's tags and the provenance line.
    Fails when the file cannot be opened or the format cannot hold the input's channels,
    rate, sample format or length.
*/
juce::Result openWriter (const Job& job,
                         const RenderSettings& settings,
                         const Input& input,
                         const juce::String& provenance,
                         const juce::File& file,
                         juce::Result& written,
                         std::unique_ptr<juce::AudioFormatWriter>& writer,
                         SoundFileWriter*& soundFile);

/** Finishes the file openWriter opened: its last samples and headers go out, then the hashes its provenance line waits for. */
juce::Result closeWriter (const Job& job,
                          std::unique_ptr<juce::AudioFormatWriter>& writer,
                          const juce::Result& written,
                          const juce::File& file,
                          const SoundFileWriter& soundFile,
                          const juce::String& inputHash);

/** The failure to write a job's output, for the reason given. */
juce::Result cannotWrite (const Job& job, const juce::String& reason);

/** The system's reason, as the rest of a message reads. */
juce::String reasonFor (const juce::Result& status);

/** Where one pass through the processor takes its input and sends its output. */
struct Pass
{
    float outputGainDb = 0.0f;
    LevelMeter* inputMeter = nullptr;          // none when the input is measured already
    LevelMeter* outputMeter = nullptr;
    juce::AudioFormatWriter* writer = nullptr; // none when nothing is written
    const juce::Result* written = nullptr;     // the writer's file's first failure
    std::function<void (double)> progress;
};

/** Runs the whole input through a fresh processor, lined up on `delay`, measuring and writing beside it; stops at a failed write or `stop`. */
juce::Result runPass (const Job& job, Input& input, const RenderSettings& settings, int delay, const Pass& pass, const std::atomic<bool>* stop);
/** Tells the user about samples beyond full scale; with --no-clip, makes a clipped render fail. */
void reportOvers (const Job& job, const RenderSettings& settings, RenderOutcome& outcome);
} // namespace KorvanellRender
