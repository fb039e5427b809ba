#include "ClapHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace clap_test
{
Library::Library (const std::string& path)
{
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        problem = std::string ("cannot load: ") + dlerror();
        return;
    }
    const auto* found = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
    if (found == nullptr)
        problem = "no clap_entry";
    else if (! clap_version_is_compatible (found->clap_version))
        problem = "an incompatible CLAP version";
    else if (! found->init (path.c_str()))
        problem = "its entry's init failed";
    if (! problem.empty())
        return;

    // Initialised: deinit is due from here on, whatever follows.
    entry = found;
    pluginFactory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (pluginFactory == nullptr)
        problem = "no plug-in factory";
}

Library::~Library()
{
    if (entry != nullptr)
        entry->deinit();
    if (handle != nullptr)
        dlclose (handle);
}

std::vector<std::string> Library::pluginIds() const
{
    std::vector<std::string> ids;
    if (pluginFactory == nullptr)
        return ids;
    for (uint32_t i = 0, n = pluginFactory->get_plugin_count (pluginFactory); i < n; ++i)
        if (const auto* descriptor = pluginFactory->get_plugin_descriptor (pluginFactory, i))
            ids.emplace_back (descriptor->id);
    return ids;
}

//==============================================================================
EventList::EventList()
{
    in.ctx = out.ctx = this;
    in.size = [] (const clap_input_events_t* list)
    {
        return (uint32_t) static_cast<EventList*> (list->ctx)->events.size();
    };
    in.get = [] (const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t*
    {
        auto& held = static_cast<EventList*> (list->ctx)->events;
        return index < held.size() ? reinterpret_cast<const clap_event_header_t*> (held[index].data()) : nullptr;
    };
    out.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* event)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (event);
        static_cast<EventList*> (list->ctx)->events.emplace_back (bytes, bytes + event->size);
        return true;
    };
}

void EventList::addParamValue (uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t event {};
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = value;
    const auto* bytes = reinterpret_cast<const unsigned char*> (&event);
    events.emplace_back (bytes, bytes + sizeof (event));
}

//==============================================================================
Instance::Instance (const Library& library, const std::string& pluginId, bool offerEventLoop)
    : eventLoop (offerEventLoop)
{
    host = {};
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "Korvanell test host";
    host.vendor = "Korvanell";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = [] (const clap_host* h)
    {
        ++of (h).requests.restarts;
    };
    host.request_process = [] (const clap_host*)
    {
    };
    host.request_callback = [] (const clap_host* h)
    {
        ++of (h).requests.callbacks;
        of (h).callbackPending = true;
    };

    if (library.factory() == nullptr)
    {
        problem = library.error();
        return;
    }
    instance = library.factory()->create_plugin (library.factory(), &host, pluginId.c_str());
    if (instance == nullptr)
    {
        problem = "the factory created no " + pluginId;
    }
    else if (! instance->init (instance))
    {
        problem = "init failed";
        instance->destroy (instance);
        instance = nullptr;
    }
}

Instance::~Instance()
{
    if (instance == nullptr)
        return;
    stop();
    instance->destroy (instance);
}

const void* Instance::hostExtension (const clap_host* asking, const char* extensionId)
{
    static const clap_host_params_t params {
        [] (const clap_host* h, clap_param_rescan_flags)
        {
            ++of (h).requests.rescans;
        },
        [] (const clap_host*, clap_id, clap_param_clear_flags)
        {
        },
        [] (const clap_host* h)
        {
            ++of (h).requests.flushes;
        },
    };
    static const clap_host_latency_t latency { [] (const clap_host* h)
                                               {
                                                   ++of (h).requests.latencyChanged;
                                               } };
    static const clap_host_state_t state { [] (const clap_host*)
                                           {
                                           } };
    static const clap_host_timer_support_t timers {
        [] (const clap_host* h, uint32_t period, clap_id* id)
        {
            auto& self = of (h);
            *id = self.nextTimer++;
            const std::chrono::milliseconds every (std::max (period, 1u));
            self.timers[*id] = { every, std::chrono::steady_clock::now() + every };
            return true;
        },
        [] (const clap_host* h, clap_id id)
        {
            return of (h).timers.erase (id) == 1;
        },
    };
    static const clap_host_posix_fd_support_t fds {
        [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
        {
            return of (h).fds.emplace (fd, flags).second;
        },
        [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
        {
            auto& known = of (h).fds;
            const auto it = known.find (fd);
            return it != known.end() && ((it->second = flags), true);
        },
        [] (const clap_host* h, int fd)
        {
            return of (h).fds.erase (fd) == 1;
        },
    };

    const std::pair<const char*, const void*> extensions[] = {
        { CLAP_EXT_PARAMS, &params },
        { CLAP_EXT_LATENCY, &latency },
        { CLAP_EXT_STATE, &state },
        { CLAP_EXT_TIMER_SUPPORT, &timers },
        { CLAP_EXT_POSIX_FD_SUPPORT, &fds },
    };
    for (const auto& [name, table] : extensions)
        if (std::strcmp (extensionId, name) == 0)
            return of (asking).eventLoop || (table != &timers && table != &fds) ? table : nullptr;
    return nullptr;
}

void Instance::fireTimers()
{
    const auto* support = extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    const auto now = std::chrono::steady_clock::now();
    std::vector<clap_id> due;
    for (auto& [id, timer] : timers)
        if (timer.due <= now)
        {
            due.push_back (id);
            timer.due = now + timer.period;
        }
    for (auto id : due)
        if (support != nullptr && timers.count (id) == 1)
            support->on_timer (instance, id);
}

void Instance::pump (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    const auto* fdSupport = extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    do
    {
        std::vector<pollfd> watched;
        for (const auto& [fd, flags] : fds)
            watched.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });
        poll (watched.data(), watched.size(), 5);
        for (const auto& ready : watched)
            if (ready.revents != 0 && fdSupport != nullptr && fds.count (ready.fd) == 1)
            {
                clap_posix_fd_flags_t flags = 0;
                if ((ready.revents & POLLIN) != 0)
                    flags |= CLAP_POSIX_FD_READ;
                if ((ready.revents & POLLOUT) != 0)
                    flags |= CLAP_POSIX_FD_WRITE;
                if ((ready.revents & (POLLERR | POLLHUP)) != 0)
                    flags |= CLAP_POSIX_FD_ERROR;
                fdSupport->on_fd (instance, ready.fd, flags);
            }
        fireTimers();
        if (callbackPending.exchange (false))
            instance->on_main_thread (instance);
    } while (std::chrono::steady_clock::now() < end);
}

