// CLAP plug-ins loaded by our own CLAP host (ClapHost.h): first Debian's zam-plugins,
// which show that the host speaks CLAP as real plug-ins do, then the built
// Korvanell.clap, held to the processor it wraps.

#include "ClapHost.h"
#include "PluginProcessor.h"
#include "SameSamples.h"
#include "TestHelpers.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

using namespace std::chrono_literals;

namespace
{
using Channels = std::vector<std::vector<float>>;

/** The .clap just built, unless the environment names another, such as an installed copy. */
std::string korvanellClap()
{
    const auto* named = std::getenv ("KORVANELL_CLAP");
    return named != nullptr ? named : KORVANELL_CLAP_FILE;
}

const std::string korvanellId = "korvanell.korvanell";

/** Noise, the same for the same seed. */
Channels noise (size_t numChannels, size_t frames, int seed, float level = 0.5f)
{
    juce::Random random (seed);
    Channels channels (numChannels, std::vector<float> (frames));
    for (auto& channel : channels)
        for (auto& x : channel)
            x = (random.nextFloat() * 2.0f - 1.0f) * level;
    return channels;
}

/** Processes a signal through an instance in blocks of a size, with events at whole-signal frames. */
Channels processThrough (clap_test::Instance& instance, Channels signal, uint32_t blockSize,
                         const std::vector<std::tuple<uint32_t, clap_id, double>>& changes = {})
{
    const auto frames = (uint32_t) signal[0].size();
    for (uint32_t start = 0; start < frames; start += blockSize)
    {
        const auto length = std::min (blockSize, frames - start);
        clap_test::EventList events;
        for (const auto& [at, id, value] : changes)
            if (at >= start && at < start + length)
                events.addParamValue (at - start, id, value);
        Channels block;
        for (auto& channel : signal)
            block.emplace_back (channel.begin() + start, channel.begin() + start + length);
        EXPECT_EQ (instance.process (block, length, events), CLAP_PROCESS_CONTINUE);
        for (size_t c = 0; c < signal.size(); ++c)
            std::copy (block[c].begin(), block[c].end(), signal[c].begin() + start);
    }
    return signal;
}

juce::AudioBuffer<float> toBuffer (const Channels& channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
    return buffer;
}

bool allFinite (const Channels& channels)
{
    for (const auto& channel : channels)
        for (auto x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}
} // namespace

//==============================================================================
// Debian's zam-plugins, built with another framework (DPF): the host must load them,
// read their ports and parameters, process through them, and save and restore their
// state, or it is no proof of anything it says of Korvanell. (Its tube model is
// left out: Korvanell's own kind is not used here.)
class ThirdPartyClap : public testing::TestWithParam<const char*>
{
protected:
    /** Checks that each parameter has a value in its range and a text for it; returns the first a host could move. */
    static clap_param_info_t listParameters (const clap_test::Instance& instance, const clap_plugin_params_t& params)
    {
        clap_param_info_t movable {};
        const auto count = params.count (instance.plugin());
        EXPECT_GT (count, 0u);
        for (uint32_t i = 0; i < count; ++i)
        {
            clap_param_info_t info {};
            EXPECT_TRUE (params.get_info (instance.plugin(), i, &info)) << i;
            double value = 0;
            EXPECT_TRUE (params.get_value (instance.plugin(), info.id, &value)) << info.name;
            EXPECT_GE (value, info.min_value) << info.name;
            EXPECT_LE (value, info.max_value) << info.name;
            char text[64] {};
            EXPECT_TRUE (params.value_to_text (instance.plugin(), info.id, value, text, sizeof (text))) << info.name;
            if (movable.name[0] == 0 && (info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_BYPASS)) == 0 && info.max_value > info.min_value)
                movable = info;
        }
        return movable;
    }

