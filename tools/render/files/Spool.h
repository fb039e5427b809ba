#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace KorvanellRender
{
/**
    A render's output at unity output gain, kept as 32-bit float frames in a file of no
    name in $TMPDIR (or /tmp), so that its gain can be chosen once all of it is measured
    and applied without running the processor again. The file is unlinked as it is
    created: the system frees it when this closes it, or when the program ends however
    it ends. It takes the place of a float format's writer in the render loop.
*/
class Spool final : public juce::AudioFormatWriter
{
public:
    /** Creates the file; getStatus() gives the system's reason when that fails. */
    Spool (int numChannels, double sampleRate);
    ~Spool() override;

    /** Appends frames; the pointers are to floats, as for every floating-point writer. */
    bool write (const int** samplesToWrite, int numSamples) override;

    /** The first failure of the file, or ok. */
    const juce::Result& getStatus() const noexcept { return status; }

    /** The frames appended so far. */
    juce::int64 getLength() const noexcept { return length; }

    /** Reads numSamples frames from `start` into the start of every channel of the buffer; false, with the reason in `status`, when the system fails. */
    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples);

private:
    juce::Result status = juce::Result::ok();
    int descriptor = -1;
    juce::int64 length = 0;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (Spool)
};
} // namespace KorvanellRender
