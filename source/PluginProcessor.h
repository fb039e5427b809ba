#pragma once

#include "BypassPath.h"
#include "Oversampler.h"
#include "TubeStage.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

/**
    The mastering tube preamp: input gain, a tube stage (mono, or mid and side for
    stereo) inside a 32x oversampler, shaped dither, then output gain.
*/
class KorvanellAudioProcessor final : public juce::AudioProcessor
{
public:
    KorvanellAudioProcessor();
    ~KorvanellAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** Forgets the audio that played before, as a fresh preparation would; hosts call it when they stop processing. */
    void reset() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    using AudioProcessor::processBlockBypassed;
    /** The host's bypass: the dry input delayed by the reported latency, crossfaded at each switch. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /**
        Restarts the dither's noise from a fixed seed, so that an offline render can be
        repeated bit for bit. Call it after preparing, which seeds the noise randomly again;
        hosts never call it.
    */
    void seedDither (juce::int64 seed) noexcept;

    /**
        How many samples since the last preparation were a NaN or an infinity, as they came
        in or after the input gain, and so were taken as silence; each channel's count.
    */
    juce::int64 getSilencedSamples() const noexcept { return silencedSamples; }

    /**
        The largest magnitude a finite sample enters the filters with (+385 dBFS): larger
        ones are held to it, so that nothing after the input gain can overflow to an
        infinity, whose NaNs would stay in the filters.
    */
    static constexpr float largestFilterInput = 0x1p64f;

    /** Builds the three parameters, in the order hosts list them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;

    /** The oversampler's five 2x stages, loosest last, where the rate is highest. */
    static constexpr Oversampler::Figures oversamplingStages { {
        { 0.05f, -90.0f, 0.06f, -75.0f },
        { 0.1f, -80.0f, 0.12f, -65.0f },
        { 0.1f, -70.0f, 0.12f, -55.0f },
        { 0.1f, -60.0f, 0.12f, -45.0f },
        { 0.1f, -50.0f, 0.12f, -35.0f },
    } };

    /** The filters JUCE's FilterDesign gives for oversamplingStages, frozen in the source: what the processor runs. */
    static Oversampler::Filters oversamplingFilters();

private:
    struct Gains
    {
        float inputDb, outputDb;
    };

    /** The block path shared by processing and the host's bypass. */
    void process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    /** Runs one chunk of at most the prepared block size through gains, oversampler, stages, dither and bypass. */
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels, Gains gains) noexcept;

    /** Shapes one or two channels in place at whatever rate they are: mono stage, or mid/side stages. */
    void shape (const juce::dsp::AudioBlock<float>& block) noexcept;

    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;

    double currentSampleRate = 44100.0;
    std::unique_ptr<Oversampler> oversampler;
    juce::Random ditherRandomLeft, ditherRandomRight;
    float lastDitherLeft = 0.0f, lastDitherRight = 0.0f;

    // What the oversampler was built for: longer blocks are cut into chunks of this
    // size, and channels beyond its count are never handed to it.
    int preparedBlockSize = 0;
    int preparedChannels = 0;

    juce::int64 silencedSamples = 0;

    // Where the oversampler rounds its tiny filter states to zero: every snapInterval
    // host samples from the last reset or preparation, whatever the blocks.
    static constexpr int snapInterval = 512;
    int samplesSinceSnap = 0;

    BypassPath bypassPath;

    TubeStage monoStage { monoStageConstants }, midStage { midStageConstants }, sideStage { sideStageConstants };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvanellAudioProcessor)
};
