#pragma once

// A small CLAP host of our own, for the tests: it loads a .clap as hosts do (dlopen,
// clap_entry, the plug-in factory), creates instances with a host that offers the
// extensions a Linux plug-in uses (parameters, latency, state, timers, file
// descriptors, GUI), runs that host's main-thread loop, and processes blocks.

#include "clap/ClapAbi.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace clap_test
{
/** A .clap, loaded and its entry initialised; unloaded when this goes. */
class Library
{
public:
    explicit Library (const std::string& path);
    ~Library();

    /** Empty when the library, its entry and its factory were all found; else what went wrong. */
    const std::string& error() const noexcept { return problem; }

    const clap_plugin_factory_t* factory() const noexcept { return pluginFactory; }

    /** The IDs of the plug-ins the factory lists. */
    std::vector<std::string> pluginIds() const;

private:
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* pluginFactory = nullptr;
    std::string problem;
};

/** An event list a block or a flush brings to the plug-in, or takes from it. */
class EventList
{
public:
    /** A parameter's new value at a frame of the block. */
    void addParamValue (uint32_t time, clap_id id, double value);

    /** A copy of every event the plug-in pushed. */
    const std::vector<std::vector<unsigned char>>& pushed() const noexcept { return events; }

    void clear() { events.clear(); }

    const clap_input_events_t* input() const noexcept { return &in; }
    const clap_output_events_t* output() const noexcept { return &out; }

private:
    std::vector<std::vector<unsigned char>> events;
    clap_input_events_t in;
    clap_output_events_t out;

public:
    EventList();
    EventList (const EventList&) = delete;
    EventList& operator= (const EventList&) = delete;
};

/**
    One instance, with a host of its own: what the plug-in asked of its host is kept for
    the tests to read, and pump() runs the host's main-thread loop (timers, file
    descriptors, callbacks) as a DAW's event loop would.
*/
class Instance
{
public:
    /**
        Creates and initialises the plug-in; plugin() is null, and error() says why, when
        that fails. Without an event loop, the host offers no timers and no file
        descriptors, as a plug-in scanner's host may not.
    */
    Instance (const Library& library, const std::string& pluginId, bool offerEventLoop = true);
    ~Instance();

    const clap_plugin_t* plugin() const noexcept { return instance; }
    const std::string& error() const noexcept { return problem; }

    /** One of the plug-in's extensions, or null. */
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return instance != nullptr ? static_cast<const Extension*> (instance->get_extension (instance, id)) : nullptr;
    }

    /** Runs the host's main-thread loop for this long: ready file descriptors, due timers, requested callbacks. */
    void pump (std::chrono::milliseconds duration);

    /** Activates and starts processing. */
    bool start (double sampleRate, uint32_t maxFrames);

    /** Stops processing and deactivates. */
    void stop();

    /**
        Processes one block in place (channels[c] holds frames samples), with the given
        events; returns the plug-in's status.
    */
    clap_process_status process (std::vector<std::vector<float>>& channels, uint32_t frames, const EventList& events, EventList* pushed = nullptr);

    /** A block's buffers for every port the plug-in lists, and the call that processes them. */
    struct Block
    {
        std::vector<std::vector<float>> storage;
        std::vector<std::vector<float*>> pointers;
        std::vector<clap_audio_buffer_t> buffers[2];
        EventList ignored;
        clap_process_t process {};
    };

    /** What process() hands the plug-in, for a test that makes the call itself. */
    std::unique_ptr<Block> makeBlock (std::vector<std::vector<float>>& channels, uint32_t frames, const EventList& events, EventList* pushed = nullptr);

    /** The plug-in's saved state, or nothing with ok false. */
    std::vector<unsigned char> saveState (bool& ok) const;

    /** Loads a state; failAfter makes the stream fail (-1) once that many bytes were read. */
    bool loadState (const std::vector<unsigned char>& state, int64_t failAfter = -1) const;

    /** What the plug-in asked of its host so far. */
    struct Requests
    {
        int latencyChanged = 0, restarts = 0, flushes = 0, rescans = 0;
        std::atomic<int> callbacks { 0 }; // asked for from the audio thread too
    } requests;

    /** The file descriptors and timers the plug-in has registered now. */
    size_t registeredFds() const noexcept { return fds.size(); }
    size_t registeredTimers() const noexcept { return timers.size(); }

private:
    struct Timer
    {
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };

    static const void* hostExtension (const clap_host* host, const char* id);
    static Instance& of (const clap_host* host) { return *static_cast<Instance*> (host->host_data); }

    /** Fires the timers that are due. */
    void fireTimers();

    clap_host_t host;
    const clap_plugin_t* instance = nullptr;
    std::string problem;
    bool active = false, eventLoop = true;
    std::atomic<bool> callbackPending { false };
    std::map<int, clap_posix_fd_flags_t> fds;
    std::map<clap_id, Timer> timers;
    clap_id nextTimer = 1;
    int64_t steadyTime = 0;

public:
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;
};
} // namespace clap_test