    /** Every parameter's value, as a host saves them for a plug-in without the state extension. */
    static std::vector<std::pair<clap_id, double>> values (const clap_test::Instance& instance, const clap_plugin_params_t& params)
    {
        std::vector<std::pair<clap_id, double>> all;
        for (uint32_t i = 0, count = params.count (instance.plugin()); i < count; ++i)
        {
            clap_param_info_t info {};
            double value = 0;
            if (params.get_info (instance.plugin(), i, &info) && params.get_value (instance.plugin(), info.id, &value))
                all.emplace_back (info.id, value);
        }
        return all;
    }
};

TEST_P (ThirdPartyClap, LoadsListsProcessesAndRestoresItsState)
{
    const auto path = std::string ("/usr/lib/clap/") + GetParam() + ".clap";
    ASSERT_TRUE (juce::File (path).existsAsFile()) << path << " is missing: scripts/bootstrap.sh --test installs zam-plugins";
    clap_test::Library library (path);
    ASSERT_EQ (library.error(), "");
    const auto ids = library.pluginIds();
    ASSERT_EQ (ids.size(), 1u);
    clap_test::Instance instance (library, ids[0]);
    ASSERT_NE (instance.plugin(), nullptr) << instance.error();

    const auto* ports = instance.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);
    clap_audio_port_info_t output {};
    ASSERT_TRUE (ports->get (instance.plugin(), 0, false, &output));
    ASSERT_GE (output.channel_count, 1u);
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    const auto moved = listParameters (instance, *params);
    ASSERT_NE (moved.name[0], 0) << "no parameter to move";

    // Settings are saved through the state extension where a plug-in has one; zam-plugins
    // have none, and a host saves and restores their parameter values instead.
    const auto hasState = instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE) != nullptr;
    bool saved = false;
    const auto state = instance.saveState (saved);
    EXPECT_EQ (saved, hasState);
    const auto before = values (instance, *params);

    ASSERT_TRUE (instance.start (48000.0, 256));
    const auto to = moved.default_value > moved.min_value ? moved.min_value : moved.max_value;
    EXPECT_TRUE (allFinite (processThrough (instance, noise (output.channel_count, 256 * 16, 1), 256, { { 300, moved.id, to } })));
    double value = 0;
    ASSERT_TRUE (params->get_value (instance.plugin(), moved.id, &value));
    EXPECT_DOUBLE_EQ (value, to) << moved.name;
    instance.stop();

    if (hasState)
    {
        ASSERT_TRUE (instance.loadState (state));
        EXPECT_EQ (instance.saveState (saved), state);
    }
    else
    {
        clap_test::EventList restore, ignored;
        for (const auto& [id, v] : before)
            restore.addParamValue (0, id, v);
        params->flush (instance.plugin(), restore.input(), ignored.output());
    }
    EXPECT_EQ (values (instance, *params), before);
}

INSTANTIATE_TEST_SUITE_P (Zam, ThirdPartyClap, testing::Values ("ZamComp", "ZamCompX2", "ZamEQ2", "ZamDelay", "ZamGateX2"));

//==============================================================================
class KorvanellClap : public testing::Test
{
protected:
    clap_test::Library library { korvanellClap() };

    std::unique_ptr<clap_test::Instance> create()
    {
        auto instance = std::make_unique<clap_test::Instance> (library, korvanellId);
        EXPECT_NE (instance->plugin(), nullptr) << library.error() << instance->error();
        return instance;
    }

    static const clap_plugin_params_t& params (const clap_test::Instance& instance)
    {
        const auto* found = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        if (found == nullptr)
            throw std::runtime_error ("no parameters");
        return *found;
    }

    static double value (const clap_test::Instance& instance, clap_id id)
    {
        double v = std::nan ("");
        EXPECT_TRUE (params (instance).get_value (instance.plugin(), id, &v));
        return v;
    }

    /** Sets parameters while inactive, as a host restoring a session does, through a flush. */
    static void flushValues (const clap_test::Instance& instance, const std::vector<std::pair<clap_id, double>>& values)
    {
        clap_test::EventList events, out;
        for (const auto& [id, v] : values)
            events.addParamValue (0, id, v);
        params (instance).flush (instance.plugin(), events.input(), out.output());
    }

