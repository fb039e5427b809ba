#include "files/SoundFile.h"

#include <mutex>

namespace KorvanellRender
{
namespace
{
StreamIo& ioOf (void* data)
{
    return *static_cast<StreamIo*> (data);
}

// An output's length is the furthest end writeTo has reached, so seeking back does not shorten it.
sf_count_t lengthOf (void* data)
{
    auto& io = ioOf (data);
    return io.input != nullptr ? io.input->getTotalLength() : io.length;
}

// Any whence but SEEK_CUR and SEEK_END counts from 0. For an input of 1000 bytes at position 200,
// SEEK_CUR by 5000 gives 200 + min (5000, 800) = 1000. A target below 0 returns -1 before the
// stream is touched.
sf_count_t seekTo (sf_count_t offset, int whence, void* data)
{
    auto& io = ioOf (data);
    const auto from = whence == SEEK_CUR ? (io.input != nullptr ? io.input->getPosition() : io.output->getPosition())
                    : whence == SEEK_END ? lengthOf (data)
                                         : 0;
    // A header's 64-bit size can send a seek past any offset, and JUCE's file stream loses
    // its place on one the file system refuses (past 16 TiB on ext4): an input stops at its
    // end, wherever beyond that a seek is sent, as JUCE's memory stream does.
    const auto to = io.input != nullptr && offset > 0 ? from + std::min<sf_count_t> (offset, lengthOf (data) - from) : from + offset;
    if (to < 0 || ! (io.input != nullptr ? io.input->setPosition (to) : io.output->setPosition (to)))
        return -1;
    return to;
}

sf_count_t readFrom (void* buffer, sf_count_t count, void* data)
{
    auto& io = ioOf (data);
    if (io.input == nullptr)
        return 0;
    // JUCE's streams read at most 2 GiB at a time.
    sf_count_t done = 0;
    while (done < count)
    {
        const auto got = io.input->read (static_cast<char*> (buffer) + done, static_cast<int> (std::min<sf_count_t> (count - done, 1 << 30)));
        if (got <= 0)
            break;
        done += got;
    }
    // Short of the stream's end, a read that stops is one the system could not make.
    if (done < count && io.input->getPosition() < io.input->getTotalLength())
        io.readFailed = true;
    return done;
}

sf_count_t writeTo (const void* buffer, sf_count_t count, void* data)
{
    auto& io = ioOf (data);
    if (io.output == nullptr || ! io.output->write (buffer, static_cast<size_t> (count)))
        return 0;
    // Going back to rewrite a header must not shrink the length: with 10000 bytes written, a seek
    // to 0 and a write of 44 leave the position at 44 and the length at 10000.
    io.length = std::max (io.length, static_cast<sf_count_t> (io.output->getPosition()));
    return count;
}

sf_count_t tellOf (void* data)
{
    auto& io = ioOf (data);
    return io.input != nullptr ? io.input->getPosition() : io.output->getPosition();
}

// libsndfile takes its frames interleaved; this many at a time.
constexpr int framesPerCall = 4096;
} // namespace

SoundFileHandle openSoundFile (StreamIo& io, int mode, SF_INFO& info, juce::String& whyNot, juce::String* log)
{
    static SF_VIRTUAL_IO calls { lengthOf, seekTo, readFrom, writeTo, tellOf };
    static std::mutex turns;
    const std::scoped_lock lock (turns);
    SoundFileHandle handle (sf_open_virtual (&calls, mode, &info, &io), sf_close);
    if (handle == nullptr)
    {
        whyNot = sf_strerror (nullptr);
        // Without a handle, libsndfile gives the log of the open that failed last.
        if (log != nullptr)
            *log = logOf (nullptr);
    }
    return handle;
}

juce::String logOf (SNDFILE* handle)
{
    std::vector<char> log (16384);
    sf_command (handle, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()));
    return textFromBytes (log.data(), log.size());
}

juce::String framesWarning (const juce::String& name, juce::int64 claimed, juce::int64 held)
{
    return name + ": its header claims " + juce::String (claimed) + " frames, but the file holds " + juce::String (held) + "; those are rendered";
}

SoundFileReader::SoundFileReader (const juce::String& nameToUse,
                                  std::unique_ptr<juce::InputStream> streamToUse,
                                  std::unique_ptr<StreamIo> ioToUse,
                                  SoundFileHandle handle,
                                  const SF_INFO& info,
                                  FileFormat fileFormat)
    : juce::AudioFormatReader (nullptr, "libsndfile"),
      name (nameToUse),
      stream (std::move (streamToUse)),
      io (std::move (ioToUse)),
      sndfile (std::move (handle)),
      format (fileFormat),
      bytesAtOpen (stream->getTotalLength())
{
    sampleRate = info.samplerate;
    numChannels = static_cast<unsigned int> (info.channels);
    lengthInSamples = info.frames;
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    // A lossy codec's decoder puts out floats.
    usesFloatingPointData = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_III;
    bitsPerSample = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 8
                  : subtype == SF_FORMAT_PCM_16                                ? 16
                  : subtype == SF_FORMAT_PCM_24                                ? 24
                  : subtype == SF_FORMAT_DOUBLE                                ? 64
                                                                               : 32;
}

