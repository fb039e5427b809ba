#pragma once

#include "ChildProgram.h"
#include "PluginProcessor.h"
#include "SameSamples.h"
#include "batch/Batch.h"
#include "commandline/Run.h"
#include "files/AudioFiles.h"
#include "files/HeaderReader.h"
#include "files/InputFile.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

/** Files made and read by the renderer's tests, and a fixture with a directory of its own. */
namespace RenderTesting
{
using namespace KorvanellRender;

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool usesFloat = false;
    juce::String formatName;
    juce::StringPairArray metadata;
};

inline Audio readAudio (const juce::File& file)
{
    // WAV and AIFF through JUCE's readers, independent of the renderer's; FLAC, which the
    // tests' JUCE is built without, through the renderer's own. Told apart by their
    // contents, whatever their names.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::FileInputStream> (file)));
    if (juce::StringArray warnings; reader == nullptr && KorvanellRender::openAudioFile (file, reader, warnings).failed())
        return {};

    Audio audio { juce::AudioBuffer<float> (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples)),
                  reader->sampleRate,
                  reader->bitsPerSample,
                  reader->usesFloatingPointData,
                  reader->getFormatName(),
                  reader->metadataValues };
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

inline void writeAudio (const juce::File& file,
                        const juce::AudioBuffer<float>& samples,
                        double sampleRate,
                        juce::AudioFormat&& format,
                        int bits = 24,
                        const juce::StringPairArray& metadata = {})
{
    // A FileOutputStream appends to an existing file.
    ASSERT_TRUE (file.deleteFile());
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), bits, metadata, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate = 48000.0)
{
    writeAudio (file, samples, sampleRate, juce::WavAudioFormat());
}

/** Sets the frame count in a FLAC file's STREAMINFO (0: not known), as a lying or streaming encoder leaves it; its 36 bits end the block's first 18 bytes. */
inline void setFlacFrameCount (const juce::File& file, juce::uint64 frames)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    ASSERT_GT (data.getSize(), 26u);
    auto* streamInfo = static_cast<juce::uint8*> (data.getData()) + 8;
    streamInfo[13] = static_cast<juce::uint8> ((streamInfo[13] & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        streamInfo[14 + i] = static_cast<juce::uint8> (frames >> (8 * (3 - i)));
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

/** A file's bytes; a vector, since copying an empty MemoryBlock hands memcpy a null pointer. */
inline std::vector<char> contentsOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const auto* bytes = static_cast<const char*> (data.getData());
    return { bytes, bytes + data.getSize() };
}

inline juce::AudioBuffer<float> sine (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, 0.5f * std::sin (0.13f * static_cast<float> (i) + static_cast<float> (channel)));
    return buffer;
}

/** The largest difference between two buffers' samples, for comparisons within a tolerance: infinite when their shapes differ, NaN where a sample is NaN, so that no bound holds. */
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    auto difference = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto d = std::abs (a.getSample (channel, i) - b.getSample (channel, i));
            if (std::isnan (d))
                return d;
            difference = std::max (difference, d);
        }
    return difference;
}

/** The hidden files a render in progress writes into before moving them into place (.NAME-xxxx.tmp), which nothing may leave behind. */
inline juce::Array<juce::File> temporaryFiles (const juce::File& directory)
{
    juce::Array<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, ".*", juce::File::findFiles))
        found.add (entry.getFile());
    return found;
}

/** The samples the renderer adds after the input: the processor's tail, in whole samples. */
inline int processorTailSamples (int numChannels, double sampleRate)
{
    KorvanellAudioProcessor processor;
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, defaultBlockSize);
    processor.prepareToPlay (sampleRate, defaultBlockSize);
    return static_cast<int> (std::ceil (processor.getTailLengthSeconds() * sampleRate));
}

/** Arguments as the program receives them: bytes. */
inline std::vector<std::string> argumentsOf (const juce::StringArray& arguments)
{
    std::vector<std::string> bytes;
    for (const auto& argument : arguments)
        bytes.push_back (argument.toStdString());
    return bytes;
}

