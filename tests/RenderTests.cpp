#include "PluginProcessor.h"
#include "Render.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

namespace
{
using namespace KorvanellRender;

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool usesFloat = false;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};

    Audio audio { juce::AudioBuffer<float> (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples)),
                  reader->sampleRate,
                  reader->bitsPerSample,
                  reader->usesFloatingPointData };
    reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, juce::AudioFormat&& format)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate = 48000.0)
{
    writeAudio (file, samples, sampleRate, juce::WavAudioFormat());
}

[[maybe_unused]] juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency = 997.0, double sampleRate = 48000.0)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate + channel)));
    return buffer;
}

/** The samples the renderer adds after the input: the processor's tail, in whole samples. */
[[maybe_unused]] int expectedTailSamples (int numChannels, double sampleRate, int blockSize)
{
    KorvanellAudioProcessor processor;
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return static_cast<int> (std::ceil (processor.getTailLengthSeconds() * sampleRate));
}

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvanell-render-tests", {});
        ASSERT_TRUE (directory.createDirectory());
    }

    void TearDown() override { directory.deleteRecursively(); }

    struct Outcome
    {
        int exitCode;
        std::string out, err;
    };

    Outcome runRenderer (const juce::StringArray& arguments) const
    {
        std::ostringstream out, err;
        const auto exitCode = run (arguments, directory, out, err, false);
        return { exitCode, out.str(), err.str() };
    }

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }

    /** Everything in the directory, so tests can see that nothing half-written was left behind. */
    juce::StringArray fileNames() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles * 0))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }

    juce::File directory;
};

TEST_F (RenderTest, Measure)
{
    for (auto blockSize : { 1, 64, 333, 512, 4096 })
    {
        KorvanellAudioProcessor processor;
        processor.setPlayConfigDetails (1, 1, 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);
        std::cout << "block " << blockSize << " latency " << processor.getLatencySamples() << " tail s*sr "
                  << processor.getTailLengthSeconds() * 48000.0 << "\n";
    }

    constexpr int length = 4000, index = 1000;
    juce::AudioBuffer<float> input (1, length);
    input.clear();
    input.setSample (0, index, 0.5f);
    writeWav (file ("in.wav"), input);
    ASSERT_EQ (runRenderer ({ "in.wav", "--float" }).exitCode, 0);
    const auto output = readAudio (file ("in-korvanell.wav"));
    std::cout << "length " << output.samples.getNumSamples() << "\n";
    for (int i = index - 6; i < index + 8; ++i)
        std::cout << i << " " << output.samples.getSample (0, i) << "\n";
}
} // namespace
