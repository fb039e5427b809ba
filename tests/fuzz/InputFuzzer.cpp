// libFuzzer harness for the renderer's input files: whatever bytes a WAV, AIFF or FLAC
// file holds, opening and reading it, and the verdict on what was read, must not crash,
// hang, trip one of JUCE's assertions, or claim more frames than its bytes can hold. What
// was read is then written as a render writes it, with the tags and chunks the input
// hands down, and must read back whole.

#include "files/AudioFiles.h"
#include "files/HeaderReader.h"
#include "files/SoundFile.h"
#include "files/Tags.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Blocks of frames, as the renderer reads them; the first is what is written back.
constexpr int framesPerRead = 4096;

/** Reads a header through libsndfile as the renderer's header reader does; true once libsndfile is through it. */
bool readHeader (const char* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    KorvanellRender::StreamIo io;
    io.input = &stream;
    SF_INFO info {};
    juce::String whyNot;
    return KorvanellRender::openSoundFile (io, SFM_READ, info, whyNot) != nullptr;
}

/**
    Reads each header in a process of its own, as a render does before libsndfile reads
    the file in its own process, with the CPU time the renderer's header reader has for
    one: a header that sends libsndfile round for good is refused, as the renderer
    refuses it, and the run goes on past it. One process, forked once, reads header after
    header, each under a profiling timer of that CPU time whose signal ends it; another
    takes its place after one ends. A reader that fails otherwise gives no verdict: the
    header is read again here, where a crash is libFuzzer's to see.
*/
class HeaderReaderProcess
{
public:
    ~HeaderReaderProcess() { stop(); }

    juce::Result check (const uint8_t* data, size_t size)
    {
        if (reader <= 0 && ! start())
            return juce::Result::ok();
        const auto length = static_cast<juce::uint32> (size);
        char answer = 0;
        if (writeAll (&length, sizeof (length)) && writeAll (data, size) && read (fromReader, &answer, 1) == 1)
            return juce::Result::ok();

        // The reader ended: by its timer, past the limit, it did not get through the header.
        int status = 0;
        const auto ended = waitpid (reader, &status, 0) == reader;
        reader = -1;
        close (toReader);
        close (fromReader);
        if (ended && WIFSIGNALED (status) && (WTERMSIG (status) == SIGPROF || WTERMSIG (status) == SIGKILL))
            return juce::Result::fail ("libsndfile does not get through its header");
        return juce::Result::ok();
    }

private:
    bool start()
    {
        int requests[2], answers[2];
        if (pipe (requests) != 0)
            return false;
        if (pipe (answers) != 0)
        {
            close (requests[0]);
            close (requests[1]);
            return false;
        }
        reader = fork();
        if (reader == 0)
        {
            close (requests[1]);
            close (answers[0]);
            serve (requests[0], answers[1]);
        }
        close (requests[0]);
        close (answers[1]);
        toReader = requests[1];
        fromReader = answers[0];
        if (reader < 0)
        {
            close (toReader);
            close (fromReader);
        }
        return reader > 0;
    }

    /** The reading process: reads headers until the fuzzer goes; the timer's default action ends it past the limit, and no core of it is written. */
    [[noreturn]] static void serve (int requests, int answers)
    {
        std::signal (SIGPROF, SIG_DFL);
        const rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);
        std::vector<char> header;
        for (juce::uint32 length = 0; readAll (requests, &length, sizeof (length));)
        {
            header.resize (length);
            if (! readAll (requests, header.data(), length))
                break;
            itimerval limit {};
            limit.it_value.tv_sec = KorvanellRender::headerCpuSeconds;
            setitimer (ITIMER_PROF, &limit, nullptr);
            const char answer = readHeader (header.data(), header.size()) ? 1 : 0;
            limit.it_value.tv_sec = 0;
            setitimer (ITIMER_PROF, &limit, nullptr);
            if (write (answers, &answer, 1) != 1)
                break;
        }
        _exit (0);
    }

    static bool readAll (int from, void* data, size_t size)
    {
        for (auto* bytes = static_cast<char*> (data); size > 0;)
        {
            const auto got = read (from, bytes, size);
            if (got <= 0)
                return false;
            bytes += got;
            size -= static_cast<size_t> (got);
        }
        return true;
    }

    bool writeAll (const void* data, size_t size) const
    {
        for (const auto* bytes = static_cast<const char*> (data); size > 0;)
        {
            const auto sent = write (toReader, bytes, size);
            if (sent <= 0)
                return false;
            bytes += sent;
            size -= static_cast<size_t> (sent);
        }
        return true;
    }

    void stop()
    {
        if (reader <= 0)
            return;
        close (toReader);
        close (fromReader);
        waitpid (reader, nullptr, 0);
    }

    pid_t reader = -1;
    int toReader = -1, fromReader = -1;
};

