#include "files/OutputFile.h"

#include "files/Descriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace KorvanellRender
{
OutputFile::OutputFile (const juce::File& file, juce::Result& statusToUse) : status (statusToUse)
{
    descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        keepFailure();
}

OutputFile::~OutputFile()
{
    if (descriptor >= 0 && ::close (descriptor) != 0)
        keepFailure();
}

juce::int64 OutputFile::getPosition()
{
    return position;
}

bool OutputFile::setPosition (juce::int64 newPosition)
{
    // Each write says where it goes, so a seek needs nothing from the system.
    position = juce::jmax (juce::int64 { 0 }, newPosition);
    return position == newPosition;
}

bool OutputFile::write (const void* data, size_t numBytes)
{
    // The position moves on even when the bytes are lost, as JUCE's writers expect
    // when they rewrite a header after a failed write.
    const auto start = position;
    position += static_cast<juce::int64> (numBytes);

    if (writeAt (descriptor, data, numBytes, static_cast<off_t> (start)).failed)
    {
        keepFailure();
        return false;
    }

    return true;
}

void OutputFile::keepFailure()
{
    if (status.wasOk())
        status = juce::Result::fail (std::strerror (errno));
}

juce::Result writeInPlace (const juce::File& file, juce::int64 at, const juce::MemoryOutputStream& bytes)
{
    juce::FileOutputStream out (file);
    if (out.failedToOpen() || ! out.setPosition (at) || ! out.write (bytes.getData(), bytes.getDataSize()))
        return juce::Result::fail (out.getStatus().failed() ? out.getStatus().getErrorMessage().toLowerCase() : "it could not be written");
    out.flush();
    return out.getStatus().wasOk() ? juce::Result::ok() : juce::Result::fail (out.getStatus().getErrorMessage().toLowerCase());
}
} // namespace KorvanellRender