bool SoundFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples)
{
    const auto channels = static_cast<int> (numChannels);
    while (numSamples > 0)
    {
        const auto want = static_cast<int> (juce::jlimit<juce::int64> (0, std::min (numSamples, framesPerCall), lengthInSamples - startSampleInFile));
        sf_count_t got = 0;
        if (want > 0 && (position == startSampleInFile || sf_seek (sndfile.get(), startSampleInFile, SEEK_SET) == startSampleInFile))
        {
            if (usesFloatingPointData)
            {
                floats.resize (static_cast<size_t> (want * channels));
                got = sf_readf_float (sndfile.get(), floats.data(), want);
            }
            else
            {
                ints.resize (static_cast<size_t> (want * channels));
                got = sf_readf_int (sndfile.get(), ints.data(), want);
            }
        }
        got = std::max<sf_count_t> (0, got);
        position = startSampleInFile + got;
        // A WAV or AIFF file's length is known as it opens, so any read short of it was cut
        // short; a FLAC stream that ends before its claim may simply have held less.
        if (want > 0 && got < want && ! cut.has_value() && (! flac.has_value() || wasCut()))
            cut = std::pair (startSampleInFile + got, lengthInSamples);
        if (flac.has_value() && want > 0 && ! cut.has_value())
            addToCheck (startSampleInFile, got, got < want);

        // Past the end is silence; so is what a cut read did not give, for checkRead() to refuse.
        const auto count = want > 0 ? want : std::min (numSamples, framesPerCall);
        for (int channel = 0; channel < numDestChannels; ++channel)
        {
            auto* destination = destChannels[channel];
            if (destination == nullptr)
                continue;
            destination += startOffsetInDestBuffer;
            for (int frame = 0; frame < count; ++frame)
            {
                auto value = 0;
                if (frame < got && channel < channels)
                {
                    const auto at = static_cast<size_t> (frame * channels + channel);
                    if (usesFloatingPointData)
                        std::memcpy (&value, &floats[at], sizeof (value));
                    else
                        value = ints[at];
                }
                destination[frame] = value;
            }
        }

        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }
    return true;
}

void SoundFileReader::checkFlac (const FlacMetadata& metadata, const std::atomic<bool>* stop)
{
    stopFlac = stop;
    const auto claimed = lengthInSamples == SF_COUNT_MAX ? -1 : lengthInSamples;
    flac.emplace (FlacCheck { claimed, metadata.md5, metadata.bitsPerSample, FlacSignature (metadata.bitsPerSample) });
}

bool SoundFileReader::wasCut() const
{
    return io->readFailed || stream->getTotalLength() < bytesAtOpen;
}

juce::Result SoundFileReader::checkRead() const
{
    if (! cut.has_value())
        return juce::Result::ok();
    const auto frames = juce::String (cut->first) + " of its " + juce::String (cut->second) + " frames";
    return juce::Result::fail ("cannot read " + name + ": "
                               + (io->readFailed ? "reading it failed after " + frames
                                                 : "it was cut short while it was read, after " + frames + " (it held " + juce::String (bytesAtOpen) + " bytes as it opened, "
                                                       + juce::String (stream->getTotalLength()) + " now)"));
}

std::optional<juce::int64> SoundFileReader::readPastClaim()
{
    juce::int64 more = 0;
    ints.resize (static_cast<size_t> (framesPerCall) * numChannels);
    for (sf_count_t got = 0; (got = sf_readf_int (sndfile.get(), ints.data(), framesPerCall)) > 0; more += got)
    {
        position += got;
        if (stopFlac != nullptr && stopFlac->load())
            return std::nullopt;
        flac->signature.add (ints.data(), static_cast<size_t> (got) * numChannels);
    }
    return more;
}

void SoundFileReader::addToCheck (juce::int64 start, sf_count_t numFrames, bool cameShort)
{
    auto& check = *flac;
    // A read from the first frame starts the check again; one that skips frames ends it.
    if (start == 0)
        check = FlacCheck { check.claimed, check.md5, check.bitsPerSample, FlacSignature (check.bitsPerSample) };
    if (check.signedTo != start)
        check.signedTo = -1;
    else
    {
        check.signature.add (ints.data(), static_cast<size_t> (numFrames) * numChannels);
        check.signedTo += numFrames;
    }

    if (cameShort)
    {
        check.ended = true;
        lengthInSamples = start + numFrames;
    }
}

