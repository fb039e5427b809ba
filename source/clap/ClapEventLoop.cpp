#include "ClapEventLoop.h"

#include <algorithm>

namespace juce::detail
{
/** Runs the next of JUCE's pending messages and events, or returns false when none is; JUCE's plug-in clients drive their hosts' loops with it. */
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// Often enough for JUCE's repaints and its timers, which post to its message queue anyway.
constexpr uint32_t timerPeriodMs = 16;
} // namespace

ClapEventLoop::ClapEventLoop()
{
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
}

ClapEventLoop::~ClapEventLoop()
{
    jassert (hosts.empty());
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
}

void ClapEventLoop::addHost (const clap_host* host)
{
    hosts.push_back (host);
    if (! isDriven())
        attach();
}

void ClapEventLoop::removeHost (const clap_host* host)
{
    const auto wasDriver = host == driver.host;
    if (wasDriver)
        detach();
    hosts.erase (std::find (hosts.begin(), hosts.end(), host));
    if (wasDriver)
        attach();
}

void ClapEventLoop::timerFired (const clap_host* host, clap_id id)
{
    if (host != driver.host || id != timerId)
        return;

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

void ClapEventLoop::fdReady (const clap_host* host, int fd)
{
    if (host == driver.host && std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void ClapEventLoop::fdCallbacksChanged()
{
    updateFds();
}

void ClapEventLoop::attach()
{
    for (auto* host : hosts)
    {
        Driver candidate { host,
                           hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT),
                           hostExtension<clap_host_posix_fd_support_t> (host, CLAP_EXT_POSIX_FD_SUPPORT) };
        if (candidate.timers == nullptr || candidate.timers->register_timer == nullptr)
            continue;

        if (! candidate.timers->register_timer (host, timerPeriodMs, &timerId))
            continue;

        driver = candidate;
        updateFds();
        return;
    }
}

void ClapEventLoop::detach()
{
    if (! isDriven())
        return;

    if (driver.fds != nullptr)
        for (auto fd : registeredFds)
            driver.fds->unregister_fd (driver.host, fd);
    registeredFds.clear();
    driver.timers->unregister_timer (driver.host, timerId);
    timerId = CLAP_INVALID_ID;
    driver = {};
}

void ClapEventLoop::updateFds()
{
    if (! isDriven() || driver.fds == nullptr || driver.fds->register_fd == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (std::find (wanted.begin(), wanted.end(), *it) == wanted.end())
        {
            driver.fds->unregister_fd (driver.host, *it);
            it = registeredFds.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
        if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end()
            && driver.fds->register_fd (driver.host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
            registeredFds.push_back (fd);
}
