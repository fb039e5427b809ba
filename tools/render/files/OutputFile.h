#pragma once

#include <juce_core/juce_core.h>

namespace KorvanellRender
{
/**
    A render's output file, for one of JUCE's audio format writers, which takes it over.
    The writers finish a file (its last samples, the AIFF header, the FLAC stream
    information) only as they are destroyed, and destroy their stream with them, so the
    file keeps its first failure, with the system's reason, in a result its owner holds
    beyond it. Every write goes to the system whole, what it takes in part retried, so
    a full disk is told from a finished file.
*/
class OutputFile final : public juce::OutputStream
{
public:
    /** Creates or empties the file; `status`, which must outlive this, receives the first failure. */
    OutputFile (const juce::File& file, juce::Result& status);

    /** Closes the file, keeping the failure if closing it fails. */
    ~OutputFile() override;

    /** Nothing is held back: every write has gone to the system. */
    void flush() override {}

    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    /** Keeps the system's reason for the call that just failed, unless an earlier failure is kept. */
    void keepFailure();

    juce::Result& status;
    int descriptor = -1;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

/** Writes bytes over a finished file's own from `at`, as tags known only once it is written are; the system's reason when it cannot. */
juce::Result writeInPlace (const juce::File& file, juce::int64 at, const juce::MemoryOutputStream& bytes);
} // namespace KorvanellRender
