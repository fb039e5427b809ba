#pragma once

#include "chain/Input.h"
#include "loudness/Levels.h"

namespace KorvanellRender
{
class SoundFileWriter;

/** Checks that the job's output may be written: not the input, not a directory, not replaced unless asked. */
juce::Result checkOutput (const Job& job, bool overwrite);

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

/**
    Finishes the file openWriter opened: its last samples and headers go out, then the
    hashes its provenance line waits for. Then the file is read back through the
    renderer's own reader and held to what the writer was handed: its format, rate,
    channels, bits and frames, and the hash of every sample (a FLAC stream's MD5
    signature and frames' checksums too). Where it differs, or cannot be read, the
    output fails with the reason. `meter`, prepared, measures the file as it is read.
*/
juce::Result closeWriter (const Job& job,
                          std::unique_ptr<juce::AudioFormatWriter>& writer,
                          const juce::Result& written,
                          const juce::File& file,
                          const SoundFileWriter& soundFile,
                          const juce::String& inputHash,
                          const std::atomic<bool>* stop,
                          LevelMeter* meter = nullptr);

/**
    With --loudness-tags, writes into a finished output, still hidden, the loudness tags of
    its audio as read back (`delivered`) and, given `album`, its album's; nothing without.
    Silence has no loudness to tag: `warnings` receives the one that says so.
*/
juce::Result tagLoudness (const Job& job, const RenderSettings& settings, const juce::File& file, const Levels& delivered, juce::StringArray& warnings, const std::optional<Levels>& album = std::nullopt);

/** Reads a reader's file from its first frame to its last, handing each block read to `use`; fails on a block it cannot read, or once `stop` is set. */
juce::Result readWhole (juce::AudioFormatReader& reader, const std::function<void (const juce::AudioBuffer<float>&, int)>& use, const std::atomic<bool>* stop);

/** For the tests: what befalls each finished output before it is read back, as a faulty disk or library would have it; nothing when empty. */
void setDamageBeforeReadBack (std::function<void (const juce::File&)> damage);

/** The failure to write a job's output, for the reason given. */
juce::Result cannotWrite (const Job& job, const juce::String& reason);

/** The system's reason, as the rest of a message reads. */
juce::String reasonFor (const juce::Result& status);

/** Tells the user about samples beyond full scale; with --no-clip, makes a clipped render fail. */
void reportOvers (const Job& job, const RenderSettings& settings, RenderOutcome& outcome);
} // namespace KorvanellRender
