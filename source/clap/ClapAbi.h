#pragma once

// The parts of the CLAP ABI that Korvanell's plug-in and its test host speak, written
// from CLAP's public documentation of version 1.2 (1.2.2): the entry, the plug-in
// factory, the plug-in and the host, processing and its events, and the extensions for
// audio ports and their configurations, parameters, state, latency, tail, the GUI
// (embedded in X11), timers and file descriptors. CLAP is a plain C interface: structs of
// function pointers, laid out as C lays them out, every call with the C calling
// convention, strings in UTF-8. Names follow the documentation's, so that what a reader
// knows of CLAP applies here unchanged.

#include <cstdint>

extern "C"
{
//==============================================================================
// Versions and the entry

/** A CLAP version; a plug-in and a host of the same major version can talk. */
struct clap_version
{
    uint32_t major, minor, revision;
};
using clap_version_t = clap_version;

/** The version these declarations follow. */
inline constexpr clap_version_t CLAP_VERSION { 1, 2, 2 };

/** Whether a plug-in or host of that version speaks this ABI: every 1.x does. */
inline constexpr bool clap_version_is_compatible (clap_version_t v) { return v.major >= 1; }

/** The one symbol a .clap exports, named clap_entry. */
struct clap_plugin_entry
{
    clap_version_t clap_version;
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory) (const char* factory_id);
};
using clap_plugin_entry_t = clap_plugin_entry;

typedef uint32_t clap_id;
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

inline constexpr int CLAP_NAME_SIZE = 256;
inline constexpr int CLAP_PATH_SIZE = 1024;

struct clap_plugin;
struct clap_host;

//==============================================================================
// The plug-in factory

/** How a host asks an entry for its plug-in factory. */
inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

/** What a host lists of a plug-in before it creates one. */
struct clap_plugin_descriptor
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null pointer
};
using clap_plugin_descriptor_t = clap_plugin_descriptor;

/** Lists the plug-ins in a .clap and creates them, on the host's main thread. */
struct clap_plugin_factory
{
    uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin* (*create_plugin) (const clap_plugin_factory* factory, const clap_host* host, const char* plugin_id);
};
using clap_plugin_factory_t = clap_plugin_factory;

//==============================================================================
// Events

/** What every event starts with; time is the frame within the block. */
struct clap_event_header
{
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};
using clap_event_header_t = clap_event_header;

inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

/** The event types of the core space, in the documentation's order. */
enum : uint16_t
{
    CLAP_EVENT_NOTE_ON,
    CLAP_EVENT_NOTE_OFF,
    CLAP_EVENT_NOTE_CHOKE,
    CLAP_EVENT_NOTE_END,
    CLAP_EVENT_NOTE_EXPRESSION,
    CLAP_EVENT_PARAM_VALUE,
    CLAP_EVENT_PARAM_MOD,
    CLAP_EVENT_PARAM_GESTURE_BEGIN,
    CLAP_EVENT_PARAM_GESTURE_END,
    CLAP_EVENT_TRANSPORT,
    CLAP_EVENT_MIDI,
    CLAP_EVENT_MIDI_SYSEX,
    CLAP_EVENT_MIDI2,
};

/** A parameter's new plain value; -1 in the note fields means every note, key, channel and port. */
struct clap_event_param_value
{
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};
using clap_event_param_value_t = clap_event_param_value;

/** A user's gesture on a parameter begins or ends. */
struct clap_event_param_gesture
{
    clap_event_header_t header;
    clap_id param_id;
};
using clap_event_param_gesture_t = clap_event_param_gesture;

/** The events a block or a flush brings, sorted by time. */
struct clap_input_events
{
    void* ctx;
    uint32_t (*size) (const clap_input_events* list);
    const clap_event_header_t* (*get) (const clap_input_events* list, uint32_t index);
};
using clap_input_events_t = clap_input_events;

/** Where a plug-in sends its own events, sorted by time. */
struct clap_output_events
{
    void* ctx;
    bool (*try_push) (const clap_output_events* list, const clap_event_header_t* event);
};
using clap_output_events_t = clap_output_events;

//==============================================================================
// Processing

/** One port's channels for a block; a set bit of constant_mask marks a channel whose samples are all the same. */
struct clap_audio_buffer
{
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
};
using clap_audio_buffer_t = clap_audio_buffer;

struct clap_event_transport; // read by no one here

/** One block: the ports' buffers and the events. */
struct clap_process
{
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};
using clap_process_t = clap_process;

typedef int32_t clap_process_status;

/** What a block's processing tells the host. */
enum : clap_process_status
{
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

//==============================================================================
// The plug-in and the host

/** A plug-in instance; every function but process, reset and the processing calls runs on the host's main thread. */
struct clap_plugin
{
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    bool (*init) (const clap_plugin* plugin);
    void (*destroy) (const clap_plugin* plugin);
    bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin* plugin);
    bool (*start_processing) (const clap_plugin* plugin);
    void (*stop_processing) (const clap_plugin* plugin);
    void (*reset) (const clap_plugin* plugin);
    clap_process_status (*process) (const clap_plugin* plugin, const clap_process_t* process);
    const void* (*get_extension) (const clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin* plugin);
};
using clap_plugin_t = clap_plugin;

/** The host as a plug-in sees it; request_callback asks for on_main_thread, from any thread. */
struct clap_host
{
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension) (const clap_host* host, const char* extension_id);
    void (*request_restart) (const clap_host* host);
    void (*request_process) (const clap_host* host);
    void (*request_callback) (const clap_host* host);
};
using clap_host_t = clap_host;

