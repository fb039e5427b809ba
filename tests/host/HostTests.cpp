// The built VST3 and LV2 bundles, loaded through JUCE's hosting classes as a DAW
// loads them: what hosts see, how the plug-in behaves under their calls, and that it
// survives the calls of hosts that misbehave.

#include "BackgroundAudio.h"
#include "HostedEditor.h"
#include "PluginHost.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <cstdlib>

namespace
{
struct Format
{
    const char* name;
    const char* bundle;
    bool mono;        // LV2 ports are fixed, so the LV2 build offers only its default stereo layout
    bool valueTexts;  // LV2 hosts format values themselves and keep their own copy of them
};

std::ostream& operator<< (std::ostream& out, const Format& format) { return out << format.name; }

/** The bundle just built, unless the environment names another, such as an installed copy. */
const char* bundle (const char* variable, const char* built)
{
    const auto* named = std::getenv (variable);
    return named != nullptr ? named : built;
}

const Format formats[] = { { "VST3", bundle ("KORVANELL_VST3_BUNDLE", KORVANELL_VST3_BUNDLE), true, true },
                           { "LV2", bundle ("KORVANELL_LV2_BUNDLE", KORVANELL_LV2_BUNDLE), false, false } };

/** The program names of a hosted VST3, read through its unit information as VST3 hosts read them. */
juce::StringArray vst3ProgramNames (juce::AudioPluginInstance& plugin)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);

    juce::StringArray names;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (visitor.component == nullptr
        || visitor.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        units->getProgramListInfo (list, info);
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};
            units->getProgramName (info.id, program, name);
            names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }
    units->release();
    return names;
}

/**
    Releases a plug-in as a DAW does, whose event loop runs between a user's actions: what
    the plug-in posted to its message thread, such as the fake mouse move every new
    component posts, is delivered first. JUCE's VST3 wrapper, released with such a message
    still pending, hands its messages back to a thread of its own and then deletes its
    desktop on the host's thread, which JUCE's AsyncUpdater asserts against.
*/
struct ReleasedAsADawDoes
{
    void operator() (juce::AudioPluginInstance* plugin) const
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        delete plugin;
    }
};

using HostedPlugin = std::unique_ptr<juce::AudioPluginInstance, ReleasedAsADawDoes>;

/**
    Runs the message loop until every call queued on it so far has been made: a call
    queued last runs after all of them. A timed run may end with calls still queued, which
    on a busy machine can be calls on a window about to go.
*/
void deliverQueuedCalls()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    while (! *delivered)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

class HostTest : public testing::TestWithParam<Format>
{
protected:
    std::unique_ptr<juce::AudioPluginFormatManager> formatManager = PluginHost::createFormatManager();

    HostedPlugin load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        HostedPlugin instance (PluginHost::load (*formatManager, GetParam().name, GetParam().bundle, sampleRate, blockSize, error).release());
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter& parameter (juce::AudioProcessor& plugin, const char* name)
    {
        auto* found = PluginHost::findParameter (plugin, name);
        if (found == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + name);
        return *found;
    }

    static void prepare (juce::AudioPluginInstance& plugin, int numChannels, double sampleRate, int blockSize)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (plugin.setBusesLayout (layout));
        plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin.prepareToPlay (sampleRate, blockSize);
    }

    /** Fails on the first sample that is not finite or is denormal. */
    static void expectClean (const juce::AudioBuffer<float>& buffer, const juce::String& where)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (x) && std::fpclassify (x) != FP_SUBNORMAL) << where << ": channel " << ch << " sample " << i << " is " << x;
            }
    }
};
} // namespace

TEST_P (HostTest, ShowsItsNameAndParametersAsSpecifiedToTheHost)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Korvanell");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());

    struct Expected
    {
        const char* name;
        float defaultValue; // normalised
        float valueForText;
        const char* text;
        const char* shown;
    };
    const Expected expected[] = {
        { "Drive", 0.0f, 0.4f, "40%", "40.0%" },
        { "Input Gain", 0.5f, 0.25f, "-15 dB", "-15.0 dB" },
        { "Output Gain", 0.5f, 0.75f, "15.0dB", "15.0 dB" },
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        auto& p = parameter (*plugin, e.name);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_NEAR (p.getDefaultValue(), e.defaultValue, 1e-6f);
        EXPECT_NEAR (p.getValue(), e.defaultValue, 1e-6f);
        if (GetParam().valueTexts)
        {
            EXPECT_NEAR (p.getValueForText (e.text), e.valueForText, 1e-4f);
            p.setValueNotifyingHost (e.valueForText);
            EXPECT_EQ (p.getCurrentValueAsText(), e.shown);
        }
    }
}

TEST_P (HostTest, ReportsLatencyAndAcceptsOnlyMonoAndStereo)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        prepare (*plugin, 2, rate, 256);
        // LV2 reports latency through an output port, which the host reads after a block.
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        EXPECT_EQ (plugin->getLatencySamples(), 5) << rate;
        plugin->releaseResources();
    }

    using Set = juce::AudioChannelSet;
    const std::tuple<Set, Set, bool> layouts[] = {
        { Set::mono(), Set::mono(), GetParam().mono },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& [in, out, accepted] : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), accepted) << in.getDescription() << " to " << out.getDescription();
    }
}