    static bool selectChannels (const clap_test::Instance& instance, int numChannels)
    {
        const auto* configs = instance.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
        return configs != nullptr && configs->select (instance.plugin(), numChannels == 1 ? 1 : 0);
    }

    static constexpr clap_id drive = 0, inputGain = 1, outputGain = 2, bypass = 3;
};

TEST_F (KorvanellClap, ListsItsParameters)
{
    ASSERT_EQ (library.error(), "");
    ASSERT_EQ (library.pluginIds(), std::vector<std::string> { korvanellId });
    const auto* descriptor = library.factory()->get_plugin_descriptor (library.factory(), 0);
    EXPECT_STREQ (descriptor->name, "Korvanell");
    EXPECT_STREQ (descriptor->features[0], "audio-effect");
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    const auto* plugin = instance->plugin();

    struct Expected
    {
        const char* name;
        double min, max, defaultValue;
        uint32_t flags;
    };
    const Expected expected[] = {
        { "Drive", 0, 100, 0, CLAP_PARAM_IS_AUTOMATABLE },
        { "Input Gain", -30, 30, 0, CLAP_PARAM_IS_AUTOMATABLE },
        { "Output Gain", -30, 30, 0, CLAP_PARAM_IS_AUTOMATABLE },
        { "Bypass", 0, 1, 0, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS },
    };
    ASSERT_EQ (params (*instance).count (plugin), std::size (expected));
    for (uint32_t i = 0; i < std::size (expected); ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (params (*instance).get_info (plugin, i, &info));
        EXPECT_EQ (info.id, i);
        EXPECT_STREQ (info.name, expected[i].name);
        EXPECT_EQ (info.min_value, expected[i].min) << info.name;
        EXPECT_EQ (info.max_value, expected[i].max) << info.name;
        EXPECT_EQ (info.default_value, expected[i].defaultValue) << info.name;
        EXPECT_EQ (info.flags, expected[i].flags) << info.name;
        EXPECT_EQ (value (*instance, i), expected[i].defaultValue) << info.name;
    }
    clap_param_info_t past {};
    EXPECT_FALSE (params (*instance).get_info (plugin, 4, &past));
}

// Values as the host shows them, and typed texts read back, as the VST3 shows and reads them.
TEST_F (KorvanellClap, ShowsAndReadsItsValueTexts)
{
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    const auto* plugin = instance->plugin();
    const std::tuple<clap_id, double, const char*> shown[] = {
        { drive, 40.0, "40.0%" },
        { drive, 37.54, "37.5%" },
        { inputGain, -15.0, "-15.0 dB" },
        { outputGain, 99.0, "30.0 dB" },
        { bypass, 1.0, "On" },
        { bypass, 0.0, "Off" }
    };
    for (const auto& [id, v, text] : shown)
    {
        char buffer[CLAP_NAME_SIZE] {};
        ASSERT_TRUE (params (*instance).value_to_text (plugin, id, v, buffer, sizeof (buffer)));
        EXPECT_STREQ (buffer, text) << id << " at " << v;
    }
    const std::tuple<clap_id, const char*, double> typed[] = {
        { drive, "40%", 40.0 },
        { inputGain, "-15 dB", -15.0 },
        { outputGain, "15.0dB", 15.0 },
        { outputGain, "45 dB", 30.0 },
        { bypass, "on", 1.0 }
    };
    for (const auto& [id, text, v] : typed)
    {
        double read = 0;
        ASSERT_TRUE (params (*instance).text_to_value (plugin, id, text, &read)) << text;
        EXPECT_NEAR (read, v, 1e-4) << text;
    }
    char small[4] {};
    EXPECT_TRUE (params (*instance).value_to_text (plugin, inputGain, -15.0, small, sizeof (small)));
    EXPECT_LT (std::strlen (small), sizeof (small));
    double unread = 0;
    EXPECT_FALSE (params (*instance).text_to_value (plugin, bypass, "maybe", &unread));
    EXPECT_FALSE (params (*instance).value_to_text (plugin, 9, 0.0, small, sizeof (small)));
    EXPECT_FALSE (params (*instance).get_value (plugin, 9, &unread));
}