juce::Result SoundFileReader::finishReading (juce::StringArray& warnings)
{
    if (auto read = checkRead(); read.failed() || ! flac.has_value())
        return read;

    const auto& check = *flac;
    // Every caller reads the whole stream in order; one that did not gets no verdict.
    jassert (check.signedTo == lengthInSamples && position == lengthInSamples);
    if (check.signedTo != lengthInSamples || position != lengthInSamples)
        return juce::Result::ok();

    const auto cannotRead = [this] (const juce::String& why)
    {
        return juce::Result::fail ("cannot read " + name + ": " + why);
    };

    // The signature is of the whole stream, as `flac -t` decodes it, frames past the
    // header's count too; those are not rendered, as `flac -d` does not write them.
    const auto pastClaim = check.ended ? std::optional<juce::int64> (0) : readPastClaim();
    if (! pastClaim.has_value())
        return cannotRead ("stopped before its frames past its header's count were decoded");

    // A frame that would not decode is noted in libsndfile's log. Decoding stops there, or
    // goes on past it; a stream cut inside its last frame stops too, but only at its end.
    const auto whole = ! check.ended;
    if (logOf (sndfile.get()).contains ("ERROR") && (whole || stream->getPosition() < stream->getTotalLength()))
        return cannotRead ("its FLAC stream is damaged: a frame in it does not decode");

    const auto hasSignature = std::any_of (check.md5.begin(), check.md5.end(), [] (auto byte)
                                           {
                                               return byte != 0;
                                           });
    if (whole && hasSignature && check.signature.finish() != check.md5)
        return cannotRead ("its FLAC stream does not decode to the audio its MD5 signature was made from");

    if (*pastClaim > 0)
        warnings.add (name + ": its header claims " + juce::String (check.claimed) + " frames, but its FLAC stream holds " + juce::String (check.claimed + *pastClaim)
                      + "; the first " + juce::String (check.claimed) + " are rendered, as flac -d decodes them");
    else if (check.claimed > 0 && check.claimed != lengthInSamples)
        warnings.add (framesWarning (name, check.claimed, lengthInSamples));
    return juce::Result::ok();
}

SoundFileWriter::SoundFileWriter (std::unique_ptr<juce::OutputStream> streamToUse,
                                  std::unique_ptr<StreamIo> ioToUse,
                                  SoundFileHandle handle,
                                  double rate,
                                  int channels,
                                  int bits,
                                  bool isFloat,
                                  juce::String notCarried)
    : juce::AudioFormatWriter (nullptr, "libsndfile", rate, static_cast<unsigned int> (channels), static_cast<unsigned int> (bits)),
      leftOut (std::move (notCarried)),
      stream (std::move (streamToUse)),
      io (std::move (ioToUse)),
      sndfile (std::move (handle))
{
    usesFloatingPointData = isFloat;
}

// Closing the handle calls back through io into the stream, so both must still exist at that
// point.
SoundFileWriter::~SoundFileWriter()
{
    // The headers go out as the handle closes, then the stream is done with.
    sndfile.reset();
    stream.reset();
}

bool SoundFileWriter::write (const int** samplesToWrite, int numSamples)
{
    const auto channels = static_cast<int> (numChannels);
    for (int start = 0; start < numSamples; start += framesPerCall)
    {
        const auto count = std::min (framesPerCall, numSamples - start);
        const auto size = static_cast<size_t> (count * channels);
        sf_count_t written = 0;
        if (usesFloatingPointData)
        {
            floats.resize (size);
            for (int channel = 0; channel < channels; ++channel)
                for (int frame = 0; frame < count; ++frame)
                    std::memcpy (&floats[static_cast<size_t> (frame * channels + channel)], samplesToWrite[channel] + start + frame, sizeof (float));
            written = sf_writef_float (sndfile.get(), floats.data(), count);
            for (const auto sample : floats)
                hash.add (sample);
        }
        else
        {
            ints.resize (size);
            for (int channel = 0; channel < channels; ++channel)
                for (int frame = 0; frame < count; ++frame)
                    ints[static_cast<size_t> (frame * channels + channel)] = samplesToWrite[channel][start + frame];
            written = sf_writef_int (sndfile.get(), ints.data(), count);
            // A reader scales the words as JUCE's readers do.
            for (const auto word : ints)
                hash.add (static_cast<float> (word) * (1.0f / static_cast<float> (0x7fffffff)));
        }
        if (written != count)
            return false;
        framesWritten += count;
    }
    return true;
}
} // namespace KorvanellRender
