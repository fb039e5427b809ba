#include "PluginProcessor.h"

#include "Dither.h"
#include "Parameters.h"
#include "PluginEditor.h"

namespace
{
// Gains this close to 0 dB are skipped so that a gain knob at rest is bit-exact.
constexpr float unityGainThresholdDb = 0.01f;

/** True when the bytes, up to the first zero byte, are well-formed UTF-8 sequences. */
bool isWellFormedUtf8 (const char* text, int numBytes)
{
    for (int i = 0; i < numBytes;)
    {
        const auto lead = static_cast<juce::uint8> (text[i]);
        if (lead == 0)
            return true;

        const auto extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;
        if (extra < 0 || i + extra >= numBytes)
            return false;

        for (int k = 1; k <= extra; ++k)
            if ((static_cast<juce::uint8> (text[i + k]) & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }
    return true;
}

/** How deep an XML text nests its elements, and how many tags it holds, estimated from its tags alone. */
struct TagCounts
{
    int deepest = 0, tags = 0;
};

TagCounts countTags (const char* text, int numBytes)
{
    TagCounts counts;
    auto depth = 0;
    for (int i = 0; i + 1 < numBytes && text[i] != 0; ++i)
    {
        const auto next = text[i + 1];
        if (text[i] == '<')
            ++counts.tags;

        // Stray closing tags never take the count below the top level.
        if ((text[i] == '<' && next == '/') || (text[i] == '/' && next == '>'))
            depth = juce::jmax (0, depth - 1);
        else if (text[i] == '<' && next != '?' && next != '!')
            counts.deepest = juce::jmax (counts.deepest, ++depth);
    }
    return counts;
}

/**
    False when the block's XML text, as the framework will read it, is not something
    JUCE's XML parser can safely be handed: text that is not well-formed UTF-8 (the parser
    steps over a lead byte's continuation bytes unchecked, past the end of the text), or
    malformed XML nested deeper or holding far more tags than any state of ours, which can
    keep the parser busy for minutes. A saved state nests two deep and holds five tags.
*/
bool hasReadableText (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    constexpr auto maximumNesting = 8;
    constexpr auto maximumTags = 256;
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    const auto* text = static_cast<const char*> (data) + 8;
    const auto numBytes = juce::jmin (sizeInBytes - 8, length);
    if (length <= 0)
        return true;

    const auto counts = countTags (text, numBytes);
    return isWellFormedUtf8 (text, numBytes) && counts.deepest <= maximumNesting && counts.tags <= maximumTags;
}

bool allFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getChannelPointer (ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }
    return true;
}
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
    auto makeParameter = [] (const char* id, const char* name, float start, float end, auto toText, auto fromText)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                            name,
                                                            juce::NormalisableRange<float> (start, end, 0.1f, 1.0f),
                                                            0.0f,
                                                            juce::AudioParameterFloatAttributes()
                                                                .withStringFromValueFunction (toText)
                                                                .withValueFromStringFunction (fromText));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeParameter (ParameterIDs::drive, "Drive", 0.0f, 100.0f, ParameterText::fromDrive, ParameterText::toDrive));
    layout.add (makeParameter (ParameterIDs::inputGain, "Input Gain", -30.0f, 30.0f, ParameterText::fromGain, ParameterText::toGain));
    layout.add (makeParameter (ParameterIDs::outputGain, "Output Gain", -30.0f, 30.0f, ParameterText::fromGain, ParameterText::toGain));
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
    newOversampler->prepare (Oversampler::design (oversamplingStages), preparedChannels, preparedBlockSize);
    oversampler = std::move (newOversampler);

    ditherRandomLeft.setSeedRandomly();
    ditherRandomRight.setSeedRandomly();
    lastDitherLeft = 0.0f;
    lastDitherRight = 0.0f;

    // The oversampler's latency has a fractional part; hosts get whole samples.
    setLatencySamples (static_cast<int> (oversampler->getLatencyInSamples()));
}

void KorvanellAudioProcessor::releaseResources()
{
    if (oversampler != nullptr)
        oversampler->reset();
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
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto ins = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto outs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto drive = driveValue->load();
    const auto inputGainDb = inputGainValue->load();
    const auto outputGainDb = outputGainValue->load();

    // Only channels the oversampler was built for are processed, and only the first two are shaped.
    const auto channels = juce::jmin (ins, 2, oversampler != nullptr ? preparedChannels : 2);

    if (std::abs (inputGainDb) > unityGainThresholdDb)
        for (auto channel = 0; channel < channels; ++channel)
            buffer.applyGain (channel, 0, numSamples, juce::Decibels::decibelsToGain (inputGainDb));

    if (channels == 0)
        return;

    monoStage.setDrive (drive);
    midStage.setDrive (drive);
    sideStage.setDrive (drive);

    // Hosts may send more than they announced; the oversampler only has room for the prepared size.
    const auto chunkSize = oversampler != nullptr ? preparedBlockSize : numSamples;
    for (auto start = 0; start < numSamples; start += chunkSize)
        processChunk (buffer, start, juce::jmin (chunkSize, numSamples - start), channels);

    if (std::abs (outputGainDb) > unityGainThresholdDb)
        for (auto channel = 0; channel < channels; ++channel)
            buffer.applyGain (channel, 0, numSamples, juce::Decibels::decibelsToGain (outputGainDb));
}

void KorvanellAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(),
                                        static_cast<size_t> (numChannels),
                                        static_cast<size_t> (startSample),
                                        static_cast<size_t> (numSamples));

    if (oversampler != nullptr)
    {
        // A NaN or infinity would stay in the oversampler's filters for good and
        // silence every later block; clear the filters once it has passed.
        const auto inputFinite = allFinite (block);

        const auto highRate = oversampler->processSamplesUp (block);
        if (highRate.getNumSamples() > 0)
            shape (highRate.getSubsetChannelBlock (0, block.getNumChannels()));
        oversampler->processSamplesDown (block);

        if (! (inputFinite && allFinite (block)))
            oversampler->reset();
    }
    else
    {
        shape (block);
    }

    addDither (block.getChannelPointer (0), numSamples, ditherRandomLeft, lastDitherLeft);
    if (numChannels > 1)
        addDither (block.getChannelPointer (1), numSamples, ditherRandomRight, lastDitherRight);
}

void KorvanellAudioProcessor::shape (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    if (block.getNumChannels() == 1)
    {
        monoStage.process (block.getChannelPointer (0), numSamples);
        return;
    }

    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto mid = (left[i] + right[i]) * 0.5f;
        const auto side = (left[i] - right[i]) * 0.5f;
        left[i] = mid;
        right[i] = side;
    }

    midStage.process (left, numSamples);
    sideStage.process (right, numSamples);

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto mid = left[i];
        const auto side = right[i];
        left[i] = mid + side;
        right[i] = mid - side;
    }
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
const juce::String KorvanellAudioProcessor::getProgramName (int) { return {}; }
void KorvanellAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void KorvanellAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KorvanellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! hasReadableText (data, sizeInBytes))
        return;

    // Blocks that are damaged or belong to another plug-in are ignored.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);

    // A value that is not a number reads as 0 like any other unreadable text; the
    // framework would otherwise hand "nan" to the parameter unclamped.
    static const juce::Identifier valueProperty ("value");
    for (auto child : state)
        if (child.hasProperty (valueProperty) && std::isnan (static_cast<double> (child.getProperty (valueProperty))))
            child.setProperty (valueProperty, 0.0, nullptr);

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
