#pragma once

#include "ClapAbi.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <vector>

/** One of a host's extensions, or null where the host lacks it. */
template <typename Extension>
const Extension* hostExtension (const clap_host* host, const char* id)
{
    return host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id)) : nullptr;
}

/**
    JUCE's message loop, run on the host's main thread by the host's own event loop, as a
    CLAP plug-in on Linux must have it: JUCE's file descriptors (its message queue, the
    X11 connection once a window is open) are watched through the host's file-descriptor
    support, and a host timer dispatches whatever else is due.

    One for the whole process, shared by every instance: the first instance whose host
    supports timers drives it, and when that instance goes, the next one takes over.
*/
class ClapEventLoop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    ClapEventLoop();
    ~ClapEventLoop() override;

    /** An instance's host joins; it may become the one that drives the loop. */
    void addHost (const clap_host* host);

    /** An instance's host leaves: what was registered with it is unregistered first. */
    void removeHost (const clap_host* host);

    /** Whether some host drives the loop, which a window needs. */
    bool isDriven() const noexcept { return driver.host != nullptr; }

    /** A timer the loop registered with this host fired: dispatches what is pending. */
    void timerFired (const clap_host* host, clap_id timerId);

    /** A file descriptor the loop registered with this host is ready. */
    void fdReady (const clap_host* host, int fd);

private:
    /** A host and the extensions the loop uses. */
    struct Driver
    {
        const clap_host* host = nullptr;
        const clap_host_timer_support_t* timers = nullptr;
        const clap_host_posix_fd_support_t* fds = nullptr;
    };

    void fdCallbacksChanged() override;

    /** Registers the timer and JUCE's file descriptors with the first host that supports timers. */
    void attach();

    /** Unregisters everything from the driving host. */
    void detach();

    /** Registers with the driving host the file descriptors JUCE watches now, and unregisters those it no longer does. */
    void updateFds();

    std::vector<const clap_host*> hosts;
    Driver driver;
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registeredFds;

    JUCE_DECLARE_NON_COPYABLE (ClapEventLoop)
};
