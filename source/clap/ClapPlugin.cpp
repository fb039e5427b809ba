#include "ClapPlugin.h"

#include "StateReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// A state block is a few hundred bytes; a stream that goes on past this is not one.
constexpr size_t largestState = 1 << 24;

const char* const features[] = { "audio-effect", "distortion", "mastering", "stereo", "mono", nullptr };

/** The port configurations, by their IDs: the width of the one input and the one output. */
constexpr uint32_t configWidths[] = { 2, 1 };
} // namespace

const clap_plugin_descriptor_t ClapPlugin::descriptor {
    CLAP_VERSION,
    "korvanell.korvanell",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    "",
    "",
    "",
    JucePlugin_VersionString,
    "Mastering tube preamp: input gain, drive and output gain",
    features,
};

ClapPlugin::ClapPlugin (const clap_host* h, const clap_plugin& functions)
    : host (h), plugin (functions)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
}

ClapPlugin::~ClapPlugin()
{
    if (processor != nullptr)
    {
        guiDestroy();
        processor->removeListener (this);
        deactivate();
        processor.reset();
    }
    if (joinedEventLoop)
        eventLoop->removeHost (host);
}

bool ClapPlugin::init()
{
    // The host calls this on its main thread, which runs JUCE's messages from now on.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    if (dynamic_cast<KorvanellAudioProcessor*> (created.get()) != nullptr)
        processor.reset (static_cast<KorvanellAudioProcessor*> (created.release()));
    if (processor == nullptr)
        return false;

    const auto& parameters = processor->getParameters();
    if (parameters.size() != numParameters)
        return false;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        if (parameter == nullptr)
            return false;
        slots[i].parameter = parameter;
        slots[i].processorValue = processor->apvts.getRawParameterValue (parameter->getParameterID());
        slots[i].plain = slots[i].processorValue->load();
    }

    if (! selectAudioPortsConfig (0))
        return false;
    processor->addListener (this);
    eventLoop->addHost (host);
    joinedEventLoop = true;
    return true;
}

//==============================================================================
bool ClapPlugin::activate (double sampleRate, uint32_t maxFrames)
{
    if (active || ! (sampleRate > 0.0) || maxFrames == 0 || maxFrames > INT_MAX)
        return false;

    {
        const juce::ScopedValueSetter<bool> inActivate (activating, true);
        processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
        processor->prepareToPlay (sampleRate, (int) maxFrames);
        active = true;
    }

    // Hosts read the latency while the plug-in activates, before the first block, and
    // may be told here, and only here, that it changed.
    if (latency() != reportedLatency)
    {
        reportedLatency = latency();
        if (auto* latencyExtension = hostExtension<clap_host_latency_t> (host, CLAP_EXT_LATENCY))
            latencyExtension->changed (host);
    }
    return true;
}

void ClapPlugin::deactivate()
{
    if (! active)
        return;
    processor->releaseResources();
    active = false;
}

void ClapPlugin::reset() noexcept
{
    processor->reset();
}