// Stereo to stereo by default, mono to mono chosen while inactive only, as the VST3 offers both.
TEST_F (KorvanellClap, OffersStereoAndMonoPortsChosenWhileInactive)
{
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    const auto* plugin = instance->plugin();
    const auto* ports = instance->extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);
    for (auto [channels, type] : { std::pair { 2u, CLAP_PORT_STEREO }, std::pair { 1u, CLAP_PORT_MONO } })
    {
        ASSERT_TRUE (selectChannels (*instance, (int) channels));
        for (auto isInput : { true, false })
        {
            ASSERT_EQ (ports->count (plugin, isInput), 1u);
            clap_audio_port_info_t info {};
            ASSERT_TRUE (ports->get (plugin, 0, isInput, &info));
            EXPECT_EQ (info.channel_count, channels);
            EXPECT_STREQ (info.port_type, type);
            EXPECT_EQ (info.flags, CLAP_AUDIO_PORT_IS_MAIN);
        }
    }
    ASSERT_TRUE (instance->start (48000.0, 256));
    EXPECT_FALSE (selectChannels (*instance, 2));
}

// What a host sends is held to the parameters' ranges and steps, as the VST3 holds it;
// what is no value of ours (a NaN, an unknown ID, an event of another kind) changes nothing.
TEST_F (KorvanellClap, TakesTheHostsValuesWithinTheirRangesAndSteps)
{
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    ASSERT_TRUE (instance->start (48000.0, 64));
    Channels block (2, std::vector<float> (64));

    // Sent in blocks, and read before the main thread has run: what the audio thread took.
    const std::tuple<clap_id, double, double> cases[] = {
        { drive, 500.0, 100.0 },
        { drive, std::nan (""), 100.0 },
        { inputGain, -99.0, -30.0 },
        { outputGain, 4.56, 4.6 },
        { outputGain, -std::numeric_limits<double>::infinity(), 4.6 },
        { bypass, 0.7, 1.0 },
        { 9, 1.0, std::nan ("") },
    };
    for (const auto& [id, sent, expected] : cases)
    {
        SCOPED_TRACE (testing::Message() << id << " sent " << sent);
        clap_test::EventList events;
        events.addParamValue (10, id, sent);
        EXPECT_EQ (instance->process (block, 64, events), CLAP_PROCESS_CONTINUE);
        double v = 0;
        const auto known = params (*instance).get_value (instance->plugin(), id, &v);
        EXPECT_EQ (known, ! std::isnan (expected));
        if (known)
        {
            EXPECT_NEAR (v, expected, 1e-5);
        }
    }

    // A note arriving in a block is not a parameter's value.
    clap_test::EventList events;
    events.addParamValue (0, drive, 12.0);
    auto* header = reinterpret_cast<clap_event_header_t*> (const_cast<unsigned char*> (events.pushed()[0].data()));
    header->type = CLAP_EVENT_NOTE_ON;
    EXPECT_EQ (instance->process (block, 64, events), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (value (*instance, drive), 100.0);
    EXPECT_TRUE (allFinite (block));
}

TEST_F (KorvanellClap, ReportsTheProcessorsLatencyAsItActivatesAndItsTail)
{
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    const auto* latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    const auto* tail = instance->extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);

    for (auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        KorvanellAudioProcessor processor;
        test::prepare (processor, 2, rate, 512);
        ASSERT_TRUE (instance->start (rate, 512));
        EXPECT_EQ (latency->get (instance->plugin()), (uint32_t) processor.getLatencySamples()) << rate;
        EXPECT_EQ (latency->get (instance->plugin()), 5u) << rate;
        EXPECT_EQ (tail->get (instance->plugin()), (uint32_t) std::ceil (processor.getTailLengthSeconds() * rate)) << rate;
        EXPECT_GT (tail->get (instance->plugin()), 0u);
        instance->stop();
    }
    // Told once, as the first activation set it; the same latency later is no change.
    EXPECT_EQ (instance->requests.latencyChanged, 1);
    EXPECT_EQ (instance->requests.restarts, 0);
}