bool Instance::start (double sampleRate, uint32_t maxFrames)
{
    if (instance == nullptr || active || ! instance->activate (instance, sampleRate, 1, maxFrames))
        return false;
    active = true;
    if (instance->start_processing (instance))
        return true;
    instance->deactivate (instance);
    active = false;
    return false;
}

void Instance::stop()
{
    if (! active)
        return;
    instance->stop_processing (instance);
    instance->deactivate (instance);
    active = false;
}

clap_process_status Instance::process (std::vector<std::vector<float>>& channels, uint32_t frames, const EventList& events, EventList* pushed)
{
    const auto block = makeBlock (channels, frames, events, pushed);
    return instance->process (instance, &block->process);
}

std::unique_ptr<Instance::Block> Instance::makeBlock (std::vector<std::vector<float>>& channels, uint32_t frames, const EventList& events, EventList* pushed)
{
    // Every port the plug-in lists gets its buffers; the first input and output carry the
    // signal, any others (a side chain) silence. The input is a copy, as a host that does
    // not process in place has it.
    const auto* ports = extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    auto made = std::make_unique<Block>();
    auto& storage = made->storage;
    auto& pointers = made->pointers;
    auto& buffers = made->buffers;
    for (auto isInput : { true, false })
    {
        const auto count = ports != nullptr ? ports->count (instance, isInput) : 0;
        for (uint32_t index = 0; index < count; ++index)
        {
            clap_audio_port_info_t info {};
            ports->get (instance, index, isInput, &info);
            std::vector<float*> channelPointers;
            for (uint32_t c = 0; c < info.channel_count; ++c)
            {
                if (! isInput && index == 0 && c < channels.size())
                {
                    channelPointers.push_back (channels[c].data());
                    continue;
                }
                storage.emplace_back (frames, 0.0f);
                if (isInput && index == 0 && c < channels.size())
                    storage.back() = channels[c];
                channelPointers.push_back (storage.back().data());
            }
            pointers.push_back (std::move (channelPointers));
            buffers[isInput ? 0 : 1].push_back ({ nullptr, nullptr, info.channel_count, 0, 0 });
        }
    }
    // (storage's vectors move as it grows, and keep their samples where they were.)
    size_t next = 0;
    for (auto& list : buffers)
        for (auto& buffer : list)
            buffer.data32 = pointers[next++].data();

    auto& block = made->process;
    block.steady_time = steadyTime;
    block.frames_count = frames;
    block.audio_inputs = buffers[0].data();
    block.audio_outputs = buffers[1].data();
    block.audio_inputs_count = (uint32_t) buffers[0].size();
    block.audio_outputs_count = (uint32_t) buffers[1].size();
    block.in_events = events.input();
    block.out_events = (pushed != nullptr ? pushed : &made->ignored)->output();
    steadyTime += frames;
    return made;
}

std::vector<unsigned char> Instance::saveState (bool& ok) const
{
    std::vector<unsigned char> bytes;
    clap_ostream_t stream { &bytes, [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
                            {
                                const auto* from = static_cast<const unsigned char*> (buffer);
                                static_cast<std::vector<unsigned char>*> (s->ctx)->insert (static_cast<std::vector<unsigned char>*> (s->ctx)->end(), from, from + size);
                                return (int64_t) size;
                            } };
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    ok = state != nullptr && state->save (instance, &stream);
    return bytes;
}

bool Instance::loadState (const std::vector<unsigned char>& bytes, int64_t failAfter) const
{
    // Read in small pieces, as a host reading a file may hand them over.
    struct Reader
    {
        const std::vector<unsigned char>& bytes;
        size_t position;
        int64_t failAfter;
    } reader { bytes, 0, failAfter };
    clap_istream_t stream { &reader, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                            {
                                auto& r = *static_cast<Reader*> (s->ctx);
                                if (r.failAfter >= 0 && (int64_t) r.position >= r.failAfter)
                                    return -1;
                                const auto count = std::min<uint64_t> ({ size, 100, r.bytes.size() - r.position });
                                if (count > 0)
                                    std::memcpy (buffer, r.bytes.data() + r.position, count);
                                r.position += count;
                                return (int64_t) count;
                            } };
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    return state != nullptr && state->load (instance, &stream);
}
} // namespace clap_test
