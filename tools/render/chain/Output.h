#pragma once

#include "chain/Input.h"
#include "loudness/Levels.h"

namespace KorvanellRender
{
class SoundFileWriter;

/** Checks that the job's output may be written: not the input, not a directory, not replaced unless asked. */
juce::Result checkOutput (const Job& job, bool overwrite);

/**
    A job's output file as it is written: the writer the render hands its samples to
    (the word length wrapped round the file's own writer), the file's first failure,
    which outlives that writer, and the file's own writer, whose hashes the line saying
    what made it and the read-back take. Neither copied nor moved, as the file holds on
    to where its failure goes.
*/
class OutputWriter
{
public:
    OutputWriter() = default;

    /**
        Creates the job's output file and its writer. The output carries the input's tags
        and the line saying what made it, an album's gain included when it is a track of
        one. Fails when the file cannot be opened or the format cannot hold the input's
        channels, rate, sample format or length.
    */
    juce::Result open (const Job& job, const RenderSettings& settings, const Input& input, std::optional<float> albumGainDb, const juce::File& file);

    /**
        Finishes the file: its last samples and headers go out, then the hashes its
        provenance line waits for. Then the file is read back through the renderer's own
        reader and held to what the writer was handed: its format, rate, channels, bits
        and frames, and the hash of every sample (a FLAC stream's MD5 signature and
        frames' checksums too). Where it differs, or cannot be read, the output fails with
        the reason. `meter`, prepared, measures the file as it is read. Once it holds,
        the outcome is told the rate and samples delivered.
    */
    juce::Result close (const Job& job, const juce::String& inputHash, RenderOutcome& outcome, const std::atomic<bool>* stop, LevelMeter* meter = nullptr);

    /** Where the render's samples go, until close(). */
    juce::AudioFormatWriter* writer() const { return wrapped.get(); }

    /** The file's first failure, or ok. */
    const juce::Result& status() const { return written; }

    /** The warning for the input's metadata the file does not carry, until close(); empty when it carries all of it. */
    const juce::String& notCarried() const;

private:
    juce::File file;
    SampleFormat samples = SampleFormat::int24;
    juce::Result written = juce::Result::ok(); // declared before the writer, which reports into it, so that it outlives it
    std::unique_ptr<juce::AudioFormatWriter> wrapped;
    SoundFileWriter* soundFile = nullptr; // the file's own, which `wrapped` is or wraps

    JUCE_DECLARE_NON_COPYABLE (OutputWriter)
};

/**
    With --loudness-tags, writes into a finished output, still hidden, the loudness tags of
    its audio as read back (`delivered`) and, given `album`, its album's; nothing without.
    Silence has no loudness to tag: `warnings` receives the one that says so.
*/
juce::Result tagLoudness (const Job& job, const RenderSettings& settings, const juce::File& file, const Levels& delivered, juce::StringArray& warnings, const std::optional<Levels>& album = std::nullopt);

/** Reads a reader's file from its first frame to its last, handing each block read to `use`; fails on a block it cannot read, or once `stop` is set. */
juce::Result readWhole (juce::AudioFormatReader& reader, const std::function<void (const juce::AudioBuffer<float>&, int)>& use, const std::atomic<bool>* stop);

/** Reads a reader's file whole, as readWhole does, for the hash of its audio, which `hash` receives; `meter`, when given and prepared, measures it as it is read. */
juce::Result hashWhole (juce::AudioFormatReader& reader, juce::String& hash, LevelMeter* meter, const std::atomic<bool>* stop);

/** For the tests: what befalls each finished output before it is read back, as a faulty disk or library would have it; nothing when empty. */
void setDamageBeforeReadBack (std::function<void (const juce::File&)> damage);

/** The failure to write a job's output, for the reason given. */
juce::Result cannotWrite (const Job& job, const juce::String& reason);

/** The system's reason, as the rest of a message reads. */
juce::String reasonFor (const juce::Result& status);

/** Tells the user about samples beyond full scale; with --no-clip, makes a clipped render fail. */
void reportOvers (const Job& job, const RenderSettings& settings, RenderOutcome& outcome);
} // namespace KorvanellRender