clap_process_status ClapPlugin::process (const clap_process_t& block) noexcept
{
    if (! active || block.frames_count > INT_MAX || block.audio_outputs_count == 0 || block.audio_outputs[0].data32 == nullptr)
        return CLAP_PROCESS_ERROR;

    auto& out = block.audio_outputs[0];
    const auto frames = (int) block.frames_count;
    const auto channels = (int) std::min (out.channel_count, (uint32_t) numChannels);
    const auto* in = block.audio_inputs_count > 0 ? &block.audio_inputs[0] : nullptr;
    for (uint32_t ch = 0; ch < out.channel_count; ++ch)
    {
        auto* dest = out.data32[ch];
        const float* source = in != nullptr && in->data32 != nullptr && ch < in->channel_count && (int) ch < channels ? in->data32[ch] : nullptr;
        if (source == nullptr)
            std::fill_n (dest, frames, 0.0f);
        else if (source != dest)
            std::copy_n (source, frames, dest);
    }
    out.constant_mask = 0;

    // A main-thread write of an older value since the last block is undone here.
    for (auto& slot : slots)
        slot.processorValue->store (slot.plain.load());

    // Each stretch between two events runs with the values in force there: the
    // processor's output does not depend on where blocks end, so this is the output the
    // host would get with blocks split at its events.
    const auto* events = block.in_events;
    const auto numEvents = events != nullptr ? events->size (events) : 0;
    uint32_t next = 0;
    for (int start = 0; start < frames;)
    {
        for (; next < numEvents; ++next)
        {
            const auto* event = events->get (events, next);
            if (event != nullptr && (int) std::min (event->time, (uint32_t) INT_MAX) > start)
                break;
            if (event != nullptr)
                handleEvent (*event);
        }
        auto end = frames;
        if (const auto* event = next < numEvents ? events->get (events, next) : nullptr)
            end = (int) std::min ((uint32_t) frames, event->time);
        processStretch (out.data32, channels, start, end - start);
        start = end;
    }
    for (; next < numEvents; ++next)
        if (const auto* event = events->get (events, next))
            handleEvent (*event);

    sendOutgoing (block.out_events);
    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::processStretch (float* const* channels, int count, int start, int length) noexcept
{
    if (count == 0 || length == 0)
        return;

    juce::AudioBuffer<float> buffer (channels, count, start, length);
    if (bypassed.load())
        processor->processBlockBypassed (buffer, midi);
    else
        processor->processBlock (buffer, midi);
}

void ClapPlugin::handleEvent (const clap_event_header_t& event) noexcept
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE || event.size < sizeof (clap_event_param_value_t))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    if (! std::isfinite (change.value))
        return;
    if (change.param_id == bypassId)
    {
        bypassed = change.value >= 0.5;
        return;
    }
    if (change.param_id >= slots.size())
        return;

    auto& slot = slots[change.param_id];
    const auto plain = slot.parameter->convertFrom0to1 (slot.parameter->convertTo0to1 ((float) change.value));
    slot.plain = plain;
    slot.processorValue->store (plain);
    slot.changedByHost = true;
    host->request_callback (host);
}

void ClapPlugin::onMainThread()
{
    applyHostChanges();
}

void ClapPlugin::applyHostChanges()
{
    const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
    for (auto& slot : slots)
    {
        if (! slot.changedByHost.exchange (false))
            continue;
        const auto normalised = slot.parameter->convertTo0to1 (slot.plain.load());
        slot.parameter->setValue (normalised);
        slot.parameter->sendValueChangedMessageToListeners (normalised);
    }
}

void ClapPlugin::flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    if (in != nullptr)
        for (uint32_t i = 0, n = in->size (in); i < n; ++i)
            if (const auto* event = in->get (in, i))
                handleEvent (*event);

    // On the main thread (the plug-in is inactive) the parameters take the changes at once.
    if (juce::MessageManager::existsAndIsCurrentThread())
        applyHostChanges();
    sendOutgoing (out);
}

//==============================================================================
void ClapPlugin::queueOutgoing (uint16_t type, clap_id id, double value)
{
    outgoingFifo.write (1).forEach ([&] (int index)
                                    {
                                        outgoing[(size_t) index] = { type, id, value };
                                    });
    if (auto* params = hostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS))
        params->request_flush (host);
}

