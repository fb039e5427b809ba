#include "files/Spool.h"

#include "files/Descriptors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace KorvanellRender
{
namespace
{
// Reads errno, so it has to be called before another system call can replace the failed one's
// reason.
juce::Result systemFailure (const juce::String& what)
{
    return juce::Result::fail (what + ": " + juce::String (std::strerror (errno)).toLowerCase());
}
} // namespace

Spool::Spool (int channels, double rate)
    : AudioFormatWriter (nullptr, "Spool", rate, static_cast<unsigned int> (channels), 32)
{
    usesFloatingPointData = true;

    const auto* temporaryDirectory = std::getenv ("TMPDIR");
    auto path = juce::String (temporaryDirectory != nullptr && *temporaryDirectory != 0 ? temporaryDirectory : "/tmp")
              + "/korvanell-render-XXXXXX";
    std::vector<char> name (path.toRawUTF8(), path.toRawUTF8() + path.getNumBytesAsUTF8() + 1);

    descriptor = ::mkstemp (name.data());
    if (descriptor < 0)
        status = systemFailure ("cannot make a temporary file in " + path.upToLastOccurrenceOf ("/", false, false));
    else
        ::unlink (name.data());
}

Spool::~Spool()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool Spool::write (const int** samplesToWrite, int numSamples)
{
    const auto channels = static_cast<size_t> (numChannels);
    const auto* const* samples = reinterpret_cast<const float* const*> (samplesToWrite);
    interleaved.resize (channels * static_cast<size_t> (numSamples));
    for (size_t channel = 0; channel < channels; ++channel)
        for (size_t i = 0; i < static_cast<size_t> (numSamples); ++i)
            interleaved[i * channels + channel] = samples[channel][i];

    const auto* bytes = reinterpret_cast<const char*> (interleaved.data());
    const auto numBytes = interleaved.size() * sizeof (float);
    const auto offset = static_cast<off_t> (length) * static_cast<off_t> (channels * sizeof (float));

    if (writeAt (descriptor, bytes, numBytes, offset).failed)
    {
        status = systemFailure ("cannot keep the output in a temporary file");
        return false;
    }

    length += numSamples;
    return true;
}

bool Spool::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples)
{
    const auto channels = static_cast<size_t> (numChannels);
    interleaved.resize (channels * static_cast<size_t> (numSamples));
    auto* bytes = reinterpret_cast<char*> (interleaved.data());
    const auto numBytes = interleaved.size() * sizeof (float);
    const auto offset = static_cast<off_t> (start) * static_cast<off_t> (channels * sizeof (float));

    if (const auto transfer = readAt (descriptor, bytes, numBytes, offset); transfer.done < numBytes)
    {
        status = transfer.failed ? systemFailure ("cannot read the temporary file back") : juce::Result::fail ("the temporary file was cut short");
        return false;
    }

    for (size_t channel = 0; channel < channels; ++channel)
    {
        auto* samples = buffer.getWritePointer (static_cast<int> (channel));
        for (size_t i = 0; i < static_cast<size_t> (numSamples); ++i)
            samples[i] = interleaved[i * channels + channel];
    }
    return true;
}
} // namespace KorvanellRender
