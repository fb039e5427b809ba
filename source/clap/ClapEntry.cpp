// The C side of the CLAP plug-in: the exported entry, the factory, and the tables of
// functions a host calls, each handing on to the ClapPlugin it was called for.

#include "ClapPlugin.h"

#include <cstring>

namespace
{
ClapPlugin& self (const clap_plugin* plugin) { return ClapPlugin::from (plugin); }

const clap_plugin_audio_ports_t audioPortsExtension {
    [] (const clap_plugin_t* p, bool)
    {
        return self (p).audioPortCount();
    },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        return info != nullptr && self (p).audioPortInfo (index, isInput, *info);
    },
};

const clap_plugin_audio_ports_config_t audioPortsConfigExtension {
    [] (const clap_plugin_t* p)
    {
        return self (p).audioPortsConfigCount();
    },
    [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config)
    {
        return config != nullptr && self (p).audioPortsConfig (index, *config);
    },
    [] (const clap_plugin_t* p, clap_id id)
    {
        return self (p).selectAudioPortsConfig (id);
    },
};

const clap_plugin_params_t paramsExtension {
    [] (const clap_plugin_t* p)
    {
        return self (p).paramCount();
    },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        return info != nullptr && self (p).paramInfo (index, *info);
    },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    {
        return value != nullptr && self (p).paramValue (id, *value);
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t capacity)
    {
        return self (p).valueToText (id, value, text, capacity);
    },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value)
    {
        return value != nullptr && self (p).textToValue (id, text, *value);
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        self (p).flush (in, out);
    },
};

const clap_plugin_state_t stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream)
    {
        return stream != nullptr && self (p).saveState (*stream);
    },
    [] (const clap_plugin_t* p, const clap_istream_t* stream)
    {
        return stream != nullptr && self (p).loadState (*stream);
    },
};

const clap_plugin_latency_t latencyExtension { [] (const clap_plugin_t* p)
                                               {
                                                   return self (p).latency();
                                               } };

const clap_plugin_tail_t tailExtension { [] (const clap_plugin_t* p)
                                         {
                                             return self (p).tail();
                                         } };

const clap_plugin_gui_t guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool floating)
    {
        return self (p).guiApiSupported (api, floating);
    },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating)
    {
        return self (p).guiCreate (api, floating);
    },
    [] (const clap_plugin_t* p)
    {
        self (p).guiDestroy();
    },
    [] (const clap_plugin_t* p, double scale)
    {
        return self (p).guiSetScale (scale);
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        return width != nullptr && height != nullptr && self (p).guiSize (*width, *height);
    },
    [] (const clap_plugin_t*)
    {
        return false;
    },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t*)
    {
        return false;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        return width != nullptr && height != nullptr && self (p).guiSize (*width, *height);
    },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        return self (p).guiSetSize (width, height);
    },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    {
        return window != nullptr && self (p).guiSetParent (*window);
    },
    [] (const clap_plugin_t*, const clap_window_t*)
    {
        return false;
    },
    [] (const clap_plugin_t*, const char*)
    {
    },
    [] (const clap_plugin_t* p)
    {
        return self (p).guiShow (true);
    },
    [] (const clap_plugin_t* p)
    {
        return self (p).guiShow (false);
    },
};

const clap_plugin_timer_support_t timerSupportExtension { [] (const clap_plugin_t* p, clap_id id)
                                                          {
                                                              self (p).onTimer (id);
                                                          } };

const clap_plugin_posix_fd_support_t fdSupportExtension { [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
                                                          {
                                                              self (p).onFd (fd);
                                                          } };

const clap_plugin pluginFunctions {
    nullptr,
    nullptr,
    [] (const clap_plugin* p)
    {
        return self (p).init();
    },
    [] (const clap_plugin* p)
    {
        delete &self (p);
    },
    [] (const clap_plugin* p, double rate, uint32_t, uint32_t maxFrames)
    {
        return self (p).activate (rate, maxFrames);
    },
    [] (const clap_plugin* p)
    {
        self (p).deactivate();
    },
    [] (const clap_plugin*)
    {
        return true;
    },
    [] (const clap_plugin*)
    {
    },
    [] (const clap_plugin* p)
    {
        self (p).reset();
    },
    [] (const clap_plugin* p, const clap_process_t* process)
    {
        return process != nullptr ? self (p).process (*process) : CLAP_PROCESS_ERROR;
    },
    [] (const clap_plugin* p, const char* id)
    {
        return self (p).getExtension (id);
    },
    [] (const clap_plugin* p)
    {
        self (p).onMainThread();
    },
};

const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory*)
    {
        return 1u;
    },
    [] (const clap_plugin_factory*, uint32_t index)
    {
        return index == 0 ? &ClapPlugin::descriptor : nullptr;
    },
    [] (const clap_plugin_factory*, const clap_host* host, const char* id) -> const clap_plugin*
    {
        if (host == nullptr || id == nullptr || std::strcmp (id, ClapPlugin::descriptor.id) != 0 || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        return (new ClapPlugin (host, pluginFunctions))->clapPlugin();
    },
};
} // namespace

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const std::pair<const char*, const void*> extensions[] = {
        { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
        { CLAP_EXT_AUDIO_PORTS_CONFIG, &audioPortsConfigExtension },
        { CLAP_EXT_PARAMS, &paramsExtension },
        { CLAP_EXT_STATE, &stateExtension },
        { CLAP_EXT_LATENCY, &latencyExtension },
        { CLAP_EXT_TAIL, &tailExtension },
        { CLAP_EXT_GUI, &guiExtension },
        { CLAP_EXT_TIMER_SUPPORT, &timerSupportExtension },
        { CLAP_EXT_POSIX_FD_SUPPORT, &fdSupportExtension },
    };
    for (const auto& [name, table] : extensions)
        if (std::strcmp (id, name) == 0)
            return table;
    return nullptr;
}

extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    CLAP_VERSION,
    [] (const char*)
    {
        return true;
    },
    []
    {
    },
    [] (const char* id) -> const void*
    {
        return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
    },
};