void ClapPlugin::sendOutgoing (const clap_output_events_t* out) noexcept
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    outgoingFifo.read (outgoingFifo.getNumReady()).forEach ([&] (int index)
                                                            {
                                                                const auto& change = outgoing[(size_t) index];
                                                                if (change.type == CLAP_EVENT_PARAM_VALUE)
                                                                {
                                                                    clap_event_param_value_t event {};
                                                                    event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
                                                                    event.param_id = change.id;
                                                                    event.note_id = -1;
                                                                    event.port_index = event.channel = event.key = -1;
                                                                    event.value = change.value;
                                                                    out->try_push (out, &event.header);
                                                                }
                                                                else
                                                                {
                                                                    clap_event_param_gesture_t event {};
                                                                    event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
                                                                    event.param_id = change.id;
                                                                    out->try_push (out, &event.header);
                                                                }
                                                            });
}

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (index < 0 || index >= numParameters)
        return;

    auto& slot = slots[(size_t) index];
    const auto plain = slot.parameter->convertFrom0to1 (newValue);
    slot.plain = plain;
    if (! applyingHostChange)
        queueOutgoing (CLAP_EVENT_PARAM_VALUE, (clap_id) index, plain);
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (index >= 0 && index < numParameters)
        queueOutgoing (CLAP_EVENT_PARAM_GESTURE_BEGIN, (clap_id) index, 0.0);
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (index >= 0 && index < numParameters)
        queueOutgoing (CLAP_EVENT_PARAM_GESTURE_END, (clap_id) index, 0.0);
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // A latency that changes while active takes a restart: the host deactivates and activates again.
    if (details.latencyChanged && active && ! activating)
        host->request_restart (host);
}

//==============================================================================
bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index != 0)
        return false;

    info = {};
    info.id = 0;
    juce::String (isInput ? "Input" : "Output").copyToUTF8 (info.name, sizeof (info.name));
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = (uint32_t) numChannels;
    info.port_type = numChannels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info.in_place_pair = 0;
    return true;
}

uint32_t ClapPlugin::audioPortsConfigCount() const noexcept
{
    return (uint32_t) std::size (configWidths);
}

bool ClapPlugin::audioPortsConfig (uint32_t index, clap_audio_ports_config_t& config) const
{
    if (index >= audioPortsConfigCount())
        return false;

    const auto width = configWidths[index];
    const auto* type = width == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    config = {};
    config.id = index;
    juce::String (width == 1 ? "Mono" : "Stereo").copyToUTF8 (config.name, sizeof (config.name));
    config.input_port_count = config.output_port_count = 1;
    config.has_main_input = config.has_main_output = true;
    config.main_input_channel_count = config.main_output_channel_count = width;
    config.main_input_port_type = config.main_output_port_type = type;
    return true;
}

bool ClapPlugin::selectAudioPortsConfig (clap_id id)
{
    if (active || id >= audioPortsConfigCount())
        return false;

    const auto set = configWidths[id] == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor->setBusesLayout (layout))
        return false;
    numChannels = (int) configWidths[id];
    return true;
}

//==============================================================================
bool ClapPlugin::paramInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= paramCount())
        return false;

    info = {};
    info.id = index;
    if (index == bypassId)
    {
        info.flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS;
        juce::String ("Bypass").copyToUTF8 (info.name, sizeof (info.name));
        info.max_value = 1.0;
        return true;
    }

    const auto& parameter = *slots[index].parameter;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    parameter.getName (CLAP_NAME_SIZE - 1).copyToUTF8 (info.name, sizeof (info.name));
    info.min_value = parameter.getNormalisableRange().start;
    info.max_value = parameter.getNormalisableRange().end;
    info.default_value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    return true;
}

bool ClapPlugin::paramValue (clap_id id, double& value) const
{
    if (id == bypassId)
        value = bypassed.load() ? 1.0 : 0.0;
    else if (id < slots.size())
        value = slots[id].plain.load();
    else
        return false;
    return true;
}

