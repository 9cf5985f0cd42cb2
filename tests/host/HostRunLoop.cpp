/*
 * Runs a plug-in's timers and file descriptor callbacks in one loop on the calling thread. Each
 * pass of runFor fires the due timers, then sleeps in poll until a descriptor is ready, the next
 * timer is due or the time is up. Handlers are kept as raw pointers with no reference taken, so
 * one must be unregistered before it is destroyed. No lock guards the lists, so they must not be
 * changed from another thread while runFor runs.
 */
#include "HostRunLoop.h"

#include <algorithm>
#include <poll.h>

namespace klamhost
{
void HostRunLoop::runFor (std::chrono::microseconds duration)
{
    const auto end = Clock::now() + duration;

    for (;;)
    {
        const auto now = Clock::now();

        // Timers first; a handler may unregister itself or another, so each is looked up again.
        for (size_t i = 0; i < timers.size(); ++i)
        {
            if (timers[i].due <= now)
            {
                // The due time is moved on before the callback, since onTimer may unregister this
                // timer and leave index i naming another one. Counting from now drops missed
                // ticks: a 10 ms timer served 35 ms late fires once.
                timers[i].due = now + timers[i].interval;
                timers[i].handler->onTimer();
            }
        }

        // Tested after the timers, so even a zero duration fires the due ones, though it does not
        // get as far as poll.
        if (now >= end)
            return;

        auto wait = end - now;

        for (const auto& timer : timers)
            wait = std::min (wait, std::max (Clock::duration::zero(), timer.due - now));

        std::vector<pollfd> fds;

        for (const auto& handler : handlers)
            fds.push_back ({ handler.fd, POLLIN, 0 });

        // Rounds up because poll counts whole milliseconds: 0.4 ms left would truncate to 0 and
        // make the loop spin until the time had passed.
        const auto waitMs = (int) std::chrono::ceil<std::chrono::milliseconds> (wait).count();

        if (poll (fds.data(), (nfds_t) fds.size(), waitMs) <= 0)
            continue;

        for (const auto& ready : fds)
        {
            if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;

            // The callback may change the registrations, so the handler is found again each time.
            const auto match =
                std::find_if (handlers.begin(), handlers.end(), [&] (const Handler& h) { return h.fd == ready.fd; });

            if (match != handlers.end())
                match->handler->onFDIsSet (ready.fd);
        }
    }
}

sb::tresult HostRunLoop::registerEventHandler (sb::Linux::IEventHandler* handler, sb::Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return sb::kInvalidArgument;

    handlers.push_back ({ handler, fd });
    return sb::kResultOk;
}

sb::tresult HostRunLoop::unregisterEventHandler (sb::Linux::IEventHandler* handler)
{
    // Drops every descriptor registered with this handler, and succeeds even when there was none.
    handlers.erase (
        std::remove_if (handlers.begin(), handlers.end(), [&] (const Handler& h) { return h.handler == handler; }),
        handlers.end());
    return sb::kResultOk;
}

sb::tresult HostRunLoop::registerTimer (sb::Linux::ITimerHandler* handler, sb::Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return sb::kInvalidArgument;

    const std::chrono::milliseconds interval ((long) milliseconds);
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return sb::kResultOk;
}

sb::tresult HostRunLoop::unregisterTimer (sb::Linux::ITimerHandler* handler)
{
    timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (const Timer& t) { return t.handler == handler; }),
                  timers.end());
    return sb::kResultOk;
}

sb::tresult HostRunLoop::queryInterface (const sb::TUID iid, void** obj)
{
    if (sb::FUnknownPrivate::iidEqual (iid, sb::Linux::IRunLoop::iid)
        || sb::FUnknownPrivate::iidEqual (iid, sb::FUnknown::iid))
    {
        *obj = static_cast<sb::Linux::IRunLoop*> (this);
        return sb::kResultOk;
    }

    *obj = nullptr;
    return sb::kNoInterface;
}

} // namespace klamhost
