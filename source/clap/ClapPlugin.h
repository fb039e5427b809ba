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
    /** Deletes the editor and the processor, and leaves the event loop. */
    ~ClapPlugin() override;

    /** The instance as the host holds it. */
    const clap_plugin* clapPlugin() const noexcept { return &plugin; }

    /** The instance behind what the host holds. */
    static ClapPlugin& from (const clap_plugin* p) noexcept { return *static_cast<ClapPlugin*> (p->plugin_data); }

    /** Creates the processor and joins the event loop, on the host's main thread; false if the processor is not the one expected. */
    bool init();
    /** Prepares the processor for a rate and a largest block, and tells the host the latency if it changed. */
    bool activate (double sampleRate, uint32_t maxFrames);
    /** Releases what the processor prepared. */
    void deactivate();
    /** Forgets the audio that played before, on the audio thread. */
    void reset() noexcept;
    /** Processes one block in place on the output, cut at the host's parameter events. */
    clap_process_status process (const clap_process_t& process) noexcept;
    /** The table of functions for one of the extensions the plug-in offers, or null. */
    const void* getExtension (const char* id) const;
    /** The host's answer to request_callback: the parameter objects take the host's changes. */
    void onMainThread();

    /** One main input and one main output. */
    uint32_t audioPortCount() const noexcept { return 1; }
    /** A port, of the selected configuration's width. */
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;

    /** Two configurations: stereo to stereo (the default) and mono to mono. */
    uint32_t audioPortsConfigCount() const noexcept;
    /** One configuration, by its index, which is also its ID. */
    bool audioPortsConfig (uint32_t index, clap_audio_ports_config_t& config) const;
    /** Chooses a configuration while inactive, as the processor's bus layout. */
    bool selectAudioPortsConfig (clap_id id);

    /** The processor's parameters in its order, then the host's bypass. */
    uint32_t paramCount() const noexcept { return static_cast<uint32_t> (slots.size()) + 1; }
    /** A parameter's name, range, default and flags; its ID is its index. */
    bool paramInfo (uint32_t index, clap_param_info_t& info) const;
    /** A parameter's plain value as the host last set it or was told it. */
    bool paramValue (clap_id id, double& value) const;
    /** A value as the processor's parameter shows it. */
    bool valueToText (clap_id id, double value, char* text, uint32_t capacity) const;
    /** A typed text as the processor's parameter reads it. */
    bool textToValue (clap_id id, const char* text, double& value) const;
    /** Takes the host's changes and sends the editor's while no block is processed. */
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    /** Writes the processor's own state block, the same as the VST3 and the LV2 save. */
    bool saveState (const clap_ostream_t& stream);
    /** Reads a state block; one that is damaged, another plug-in's or cut short is refused and changes nothing. */
    bool loadState (const clap_istream_t& stream);

    /** The processor's latency in samples. */
    uint32_t latency() const noexcept;
    /** The processor's tail in samples, once active. */
    uint32_t tail() const noexcept;

    /** X11, embedded in a host's window: the only API. */
    bool guiApiSupported (const char* api, bool floating) const;
    /** Creates the editor, only while a host drives the event loop. */
    bool guiCreate (const char* api, bool floating);
    /** Deletes the editor, as JUCE's wrappers do. */
    void guiDestroy();
    /** Shows the editor at the host's scale. */
    bool guiSetScale (double scale);
    /** The editor's size in the host's pixels. */
    bool guiSize (uint32_t& width, uint32_t& height) const;
    /** Accepts the editor's own size only: it is not resizable. */
    bool guiSetSize (uint32_t width, uint32_t height) const;
    /** Embeds the editor in the host's X11 window. */
    bool guiSetParent (const clap_window_t& window);
    /** Shows or hides the embedded editor. */
    bool guiShow (bool visible);

    /** A timer of the host's fired for this instance. */
    void onTimer (clap_id id) { eventLoop->timerFired (host, id); }
    /** A file descriptor the host watches for this instance is ready. */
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

    /** Queues an editor's change or gesture for the host, and asks the host for a flush. */
    void queueOutgoing (uint16_t type, clap_id id, double value);

    /** The editor's changes and gestures (or a loaded state's, which the host rescans), on the main thread. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    /** A latency that changes while active asks the host for a restart. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    /** The editor's gestures, sent on to the host. */
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    /** The end of an editor's gesture, sent on to the host. */
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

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