bool ClapPlugin::valueToText (clap_id id, double value, char* text, uint32_t capacity) const
{
    if (text == nullptr || capacity == 0 || ! std::isfinite (value) || id >= paramCount())
        return false;

    juce::String shown;
    if (id == bypassId)
    {
        shown = value >= 0.5 ? "On" : "Off";
    }
    else
    {
        const auto& parameter = *slots[id].parameter;
        shown = parameter.getText (parameter.convertTo0to1 ((float) value), (int) std::min (capacity - 1, (uint32_t) INT_MAX));
    }
    shown.copyToUTF8 (text, capacity);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* text, double& value) const
{
    if (text == nullptr || id >= paramCount())
        return false;

    const auto typed = juce::String::fromUTF8 (text).trim();
    if (id == bypassId)
    {
        if (typed.equalsIgnoreCase ("on") || typed == "1")
            value = 1.0;
        else if (typed.equalsIgnoreCase ("off") || typed == "0")
            value = 0.0;
        else
            return false;
        return true;
    }

    const auto& parameter = *slots[id].parameter;
    value = parameter.convertFrom0to1 (parameter.getValueForText (typed));
    return true;
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    applyHostChanges();
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    const auto* bytes = static_cast<const char*> (state.getData());
    for (size_t written = 0; written < state.getSize();)
    {
        const auto left = state.getSize() - written;
        const auto count = stream.write (&stream, bytes + written, left);
        if (count <= 0 || (uint64_t) count > left)
            return false;
        written += (size_t) count;
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    juce::MemoryOutputStream bytes;
    char chunk[4096];
    for (;;)
    {
        const auto count = stream.read (&stream, chunk, sizeof (chunk));
        if (count == 0)
            break;
        if (count < 0 || (uint64_t) count > sizeof (chunk) || bytes.getDataSize() + (size_t) count > largestState)
            return false;
        bytes.write (chunk, (size_t) count);
    }

    // The processor ignores a block that is damaged or another plug-in's; the host hears of it.
    if (! StateReader::read (bytes.getData(), (int) bytes.getDataSize(), processor->apvts.state.getType()).isValid())
        return false;

    // Changes the host made before are older than the state, which replaces them.
    applyHostChanges();
    {
        const juce::ScopedValueSetter<bool> notFromTheEditor (applyingHostChange, true);
        processor->setStateInformation (bytes.getData(), (int) bytes.getDataSize());
    }
    if (auto* params = hostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS))
        params->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

uint32_t ClapPlugin::latency() const noexcept
{
    return (uint32_t) std::max (0, processor->getLatencySamples());
}

uint32_t ClapPlugin::tail() const noexcept
{
    if (! active)
        return 0;
    return (uint32_t) std::ceil (processor->getTailLengthSeconds() * processor->getSampleRate());
}

//==============================================================================
bool ClapPlugin::guiApiSupported (const char* api, bool floating) const
{
    return api != nullptr && ! floating && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
}

bool ClapPlugin::guiCreate (const char* api, bool floating)
{
    // A window whose events no host loop runs would never draw or answer.
    if (editor != nullptr || ! guiApiSupported (api, floating) || ! eventLoop->isDriven())
        return false;

    editor.reset (processor->createEditorIfNeeded());
    if (editor != nullptr)
        editor->setScaleFactor ((float) guiScale);
    return editor != nullptr;
}

void ClapPlugin::guiDestroy()
{
    // As JUCE's wrappers do: the processor forgets its editor before the editor goes.
    if (editor != nullptr)
        processor->editorBeingDeleted (editor.get());
    editor.reset();
}

bool ClapPlugin::guiSetScale (double scale)
{
    if (! std::isfinite (scale) || scale <= 0.0)
        return false;

    guiScale = scale;
    if (editor != nullptr)
        editor->setScaleFactor ((float) scale);
    return true;
}

bool ClapPlugin::guiSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = (uint32_t) juce::roundToInt (editor->getWidth() * guiScale);
    height = (uint32_t) juce::roundToInt (editor->getHeight() * guiScale);
    return true;
}

bool ClapPlugin::guiSetSize (uint32_t width, uint32_t height) const
{
    // The window's size is fixed: only its own size is accepted.
    uint32_t ownWidth = 0, ownHeight = 0;
    return guiSize (ownWidth, ownHeight) && width == ownWidth && height == ownHeight;
}

bool ClapPlugin::guiSetParent (const clap_window_t& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0)
        return false;

    editor->setOpaque (true);
    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    return editor->isOnDesktop();
}

bool ClapPlugin::guiShow (bool visible)
{
    if (editor == nullptr)
        return false;
    editor->setVisible (visible);
    return true;
}