/** What another program printed (standard output and error together) and how it ended: a program a signal ended has no exit code (-1). */
struct ToolOutput
{
    int exitCode = -1;
    int signal = 0;
    juce::String text;
};

/** Runs another program, such as sox or ffmpeg, to the end; its standard error is read too unless told otherwise. */
inline ToolOutput runTool (const juce::StringArray& command, bool readErrors = true)
{
    const auto ending = KorvanellMeasure::runProgram (command, readErrors ? KorvanellMeasure::ProgramStreams::outputAndErrors : KorvanellMeasure::ProgramStreams::output);
    return { ending.exitCode, ending.signal, juce::String::fromUTF8 (ending.output.data(), static_cast<int> (ending.output.size())) + (ending.signal != 0 ? "\n(ended by " + ending.describe() + ")" : "") };
}

/** The four figures as one side of the comparison gives them. */
struct Figures
{
    double integrated, range, samplePeak, truePeak;
};

/** What ffmpeg's ebur128 filter, a measurement independent of ours, reports for a file (a mono one as dual mono when asked). */
inline Figures measureWithFfmpeg (const juce::File& file, bool dualMono = false)
{
    const auto ffmpeg = runTool ({ "ffmpeg", "-nostats", "-hide_banner", "-i", file.getFullPathName(),
                                   "-af", juce::String ("ebur128=peak=true+sample") + (dualMono ? ":dualmono=true" : ""), "-f", "null", "-" });
    EXPECT_EQ (ffmpeg.exitCode, 0) << ffmpeg.text;

    const auto summary = ffmpeg.text.fromLastOccurrenceOf ("Summary:", false, false);
    auto valueAfter = [&summary] (const char* label, const char* within = "")
    {
        return summary.fromFirstOccurrenceOf (within, false, false).fromFirstOccurrenceOf (label, false, false).trim().getDoubleValue();
    };
    return { valueAfter ("I:"), valueAfter ("LRA:"), valueAfter ("Peak:", "Sample peak:"), valueAfter ("Peak:", "True peak:") };
}

inline Figures figuresOf (const juce::var& levels)
{
    return { levels["integrated_lufs"], levels["loudness_range_lu"], levels["sample_peak_dbfs"], levels["true_peak_dbtp"] };
}