// The host's blocks and its automation inside them, against the processor run with the
// same settings at the same frames. The dither's noise is random in the plug-in, so
// two runs differ by it alone: at most twice its peak, after the output gain.
TEST_F (KorvanellClap, SoundsAsTheProcessorDoesWithAutomationInsideBlocks)
{
    struct Case
    {
        int channels;
        uint32_t blockSize;
        double rate, driveBefore, driveAfter, inDb, outDb;
        uint32_t changeAt;
    };
    const Case cases[] = {
        { 2, 512, 48000.0, 60.0, 20.0, 3.0, -2.0, 3000 },
        { 2, 333, 44100.0, 0.0, 100.0, -12.0, 6.0, 1001 },
        { 1, 64, 96000.0, 35.0, 80.0, 0.0, 0.0, 4095 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, blocks of " << c.blockSize);
        const auto input = noise ((size_t) c.channels, 8192, 7);

        auto instance = create();
        ASSERT_NE (instance->plugin(), nullptr);
        ASSERT_TRUE (selectChannels (*instance, c.channels));
        ASSERT_TRUE (instance->start (c.rate, c.blockSize));
        const auto out = processThrough (*instance, input, c.blockSize, { { 0, drive, c.driveBefore }, { 0, inputGain, c.inDb }, { 0, outputGain, c.outDb }, { c.changeAt, drive, c.driveAfter } });

        KorvanellAudioProcessor processor;
        test::prepare (processor, c.channels, c.rate, (int) c.blockSize);
        test::setParameter (processor, ParameterIDs::drive, (float) c.driveBefore);
        test::setParameter (processor, ParameterIDs::inputGain, (float) c.inDb);
        test::setParameter (processor, ParameterIDs::outputGain, (float) c.outDb);
        auto expected = toBuffer (input);
        juce::AudioBuffer<float> before (expected.getArrayOfWritePointers(), c.channels, 0, (int) c.changeAt);
        test::processInBlocks (processor, before, (int) c.blockSize);
        test::setParameter (processor, ParameterIDs::drive, (float) c.driveAfter);
        juce::AudioBuffer<float> after (expected.getArrayOfWritePointers(), c.channels, (int) c.changeAt, expected.getNumSamples() - (int) c.changeAt);
        test::processInBlocks (processor, after, (int) c.blockSize);

        const auto tolerance = 2.0f * ditherPeak * decibelsToGain ((float) c.outDb) * 1.0001f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_NEAR (out[(size_t) ch][(size_t) i], expected.getSample (ch, i), tolerance) << "channel " << ch << " sample " << i;
        EXPECT_EQ (value (*instance, drive), c.driveAfter);
    }
}

// The host's bypass, as the VST3 has it: the dry input delayed by the latency, bit for bit.
TEST_F (KorvanellClap, BypassIsTheDryInputDelayedByTheLatency)
{
    for (auto numChannels : { 2, 1 })
    {
        SCOPED_TRACE (testing::Message() << numChannels << " channels");
        auto instance = create();
        ASSERT_NE (instance->plugin(), nullptr);
        ASSERT_TRUE (selectChannels (*instance, numChannels));
        ASSERT_TRUE (instance->start (48000.0, 256));
        const auto latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (instance->plugin());

        // The switch's crossfade ends in the first second of silence.
        processThrough (*instance, Channels ((size_t) numChannels, std::vector<float> (48000)), 256, { { 0, drive, 100.0 }, { 0, bypass, 1.0 } });
        const auto input = noise ((size_t) numChannels, 4096, 3);
        const auto out = processThrough (*instance, input, 256);
        for (size_t ch = 0; ch < input.size(); ++ch)
            for (size_t i = 0; i < input[ch].size(); ++i)
            {
                const auto dry = i < latency ? 0.0f : input[ch][i - latency];
                ASSERT_EQ (std::memcmp (&out[ch][i], &dry, sizeof (float)), 0) << "channel " << ch << " sample " << i << ": " << out[ch][i] << " where " << dry;
            }

        // And the effect comes back when the host lets go of the bypass.
        const auto wet = processThrough (*instance, input, 256, { { 0, bypass, 0.0 } });
        EXPECT_GT (std::abs (wet[0][4000] - input[0][4000 - latency]), 1e-3f);
        EXPECT_EQ (value (*instance, bypass), 0.0);
    }
}

TEST_F (KorvanellClap, SavesTheProcessorsStateBlockAndRestoresIt)
{
    const std::pair<clap_id, double> settings[] = { { drive, 37.5 }, { inputGain, -12.3 }, { outputGain, 4.5 } };
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    flushValues (*instance, { std::begin (settings), std::end (settings) });
    bool saved = false;
    const auto state = instance->saveState (saved);
    ASSERT_TRUE (saved);

    // The very block the processor saves, and so the VST3 and the LV2: sessions move between formats.
    KorvanellAudioProcessor processor;
    test::setParameter (processor, ParameterIDs::drive, 37.5f);
    test::setParameter (processor, ParameterIDs::inputGain, -12.3f);
    test::setParameter (processor, ParameterIDs::outputGain, 4.5f);
    juce::MemoryBlock processorState;
    processor.getStateInformation (processorState);
    EXPECT_EQ (std::vector<unsigned char> (static_cast<const unsigned char*> (processorState.getData()), static_cast<const unsigned char*> (processorState.getData()) + processorState.getSize()), state);

    auto restored = create();
    ASSERT_NE (restored->plugin(), nullptr);
    ASSERT_TRUE (restored->loadState (state));
    for (const auto& [id, v] : settings)
        EXPECT_NEAR (value (*restored, id), v, 1e-4) << id;
    EXPECT_EQ (restored->requests.rescans, 1);
    EXPECT_EQ (restored->saveState (saved), state);

    // What is not a state of ours is refused, and nothing changes.
    const std::string otherPlugin = "<?xml version=\"1.0\"?><Other><PARAM id=\"drive\" value=\"90\"/></Other>";
    const std::pair<const char*, std::vector<unsigned char>> refused[] = {
        { "nothing", {} },
        { "garbage", std::vector<unsigned char> (300, 0x5a) },
        { "half a block", std::vector<unsigned char> (state.begin(), state.begin() + (long) state.size() / 2) },
        { "another plug-in's", std::vector<unsigned char> (otherPlugin.begin(), otherPlugin.end()) },
    };
    for (const auto& [what, bytes] : refused)
    {
        EXPECT_FALSE (instance->loadState (bytes)) << what;
        EXPECT_NEAR (value (*instance, drive), 37.5, 1e-4) << what;
    }
    auto fresh = create();
    ASSERT_NE (fresh->plugin(), nullptr);
    EXPECT_FALSE (fresh->loadState (state, 100)) << "a stream that fails part way";
    EXPECT_EQ (value (*fresh, drive), 0.0);
}

// Automation the audio thread took reaches the parameters, and so the saved state, on
// the main thread: a host may save before it has run the callback it was asked for.
TEST_F (KorvanellClap, AutomationWhileProcessingIsInTheSavedState)
{
    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    ASSERT_TRUE (instance->start (48000.0, 256));
    processThrough (*instance, noise (2, 1024, 5), 256, { { 700, drive, 55.5 }, { 900, outputGain, -3.0 } });
    EXPECT_GE (instance->requests.callbacks, 1);

    KorvanellAudioProcessor processor;
    test::setParameter (processor, ParameterIDs::drive, 55.5f);
    test::setParameter (processor, ParameterIDs::outputGain, -3.0f);
    juce::MemoryBlock expected;
    processor.getStateInformation (expected);
    bool saved = false;
    const auto state = instance->saveState (saved);
    ASSERT_TRUE (saved);
    EXPECT_EQ (std::string (state.begin(), state.end()), std::string (static_cast<const char*> (expected.getData()), expected.getSize()));
}

/** An audio thread that processes blocks with automation through an instance for as long as it lives. */
class BackgroundProcessing
{
public:
    explicit BackgroundProcessing (clap_test::Instance& instance)
        : thread ([this, &instance]
                  {
                      run (instance);
                  })
    {
    }

    ~BackgroundProcessing()
    {
        running = false;
        thread.join();
    }

    /** How many blocks it processed so far. */
    int blocks() const { return processed; }

private:
    void run (clap_test::Instance& instance)
    {
        juce::Random random (9);
        while (running)
        {
            Channels block (2, std::vector<float> (256, 0.1f));
            clap_test::EventList events;
            events.addParamValue ((uint32_t) random.nextInt (256), (clap_id) random.nextInt (3), random.nextDouble() * 20.0);
            instance.process (block, 256, events);
            ++processed;
            std::this_thread::sleep_for (1ms);
        }
    }

    std::atomic<bool> running { true };
    std::atomic<int> processed { 0 };
    std::thread thread; // last, so that it starts once the rest exists
};

/** A host's window on the tests' X server, for an editor to be embedded in. */
struct X11Parent
{
    Display* display = XOpenDisplay (nullptr);
    Window window = 0;

    /** A mapped window of this size, where there is a display. */
    explicit X11Parent (unsigned int size)
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, size, size, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~X11Parent()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    /** The window as a CLAP host hands it over. */
    clap_window_t clapWindow() const
    {
        clap_window_t clap { CLAP_WINDOW_API_X11, {} };
        clap.x11 = window;
        return clap;
    }

    /** The windows embedded in it, as the X server has them now. */
    std::vector<Window> children() const
    {
        Window root = 0, up = 0, *list = nullptr;
        unsigned int count = 0;
        XSync (display, False);
        XQueryTree (display, window, &root, &up, &list, &count);
        std::vector<Window> found (list, list + count);
        if (list != nullptr)
            XFree (list);
        return found;
    }

    /** A window's width and height on the X server. */
    std::pair<int, int> sizeOf (Window child) const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, child, &attributes);
        return { attributes.width, attributes.height };
    }

    /** Sends a button of the first mouse button or a move with it held to a window, as the X server would. */
    void sendMouse (Window to, int type, int x, int y) const
    {
        XEvent event {};
        if (type == MotionNotify)
            event.xmotion = { MotionNotify, 0, True, display, to, DefaultRootWindow (display), None, CurrentTime, x, y, x, y, Button1Mask, NotifyNormal, True };
        else
            event.xbutton = { type, 0, True, display, to, DefaultRootWindow (display), None, CurrentTime, x, y, x, y, type == ButtonRelease ? (unsigned) Button1Mask : 0u, Button1, True };
        XSendEvent (display, to, True, type == MotionNotify ? PointerMotionMask : (type == ButtonPress ? ButtonPressMask : ButtonReleaseMask), &event);
        XFlush (display);
    }
};

