#pragma once

#include "Vst3Host.h"

#include <chrono>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace klamhost
{
/** The host's side of an open plug-in editor on Linux, as a host's plug-in window is.

    It creates the controller's view, embeds it in an X11 window of its own and acts as the view's
    frame and run loop: the plug-in registers its file descriptors and timers here, and they are
    serviced only inside runFor, on the thread that opened the window, which the plug-in then takes
    as its message thread (a host's UI thread). The window closes on destruction.
*/
class EditorWindow final : public sb::IPlugFrame, public sb::Linux::IRunLoop
{
public:
    /** True when an X display can be opened (DISPLAY is set and answers). */
    static bool isDisplayAvailable();

    explicit EditorWindow (PluginInstance& plugin);
    ~EditorWindow();

    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

    /** True once the view is attached; otherwise getError tells why not. */
    bool isOpen() const { return attached; }
    const std::string& getError() const { return error; }

    /** Services the plug-in's descriptors and timers on this thread for the given time. */
    void runFor (std::chrono::microseconds duration);

    /** Resizes the window as a user dragging its corner would: the view constrains the size first. */
    void resizeTo (int width, int height);

    /** True when the window shows a picture: more than one colour in it. */
    bool showsPicture();

    sb::tresult PLUGIN_API resizeView (sb::IPlugView* view, sb::ViewRect* newSize) override;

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

    void* display = nullptr;
    unsigned long window = 0;
    sb::IPtr<sb::IPlugView> view;
    bool attached = false;
    int width = 0, height = 0;
    std::string error;
    std::vector<Handler> handlers;
    std::vector<Timer> timers;

    void setWindowSize (int newWidth, int newHeight);
};

} // namespace klamhost

#pragma GCC diagnostic pop