/**
    Writes the frames through the renderer's writer into memory, in the format the
    input's last byte chooses, with the tags and chunks an output of that format carries
    from the input; the file written must open again with every frame and channel.
*/
void writeAndReadBack (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& frames, int numFrames, uint8_t choice)
{
    using namespace KorvanellRender;
    const auto& input = static_cast<SoundFileReader&> (reader);
    if (numFrames == 0 || reader.sampleRate < minimumSampleRate || reader.sampleRate > maximumSampleRate)
        return;

    const FileFormat outputs[] = { FileFormat::wav, FileFormat::aiff, FileFormat::flac };
    const auto format = outputs[choice % std::size (outputs)];
    const auto tags = tagsFor (format, input.tags, "korvanell-render input fuzzer");
    juce::MemoryBlock written;
    auto writer = createWriter (std::make_unique<juce::MemoryOutputStream> (written, false), format, SampleFormat::int24, reader.sampleRate,
                                static_cast<int> (reader.numChannels), numFrames, tags, &input.carried);
    // libFLAC's encoder takes rates to 655350 Hz alone, those past 65535 Hz in tens of hertz,
    // and refuses the others only as the stream ends: a render to FLAC fails there. WAV and
    // AIFF take every rate the renderer does.
    const auto rate = static_cast<juce::int64> (reader.sampleRate);
    if (format == FileFormat::flac && (writer == nullptr || (rate > 65535 && rate % 10 != 0)))
        return;
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (frames, 0, numFrames))
        __builtin_trap();
    writer.reset();

    std::unique_ptr<juce::AudioFormatReader> back;
    juce::StringArray warnings;
    const auto open = [&written] { return std::make_unique<juce::MemoryInputStream> (written, false); };
    if (openAudio ("output", open, back, warnings, nullptr).failed() || back->lengthInSamples != numFrames || back->numChannels != reader.numChannels)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static AssertionTrap trap;
    juce::Logger::setCurrentLogger (&trap);
    // A header reader that has ended fails the write to it, rather than ending the fuzzer.
    std::signal (SIGPIPE, SIG_IGN);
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
    static HeaderReaderProcess headerReader;
    const auto apart = [data, size] { return headerReader.check (data, size); };
    if (KorvanellRender::openAudio ("input", open, reader, warnings, nullptr, apart).failed())
        return 0;

    if (reader->lengthInSamples < 0 || reader->lengthInSamples > static_cast<juce::int64> (size) * maxFramesPerByte)
        __builtin_trap();

    // What the renderer goes on to read: mono or stereo files, block after block.
    if (KorvanellRender::whyCannotTake (static_cast<int> (reader->numChannels)).isNotEmpty())
        return 0;

    // A FLAC stream's length shrinks to what it holds as it is read.
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), framesPerRead);
    const auto end = [&reader] { return std::min (reader->lengthInSamples, maxFramesRead); };
    for (juce::int64 position = 0; position < end(); position += framesPerRead)
        if (! reader->read (&buffer, 0, static_cast<int> (std::min<juce::int64> (framesPerRead, end() - position)), position, true, true))
            return 0;

    // Read whole, as the renderer reads it, a file gets its verdict.
    if (reader->lengthInSamples <= maxFramesRead)
        if (KorvanellRender::finishReading (reader.get(), warnings).failed())
            return 0;

    const auto numFrames = static_cast<int> (std::min<juce::int64> (framesPerRead, reader->lengthInSamples));
    if (! reader->read (&buffer, 0, numFrames, 0, true, true))
        return 0;
    writeAndReadBack (*reader, buffer, numFrames, data[size - 1]);
    return 0;
}
