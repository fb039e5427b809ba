#pragma once

#include "ClapAbi.h"
#include "ClapEventLoop.h"
#include "PluginProcessor.h"

#include <array>
#include <atomic>

/**
    One CLAP instance of the processor, as JUCE's wrappers make a VST3 or an LV2 of it:
    its ports, parameters, state, latency, tail, bypass and editor, spoken through the
    declarations in ClapAbi.h. The C functions the host calls are in ClapEntry.cpp; each
    lands on the member of the same name here.

    Threads: the host's main thread is JUCE's message thread. The audio thread takes no
    lock and allocates nothing: a host's parameter change reaches the processor's value
    through an atomic at once, and the parameter objects (their listeners, the editor, the
    saved state) on the main thread later, through request_callback; the editor's changes
    reach the host through a fifo read on the audio thread.
*/
class ClapPlugin final : private juce::AudioProcessorListener
{
public:
    /** What the plug-in is: its ID, name, vendor and features. */
    static const clap_plugin_descriptor_t descriptor;

    /** An instance for this host, answering through the given functions. */
    ClapPlugin (const clap_host* host, const clap_plugin& functions);
    ~ClapPlugin() override;

    /** The instance as the host holds it. */
    const clap_plugin* clapPlugin() const noexcept { return &plugin; }

    /** The instance behind what the host holds. */
    static ClapPlugin& from (const clap_plugin* p) noexcept { return *static_cast<ClapPlugin*> (p->plugin_data); }

    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    void reset() noexcept;
    clap_process_status process (const clap_process_t& process) noexcept;
    const void* getExtension (const char* id) const;
    void onMainThread();

    /** Audio ports: one main input and one main output, of the selected configuration's width. */
    uint32_t audioPortCount() const noexcept { return 1; }
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;

    /** The port configurations: stereo to stereo (the default) and mono to mono. */
    uint32_t audioPortsConfigCount() const noexcept;
    bool audioPortsConfig (uint32_t index, clap_audio_ports_config_t& config) const;
    bool selectAudioPortsConfig (clap_id id);

    /** The processor's parameters in its order, then the host's bypass. */
    uint32_t paramCount() const noexcept { return static_cast<uint32_t> (slots.size()) + 1; }
    bool paramInfo (uint32_t index, clap_param_info_t& info) const;
    bool paramValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* text, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& value) const;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    /** The processor's own state block, the same as the VST3 and the LV2 save. */
    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);

    uint32_t latency() const noexcept;
    uint32_t tail() const noexcept;

    /** The editor, embedded in the host's X11 window; created only while a host drives the event loop. */
    bool guiApiSupported (const char* api, bool floating) const;
    bool guiCreate (const char* api, bool floating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiSize (uint32_t& width, uint32_t& height) const;
    bool guiSetSize (uint32_t width, uint32_t height) const;
    bool guiSetParent (const clap_window_t& window);
    bool guiShow (bool visible);

    void onTimer (clap_id id) { eventLoop->timerFired (host, id); }
    void onFd (int fd) { eventLoop->fdReady (host, fd); }

private:
    /** One of the processor's parameters, and its value as the host last set or was told it. */
    struct Slot
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* processorValue = nullptr; // what the processor reads
        std::atomic<float> plain { 0.0f };
        std::atomic<bool> changedByHost { false };
    };

    /** An editor's change on its way to the host. */
    struct Outgoing
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    static constexpr int numParameters = 3;
    static constexpr clap_id bypassId = numParameters;
    static constexpr int outgoingCapacity = 512;

    /** Takes a host's event for a parameter or the bypass, on whichever thread it came. */
    void handleEvent (const clap_event_header_t& event) noexcept;

    /** Runs one stretch of a block between events through the processor. */
    void processStretch (float* const* channels, int numChannels, int start, int length) noexcept;

    /** Gives the host's changes to the parameter objects, on the main thread. */
    void applyHostChanges();

    /** Sends the editor's changes queued for the host. */
    void sendOutgoing (const clap_output_events_t* out) noexcept;

    void queueOutgoing (uint16_t type, clap_id id, double value);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id)) : nullptr;
    }

    const clap_host* host;
    clap_plugin plugin;
    juce::ScopedJuceInitialiser_GUI juceLibrary;
    juce::SharedResourcePointer<ClapEventLoop> eventLoop;
    std::unique_ptr<KorvanellAudioProcessor> processor;
    std::array<Slot, numParameters> slots;
    bool joinedEventLoop = false;
    std::atomic<bool> bypassed { false };

    int numChannels = 2;
    bool active = false, activating = false, applyingHostChange = false;
    uint32_t reportedLatency = 0;
    juce::MidiBuffer midi;

    juce::AbstractFifo outgoingFifo { outgoingCapacity };
    std::array<Outgoing, outgoingCapacity> outgoing {};

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double guiScale = 1.0;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};