//==============================================================================
// Audio ports

inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";

/** A port's flags. */
enum : uint32_t
{
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

/** One audio port. */
struct clap_audio_port_info
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};
using clap_audio_port_info_t = clap_audio_port_info;

/** The plug-in's ports, as the active configuration has them. */
struct clap_plugin_audio_ports
{
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};
using clap_plugin_audio_ports_t = clap_plugin_audio_ports;

inline constexpr char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

/** One of the port layouts a host may choose between. */
struct clap_audio_ports_config
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t input_port_count;
    uint32_t output_port_count;
    bool has_main_input;
    uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};
using clap_audio_ports_config_t = clap_audio_ports_config;

/** Lists the layouts and selects one, while the plug-in is inactive. */
struct clap_plugin_audio_ports_config
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config);
    bool (*select) (const clap_plugin_t* plugin, clap_id config_id);
};
using clap_plugin_audio_ports_config_t = clap_plugin_audio_ports_config;

//==============================================================================
// Parameters

inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";

typedef uint32_t clap_param_info_flags;

/** A parameter's flags. */
enum : clap_param_info_flags
{
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    CLAP_PARAM_IS_ENUM = 1 << 16,
};

/** One parameter; values are plain (a gain in decibels), between min_value and max_value. */
struct clap_param_info
{
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};
using clap_param_info_t = clap_param_info;

/** The parameters; flush takes a host's changes while the plug-in does not process. */
struct clap_plugin_params
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};
using clap_plugin_params_t = clap_plugin_params;

typedef uint32_t clap_param_rescan_flags;

/** What a host reads again after the plug-in's parameters changed by themselves. */
enum : clap_param_rescan_flags
{
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};

typedef uint32_t clap_param_clear_flags;

/** The host's side: rescan after a change the host did not make, request_flush from any thread. */
struct clap_host_params
{
    void (*rescan) (const clap_host_t* host, clap_param_rescan_flags flags);
    void (*clear) (const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    void (*request_flush) (const clap_host_t* host);
};
using clap_host_params_t = clap_host_params;

//==============================================================================
// State

inline constexpr char CLAP_EXT_STATE[] = "clap.state";

/** A stream to read a state from; read returns the bytes read, 0 at the end, -1 on an error. */
struct clap_istream
{
    void* ctx;
    int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
};
using clap_istream_t = clap_istream;

/** A stream to write a state to; write returns the bytes written, -1 on an error. */
struct clap_ostream
{
    void* ctx;
    int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
};
using clap_ostream_t = clap_ostream;

/** Saves and loads the plug-in's whole state. */
struct clap_plugin_state
{
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
};
using clap_plugin_state_t = clap_plugin_state;

/** Tells the host that the state changed. */
struct clap_host_state
{
    void (*mark_dirty) (const clap_host_t* host);
};
using clap_host_state_t = clap_host_state;

//==============================================================================
// Latency and tail

inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";

/** The latency in frames, read once the plug-in is active. */
struct clap_plugin_latency
{
    uint32_t (*get) (const clap_plugin_t* plugin);
};
using clap_plugin_latency_t = clap_plugin_latency;

/** Tells the host the latency changed, allowed while the plug-in activates. */
struct clap_host_latency
{
    void (*changed) (const clap_host_t* host);
};
using clap_host_latency_t = clap_host_latency;

inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";

/** How many frames the output goes on after the input falls silent. */
struct clap_plugin_tail
{
    uint32_t (*get) (const clap_plugin_t* plugin);
};
using clap_plugin_tail_t = clap_plugin_tail;

//==============================================================================
// The GUI

inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_WINDOW_API_X11[] = "x11";

/** A host's window: on X11, its window ID. */
struct clap_window
{
    const char* api;
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};
using clap_window_t = clap_window;

/** How a resizable GUI may be resized. */
struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};
using clap_gui_resize_hints_t = clap_gui_resize_hints;

/** The plug-in's window: created, embedded with set_parent, shown, hidden and destroyed on the main thread. */
struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*set_scale) (const clap_plugin_t* plugin, double scale);
    bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin_t* plugin);
    bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool (*show) (const clap_plugin_t* plugin);
    bool (*hide) (const clap_plugin_t* plugin);
};
using clap_plugin_gui_t = clap_plugin_gui;

//==============================================================================
// Timers and file descriptors: on Linux, how a plug-in's GUI runs on the host's main thread

inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

/** Called on the main thread when a timer the plug-in registered fires. */
struct clap_plugin_timer_support
{
    void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
};
using clap_plugin_timer_support_t = clap_plugin_timer_support;

/** Registers and unregisters a plug-in's timers. */
struct clap_host_timer_support
{
    bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
};
using clap_host_timer_support_t = clap_host_timer_support;

inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

typedef uint32_t clap_posix_fd_flags_t;

/** What a registered file descriptor is watched for. */
enum : clap_posix_fd_flags_t
{
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};

/** Called on the main thread when a file descriptor the plug-in registered is ready. */
struct clap_plugin_posix_fd_support
{
    void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};
using clap_plugin_posix_fd_support_t = clap_plugin_posix_fd_support;

/** Watches a plug-in's file descriptors in the host's event loop. */
struct clap_host_posix_fd_support
{
    bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd) (const clap_host_t* host, int fd);
};
using clap_host_posix_fd_support_t = clap_host_posix_fd_support;
}