// One event loop serves every instance: the first instance's host runs it, and when that
// instance goes, the next one's host takes it over, so its editor still has a loop.
TEST_F (KorvanellClap, TheEventLoopMovesToTheNextInstanceWhenTheFirstGoes)
{
    auto first = create();
    auto second = create();
    ASSERT_NE (first->plugin(), nullptr);
    ASSERT_NE (second->plugin(), nullptr);
    EXPECT_EQ (first->registeredTimers(), 1u);
    EXPECT_GE (first->registeredFds(), 1u) << "JUCE's message queue";
    EXPECT_EQ (second->registeredTimers(), 0u);
    EXPECT_EQ (second->registeredFds(), 0u);

    first.reset();
    EXPECT_EQ (second->registeredTimers(), 1u);
    EXPECT_GE (second->registeredFds(), 1u);
    second.reset();
}

// A knob turned in the editor reaches the host as a gesture and the new value, and the
// host is asked to flush for them.
TEST_F (KorvanellClap, TheEditorsChangesReachTheHost)
{
    X11Parent parent (500);
    if (parent.display == nullptr)
        GTEST_SKIP() << "needs a display; ctest starts Xvfb for it";

    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    const auto* plugin = instance->plugin();
    const auto window = parent.clapWindow();
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));
    instance->pump (100ms);
    const auto children = parent.children();
    ASSERT_EQ (children.size(), 1u);

    // The drive knob, dragged upwards.
    parent.sendMouse (children[0], ButtonPress, 250, 250);
    instance->pump (30ms);
    for (int y = 245; y >= 150; y -= 5)
    {
        parent.sendMouse (children[0], MotionNotify, 250, y);
        instance->pump (5ms);
    }
    parent.sendMouse (children[0], ButtonRelease, 250, 150);
    instance->pump (50ms);
    EXPECT_GE (instance->requests.flushes, 1);

    clap_test::EventList none, pushed;
    params (*instance).flush (plugin, none.input(), pushed.output());
    std::vector<uint16_t> types;
    double last = 0;
    for (const auto& bytes : pushed.pushed())
    {
        const auto* header = reinterpret_cast<const clap_event_header_t*> (bytes.data());
        types.push_back (header->type);
        if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* change = reinterpret_cast<const clap_event_param_value_t*> (bytes.data());
            EXPECT_EQ (change->param_id, drive);
            last = change->value;
        }
    }
    ASSERT_GE (types.size(), 3u);
    EXPECT_EQ (types.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (types.back(), CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_GT (last, 0.0);
    EXPECT_EQ (value (*instance, drive), last);
    gui->destroy (plugin);
}

// The editor in a window of the host's, opened and closed again and again while the
// audio thread processes with automation, as a user would do in a DAW.
TEST_F (KorvanellClap, OpensAndClosesItsEditorInAnX11ParentWhileProcessing)
{
    X11Parent parent (1100);
    if (parent.display == nullptr)
        GTEST_SKIP() << "needs a display; ctest starts Xvfb for it";

    // A host that runs no event loop for it (a scanner's) sees the API, but gets no window.
    {
        clap_test::Instance scanner (library, korvanellId, false);
        ASSERT_NE (scanner.plugin(), nullptr);
        const auto* gui = scanner.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        EXPECT_TRUE (gui->is_api_supported (scanner.plugin(), CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->create (scanner.plugin(), CLAP_WINDOW_API_X11, false));
    }

    auto instance = create();
    ASSERT_NE (instance->plugin(), nullptr);
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    const auto* plugin = instance->plugin();
    EXPECT_GE (instance->registeredTimers(), 1u);
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (plugin, "cocoa", false));
    ASSERT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));

    ASSERT_TRUE (instance->start (48000.0, 256));
    const BackgroundProcessing audio (*instance);

    // At the host's scale of 1 and of 2 (a screen at 200 %), the window stays 500 x 500
    // of the editor's own pixels, shown that much larger in the host's window.
    const auto window = parent.clapWindow();
    for (int round = 0; round < 12; ++round)
    {
        const auto scale = round % 2 == 0 ? 1.0 : 2.0;
        const auto size = (uint32_t) (500 * scale);
        SCOPED_TRACE (testing::Message() << "round " << round << " at scale " << scale);
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE (gui->set_scale (plugin, scale));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_EQ (std::pair (width, height), std::pair (size, size));
        EXPECT_FALSE (gui->can_resize (plugin));
        EXPECT_FALSE (gui->set_size (plugin, 700, 700));
        EXPECT_TRUE (gui->set_size (plugin, size, size));
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        instance->pump (60ms);
        const auto children = parent.children();
        ASSERT_EQ (children.size(), 1u);
        EXPECT_EQ (parent.sizeOf (children[0]), std::pair ((int) size, (int) size));
        EXPECT_GE (instance->registeredFds(), 2u) << "JUCE's message queue and its X11 connection";
        EXPECT_TRUE (gui->hide (plugin));
        instance->pump (20ms);
        gui->destroy (plugin);
        instance->pump (20ms);
        EXPECT_EQ (parent.children().size(), 0u);
    }
    EXPECT_GT (audio.blocks(), 0);
}
