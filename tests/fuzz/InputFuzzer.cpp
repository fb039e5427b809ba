// libFuzzer harness for the renderer's input files: whatever bytes a WAV, AIFF or FLAC
// file holds, opening and reading it, and the verdict on what was read, must not crash,
// hang, trip one of JUCE's assertions, or claim more frames than its bytes can hold.

#include "AudioFiles.h"

#include <algorithm>

namespace
{
/** Turns a JUCE assertion, which this build logs and goes on from, into a crash that libFuzzer keeps the input of. */
struct AssertionTrap final : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            __builtin_trap();
    }
};

// The most frames a byte can hold: a FLAC frame of 65535 equal samples takes about ten bytes.
constexpr juce::int64 maxFramesPerByte = 8192;

// Reading is checked this far into a file, so that one that rightly holds minutes of
// silence in a few kilobytes does not take the run's time.
constexpr juce::int64 maxFramesRead = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static AssertionTrap trap;
    juce::Logger::setCurrentLogger (&trap);
    // A logger must not be the current one as it is destroyed; this runs before the trap's destructor.
    std::atexit ([] { juce::Logger::setCurrentLogger (nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return -1;

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::StringArray warnings;
    const auto open = [data, size] { return std::make_unique<juce::MemoryInputStream> (data, size, false); };
    if (KorvanellRender::openAudio ("input", open, reader, warnings, nullptr).failed())
        return 0;

    if (reader->lengthInSamples < 0 || reader->lengthInSamples > static_cast<juce::int64> (size) * maxFramesPerByte)
        __builtin_trap();

    // What the renderer goes on to read: mono or stereo files, block after block.
    if (KorvanellRender::whyCannotTake (static_cast<int> (reader->numChannels)).isNotEmpty())
        return 0;

    // A FLAC stream's length shrinks to what it holds as it is read.
    constexpr int framesPerRead = 4096;
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), framesPerRead);
    const auto end = [&reader] { return std::min (reader->lengthInSamples, maxFramesRead); };
    for (juce::int64 position = 0; position < end(); position += framesPerRead)
        if (! reader->read (&buffer, 0, static_cast<int> (std::min<juce::int64> (framesPerRead, end() - position)), position, true, true))
            return 0;

    // Read whole, as the renderer reads it, a file gets its verdict.
    if (reader->lengthInSamples <= maxFramesRead)
        KorvanellRender::finishReading (reader.get(), warnings);
    return 0;
}
