#pragma once

#include "Vst3Host.h"

#include <chrono>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace klamhost
{
/** A host's run loop on Linux, as it hands one to every plug-in view it opens: the plug-in registers its file
    descriptors and timers here, and they are serviced only inside runFor, on the thread that calls it. */
class HostRunLoop final : public sb::Linux::IRunLoop
{
public:
    HostRunLoop() = default;
    virtual ~HostRunLoop() = default;

    /** Services the registered descriptors and timers on this thread for the given time. */
    void runFor (std::chrono::microseconds duration);

    /** How many descriptors the plug-in has registered. */
    size_t numEventHandlers() const { return handlers.size(); }

    sb::tresult PLUGIN_API registerEventHandler (sb::Linux::IEventHandler* handler,
                                                 sb::Linux::FileDescriptor fd) override;
    sb::tresult PLUGIN_API unregisterEventHandler (sb::Linux::IEventHandler* handler) override;
    sb::tresult PLUGIN_API registerTimer (sb::Linux::ITimerHandler* handler,
                                          sb::Linux::TimerInterval milliseconds) override;
    sb::tresult PLUGIN_API unregisterTimer (sb::Linux::ITimerHandler* handler) override;

    sb::tresult PLUGIN_API queryInterface (const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }

private:
    using Clock = std::chrono::steady_clock;

    struct Handler
    {
        sb::Linux::IEventHandler* handler;
        int fd;
    };

    struct Timer
    {
        sb::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

} // namespace klamhost

#pragma GCC diagnostic pop
