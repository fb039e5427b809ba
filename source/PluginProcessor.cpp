#include "PluginProcessor.h"

#include "Dither.h"
#include "FloatMode.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "StateReader.h"

namespace
{
// Long enough that switching the host's bypass never clicks, short enough to feel immediate.
constexpr double bypassFadeSeconds = 0.01;
} // namespace

KorvanellAudioProcessor::KorvanellAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Korvanell", createParameterLayout()),
      driveValue (apvts.getRawParameterValue (ParameterIDs::drive)),
      inputGainValue (apvts.getRawParameterValue (ParameterIDs::inputGain)),
      outputGainValue (apvts.getRawParameterValue (ParameterIDs::outputGain))
{
}

KorvanellAudioProcessor::~KorvanellAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout KorvanellAudioProcessor::createParameterLayout()
{
    auto makeParameter = [] (const char* id, const char* name, ParameterRange range, auto toText, auto fromText)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                            name,
                                                            range.normalisable(),
                                                            0.0f,
                                                            juce::AudioParameterFloatAttributes()
                                                                .withStringFromValueFunction (toText)
                                                                .withValueFromStringFunction (fromText));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeParameter (ParameterIDs::drive, "Drive", ParameterRanges::drive, ParameterText::fromDrive, ParameterText::toDrive));
    layout.add (makeParameter (ParameterIDs::inputGain, "Input Gain", ParameterRanges::gain, ParameterText::fromGain, ParameterText::toGain));
    layout.add (makeParameter (ParameterIDs::outputGain, "Output Gain", ParameterRanges::gain, ParameterText::fromGain, ParameterText::toGain));
    return layout;
}

const juce::String KorvanellAudioProcessor::getName() const { return "Korvanell"; }

//==============================================================================
void KorvanellAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;

    // A host that announces no channels or no samples still gets a working
    // oversampler rather than one with empty buffers.
    preparedChannels = juce::jmax (1, getTotalNumInputChannels());
    preparedBlockSize = juce::jmax (1, samplesPerBlock);

    auto newOversampler = std::make_unique<Oversampler>();
    newOversampler->prepare (oversamplingFilters(), preparedChannels, preparedBlockSize);
    oversampler = std::move (newOversampler);

    silencedSamples = 0;
    samplesSinceSnap = 0;
    ditherRandomLeft.setSeedRandomly();
    ditherRandomRight.setSeedRandomly();
    lastDitherLeft = 0.0f;
    lastDitherRight = 0.0f;

    // The oversampler's latency has a fractional part; hosts get whole samples.
    const auto latency = static_cast<int> (oversampler->getLatencyInSamples());
    setLatencySamples (latency);
    bypassPath.prepare (preparedChannels, preparedBlockSize, latency, juce::roundToInt (sampleRate * bypassFadeSeconds));
}

void KorvanellAudioProcessor::seedDither (juce::int64 seed) noexcept
{
    // The right channel's seed is drawn from the left's generator, so the two never run in step.
    ditherRandomLeft.setSeed (seed);
    ditherRandomRight.setSeed (ditherRandomLeft.nextInt64());
    lastDitherLeft = 0.0f;
    lastDitherRight = 0.0f;
}

void KorvanellAudioProcessor::releaseResources()
{
    reset();
}

void KorvanellAudioProcessor::reset()
{
    if (oversampler != nullptr)
        oversampler->reset();
    samplesSinceSnap = 0;
    bypassPath.reset();
    lastDitherLeft = 0.0f;
    lastDitherRight = 0.0f;
}

double KorvanellAudioProcessor::getTailLengthSeconds() const
{
    if (oversampler == nullptr)
        return 0.0;

    return static_cast<double> (oversampler->getLatencyInSamples()) / currentSampleRate;
}

//==============================================================================
void KorvanellAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void KorvanellAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void KorvanellAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const ScopedFloatMode floatMode;

    const auto numSamples = buffer.getNumSamples();
    const auto ins = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto outs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Unprepared, nothing is delayed, so bypassed audio passes untouched.
    if (bypassed && oversampler == nullptr)
        return;

    const auto drive = driveValue->load();
    const Gains gains { inputGainValue->load(), outputGainValue->load() };

    // Only channels the oversampler was built for are processed, and only the first two are shaped.
    const auto channels = juce::jmin (ins, 2, oversampler != nullptr ? preparedChannels : 2);
    if (channels == 0)
        return;

    monoStage.setDrive (drive);
    midStage.setDrive (drive);
    sideStage.setDrive (drive);
    bypassPath.setBypassed (bypassed);

    // Hosts may send more than they announced; the oversampler only has room for the
    // prepared size. Chunks also end where the snap grid does (see processChunk).
    for (auto start = 0; start < numSamples;)
    {
        auto length = numSamples - start;
        if (oversampler != nullptr)
            length = juce::jmin (length, preparedBlockSize, snapInterval - samplesSinceSnap);
        processChunk (buffer, start, length, channels, gains);
        start += length;
    }
}

void KorvanellAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels, Gains gains) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(),
                                        static_cast<size_t> (numChannels),
                                        static_cast<size_t> (startSample),
                                        static_cast<size_t> (numSamples));

    if (oversampler != nullptr)
        bypassPath.pushDry (block);

    if (changesLevel (gains.inputDb))
        block.multiplyBy (decibelsToGain (gains.inputDb));

    // A NaN or an infinity, as it came or made by the gain, would stay in the
    // oversampler's filters for good and poison the host's bus and every plug-in after
    // this one. It becomes silence here, that sample alone, before any filter holds it,
    // and a finite sample is held within largestFilterInput, where none can overflow: the
    // filters never need to start afresh, and a bad sample costs the same wherever blocks
    // start. (NaNs' bits also differ between CPUs; zeros do not.)
    // The chain runs without flush-to-zero (see ScopedFloatMode), so a tail decaying
    // through the denormal range would be slow arithmetic on x86; it stops here instead,
    // 64 dB below the dither.
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* samples = block.getChannelPointer (ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            if (std::isfinite (samples[i]))
            {
                samples[i] = snappedToZero (juce::jlimit (-largestFilterInput, largestFilterInput, samples[i]));
            }
            else
            {
                samples[i] = 0.0f;
                ++silencedSamples;
            }
        }
    }

    if (oversampler != nullptr)
    {
        // JUCE's oversampler rounds its filters' tiny states to zero at the end of every
        // block, so its output depends on where the host's blocks end. Ours does it every
        // snapInterval samples from the last reset instead, wherever blocks end, so that a
        // host's block sizes never change the output's bits; with blocks of snapInterval,
        // the output is JUCE's.
        samplesSinceSnap += numSamples;
        const auto snap = samplesSinceSnap == snapInterval;
        if (snap)
            samplesSinceSnap = 0;

        const auto highRate = oversampler->processSamplesUp (block, snap);
        if (highRate.getNumSamples() > 0)
            shape (highRate.getSubsetChannelBlock (0, block.getNumChannels()));
        oversampler->processSamplesDown (block, snap);
    }
    else
    {
        shape (block);
    }

    addDither (block.getChannelPointer (0), numSamples, ditherRandomLeft, lastDitherLeft);
    if (numChannels > 1)
        addDither (block.getChannelPointer (1), numSamples, ditherRandomRight, lastDitherRight);

    if (changesLevel (gains.outputDb))
        block.multiplyBy (decibelsToGain (gains.outputDb));

    if (oversampler != nullptr)
        bypassPath.mix (block);
}

void KorvanellAudioProcessor::shape (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    if (block.getNumChannels() == 1)
    {
        monoStage.process (block.getChannelPointer (0), numSamples);
        return;
    }

    TubeStage::processMidSide (midStage, sideStage, block.getChannelPointer (0), block.getChannelPointer (1), numSamples);
}

//==============================================================================
bool KorvanellAudioProcessor::acceptsMidi() const { return false; }
bool KorvanellAudioProcessor::producesMidi() const { return false; }
bool KorvanellAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KorvanellAudioProcessor::createEditor()
{
    return new KorvanellAudioProcessorEditor (*this);
}

bool KorvanellAudioProcessor::hasEditor() const { return true; }

int KorvanellAudioProcessor::getNumPrograms() { return 1; }
int KorvanellAudioProcessor::getCurrentProgram() { return 0; }
void KorvanellAudioProcessor::setCurrentProgram (int) {}
// The one program is unnamed, but VST3 hosts list programs by name (a nameless entry
// fails the format's validation), and LV2 hosts list it as a preset under its name. Only
// they are told one; the name is in no saved state.
const juce::String KorvanellAudioProcessor::getProgramName (int index)
{
    const auto listedByName = wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2;
    return index == 0 && listedByName ? "Default" : juce::String();
}
void KorvanellAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void KorvanellAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KorvanellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Blocks that are damaged or belong to another plug-in are ignored.
    auto state = StateReader::read (data, sizeInBytes, apvts.state.getType());
    if (! state.isValid())
        return;

    // Values are read here and handed to the framework as numbers: its own text reader
    // overflows on long exponents, and would hand "nan" to a parameter unclamped.
    static const juce::Identifier valueProperty ("value");
    for (auto child : state)
        if (child.hasProperty (valueProperty))
            child.setProperty (valueProperty, StateReader::readNumber (child.getProperty (valueProperty).toString()), nullptr);

    apvts.replaceState (state);
}

//==============================================================================
bool KorvanellAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvanellAudioProcessor();
}
