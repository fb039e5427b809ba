#pragma once

#include "Input.h"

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

/** Tells the user about samples beyond full scale; with --no-clip, makes a clipped render fail. */
void reportOvers (const Job& job, const RenderSettings& settings, RenderOutcome& outcome);
} // namespace KorvanellRender