TEST_P (HostTest, ProcessesAnyRateAndBlockSizeWithRandomAutomation)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    juce::Random random (2024);
    juce::MidiBuffer midi;
    const char* names[] = { "Drive", "Input Gain", "Output Gain" };

    // Both formats' wrappers copy into buffers sized for the announced maximum, so blocks
    // longer than that are only tried on the processor itself.
    for (auto numChannels : { 2, 1 })
        for (auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            if (numChannels == 1 && ! GetParam().mono)
                continue;

            prepare (*plugin, numChannels, rate, 4096);

            for (auto blockSize : { 1, 32, 333, 512, 1024, 4096 })
            {
                const auto where = juce::String (numChannels) + " channels at " + juce::String (rate) + " Hz, blocks of " + juce::String (blockSize);
                juce::AudioBuffer<float> buffer (numChannels, blockSize);
                for (int round = 0; round < 4; ++round)
                {
                    for (int ch = 0; ch < numChannels; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (round == 3 ? 1.0e-30f : 1.0f));

                    // Automation in 32-sample sub-blocks, as hosts that split blocks deliver it.
                    for (int start = 0; start < blockSize; start += 32)
                    {
                        for (auto* name : names)
                            parameter (*plugin, name).setValueNotifyingHost (random.nextFloat());
                        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), numChannels, start, juce::jmin (32, blockSize - start));
                        plugin->processBlock (part, midi);
                    }
                    expectClean (buffer, where + " (sub-blocks)");

                    // The whole block at once.
                    plugin->processBlock (buffer, midi);
                    expectClean (buffer, where);
                }
            }
            plugin->releaseResources();
        }
}

// The host's bypass button, as a DAW presses it: bypassed audio keeps the latency the
// host compensates, so an impulse comes out where the processed one would, untouched.
TEST_P (HostTest, BypassKeepsTheReportedLatency)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    juce::MidiBuffer midi;

    for (auto numChannels : { 2, 1 })
    {
        if (numChannels == 1 && ! GetParam().mono)
            continue;

        SCOPED_TRACE (testing::Message() << numChannels << " channels");
        constexpr int blockSize = 256, impulseAt = 300;
        prepare (*plugin, numChannels, 48000.0, blockSize);
        parameter (*plugin, "Drive").setValueNotifyingHost (1.0f);
        bypass->setValueNotifyingHost (1.0f);

        // A second of silence lets the switch's crossfade finish.
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        for (int i = 0; i < 200; ++i)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
        }

        const auto latency = plugin->getLatencySamples();
        EXPECT_EQ (latency, 5);
        std::vector<std::vector<float>> output (static_cast<size_t> (numChannels));
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            for (int ch = 0; ch < numChannels; ++ch)
                if (impulseAt / blockSize == block)
                    buffer.setSample (ch, impulseAt % blockSize, 0.5f);
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < numChannels; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < (int) output[(size_t) ch].size(); ++i)
                ASSERT_EQ (output[(size_t) ch][(size_t) i], i == impulseAt + latency ? 0.5f : 0.0f) << "channel " << ch << " sample " << i;

        bypass->setValueNotifyingHost (0.0f);
        plugin->releaseResources();
    }
}

// VST3 hosts read the program list by name, and the format's validator fails a nameless program.
TEST_P (HostTest, Vst3HostsSeeANamedProgram)
{
    if (std::string (GetParam().name) != "VST3")
        GTEST_SKIP() << "only VST3 hosts read a program list";

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (vst3ProgramNames (*plugin), juce::StringArray ("Default"));
}

TEST_P (HostTest, StateSavedThroughTheWrapperComesBack)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const std::pair<const char*, float> saved[] = { { "Drive", 0.375f }, { "Input Gain", 0.3f }, { "Output Gain", 0.9f } };

    for (const auto& [name, value] : saved)
        parameter (*plugin, name).setValueNotifyingHost (value);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    for (const auto& [name, value] : saved)
        parameter (*plugin, name).setValueNotifyingHost (1.0f - value);
    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    juce::MemoryBlock restored;
    plugin->getStateInformation (restored);
    EXPECT_EQ (restored, state);

    // JUCE's LV2 host keeps its own copy of the port values and does not refresh it on restore.
    if (GetParam().valueTexts)
        for (const auto& [name, value] : saved)
            EXPECT_NEAR (parameter (*plugin, name).getValue(), value, 1e-3f) << name;
}

TEST_P (HostTest, OpensAndClosesItsEditorWhileProcessing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display; ctest starts Xvfb for it";

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 2, 48000.0, 256);

    test::BackgroundAudio audio (*plugin);

    for (int i = 0; i < 8; ++i)
    {
        auto editor = test::openEditor (*plugin);
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (editor->getWidth(), 500);
        EXPECT_EQ (editor->getHeight(), 500);

        // A DAW hides a window and its event loop runs on before the editor goes, so what
        // the window system sent is handled while the window still exists. JUCE's hosting
        // embeds the plug-in's window and queues calls on itself from those events, which
        // would otherwise reach it after it has gone; on a busy machine some come late.
        editor->setVisible (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        deliverQueuedCalls();
    }

    EXPECT_GT (audio.stop(), 0);
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostTest, testing::ValuesIn (formats), [] (const auto& info) { return std::string (info.param.name); });