/** The renderer's JSON report of a run, parsed. */
inline juce::var readReport (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

inline void expectClose (const Figures& ours, const Figures& reference, bool compareTruePeaks)
{
    // ffmpeg prints one decimal, which costs up to 0.05 of each allowance, and it takes the
    // loudness range from a histogram of 0.1 LU steps, which costs up to 0.05 more.
    EXPECT_NEAR (ours.integrated, reference.integrated, 0.1);
    EXPECT_NEAR (ours.range, reference.range, 0.15);
    EXPECT_NEAR (ours.samplePeak, reference.samplePeak, 0.2);
    if (compareTruePeaks)
    {
        EXPECT_NEAR (ours.truePeak, reference.truePeak, 0.2);
    }
}

/** What the renderer opens and reads from the disk while it lives, as InputFile tells it. */
class WatchedReads
{
public:
    WatchedReads()
    {
        InputFile::watch ([this] (const InputFile::Access& access)
                          {
                              const std::lock_guard<std::mutex> lock (mutex);
                              accesses.push_back (access);
                          });
    }

    ~WatchedReads() { InputFile::watch ({}); }

    /** How many times the file was opened. */
    int opensOf (const juce::File& file) const
    {
        const auto reads = of (file);
        return static_cast<int> (std::count_if (reads.begin(), reads.end(), [] (const auto& access)
                                                {
                                                    return access.at < 0;
                                                }));
    }

    /** The reads made of the file from the disk that take in any of its first `numBytes`, in the order made. */
    std::vector<InputFile::Access> readsWithin (const juce::File& file, juce::int64 numBytes) const
    {
        std::vector<InputFile::Access> within;
        for (const auto& access : of (file))
            if (access.at >= 0 && access.at < numBytes && access.size > 0)
                within.push_back (access);
        return within;
    }

private:
    std::vector<InputFile::Access> of (const juce::File& file) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<InputFile::Access> found;
        for (const auto& access : accesses)
            if (access.path == file.getFullPathName().toStdString())
                found.push_back (access);
        return found;
    }

    mutable std::mutex mutex;
    std::vector<InputFile::Access> accesses;
};

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Headers are read apart first, as the program reads them, by the program itself.
        KorvanellRender::setHeaderReader (KorvanellRender::headerReaderOf (juce::File (KORVANELL_RENDER_PROGRAM)));
        // A folder made new for this test alone: tests run side by side never share one.
        auto name = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvanell-render-tests-XXXXXX").getFullPathName().toStdString();
        ASSERT_NE (::mkdtemp (name.data()), nullptr);
        directory = juce::File (name);
    }

    void TearDown() override { directory.deleteRecursively(); }

    struct Outcome
    {
        int exitCode;
        std::string out, err;
    };

    Outcome runRenderer (const juce::StringArray& arguments, const std::atomic<bool>* interrupted = nullptr) const
    {
        std::ostringstream out, err;
        const auto exitCode = run (argumentsOf (arguments), directory, out, err, false, interrupted);
        return { exitCode, out.str(), err.str() };
    }

    /** Renders with the given arguments and reads the output back; empty when the render failed. */
    Audio renderToFile (const juce::StringArray& arguments, const juce::String& outputName) const
    {
        auto withOutput = arguments;
        withOutput.addArray ({ "-o", outputName, "--overwrite" });
        const auto outcome = runRenderer (withOutput);
        EXPECT_EQ (outcome.exitCode, success) << outcome.err;
        return readAudio (file (outputName));
    }

    /** Renders again at each block size, which must give the reference's samples, bit for bit. */
    void expectSameAtBlockSizes (const juce::StringArray& arguments, const Audio& reference, std::initializer_list<const char*> blockSizes) const
    {
        for (const auto* blockSize : blockSizes)
        {
            SCOPED_TRACE (blockSize);
            auto withBlockSize = arguments;
            withBlockSize.addArray ({ "--block-size", blockSize });
            EXPECT_TRUE (test::sameSamples (renderToFile (withBlockSize, "block-size.wav").samples, reference.samples));
        }
    }

    /**
        Makes a file with sox's synthesiser, e.g. { "-r", "48000", "-c", "2" } and { "synth", "1", "sine", "1000" }.
        Repeatable (-R): sox's noise is otherwise new on every run, and so are the figures measured from it.
    */
    void soxSynth (const juce::String& name, const juce::StringArray& format, const juce::StringArray& effects) const
    {
        juce::StringArray command { "sox", "-R", "-n" };
        command.addArray (format);
        command.add (file (name).getFullPathName());
        command.addArray (effects);
        const auto sox = runTool (command);
        ASSERT_EQ (sox.exitCode, 0) << sox.text;
    }

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }

    /** Every file in the directory with its contents, hidden ones included, to show nothing was touched or left behind. */
    std::map<juce::String, std::vector<char>> snapshot() const
    {
        // Held as vectors: copying or comparing an empty MemoryBlock hands memcpy a null pointer.
        // Only regular files are read: opening a FIFO would wait for a writer.
        std::map<juce::String, std::vector<char>> files;
        for (const auto& entry : juce::RangedDirectoryIterator (directory, true, "*", juce::File::findFilesAndDirectories))
        {
            juce::MemoryBlock contents;
            if (std::error_code noFile; std::filesystem::is_regular_file (entry.getFile().getFullPathName().toStdString(), noFile))
                entry.getFile().loadFileAsData (contents);
            files[entry.getFile().getRelativePathFrom (directory)] = std::vector<char> (contents.begin(), contents.end());
        }
        return files;
    }

    juce::File directory;
};
} // namespace RenderTesting
