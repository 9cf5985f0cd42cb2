#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <poll.h>

namespace klamhost
{
namespace
{
Display* asDisplay (void* display)
{
    return static_cast<Display*> (display);
}

// Without a window manager, some requests (such as focus changes) fail; Xlib's default handler would
// end the whole process over them.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

bool EditorWindow::isDisplayAvailable()
{
    const char* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        return false;

    auto* probe = XOpenDisplay (nullptr);

    if (probe == nullptr)
        return false;

    XCloseDisplay (probe);
    return true;
}

EditorWindow::EditorWindow (PluginInstance& plugin)
{
    XSetErrorHandler (ignoreXError);
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        error = "cannot open the X display";
        return;
    }

    view = sb::owned (plugin.controller->createView (vst::ViewType::kEditor));

    if (view == nullptr || view->isPlatformTypeSupported (sb::kPlatformTypeX11EmbedWindowID) != sb::kResultTrue)
    {
        error = "the controller offers no X11 editor view";
        return;
    }

    sb::ViewRect size;
    view->getSize (&size);
    width = std::max (1, size.getWidth());
    height = std::max (1, size.getHeight());

    auto* x = asDisplay (display);
    window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XMapWindow (x, window);
    XSync (x, False);

    view->setFrame (this);

    if (view->attached (reinterpret_cast<void*> (window), sb::kPlatformTypeX11EmbedWindowID) != sb::kResultOk)
    {
        error = "the view refused to attach to the window";
        return;
    }

    attached = true;
}

EditorWindow::~EditorWindow()
{
    if (view != nullptr)
    {
        if (attached)
            view->removed();

        view->setFrame (nullptr);
        view = nullptr;
    }

    if (display != nullptr)
    {
        if (window != 0)
            XDestroyWindow (asDisplay (display), window);

        XCloseDisplay (asDisplay (display));
    }
}

void EditorWindow::runFor (std::chrono::microseconds duration)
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
                timers[i].due = now + timers[i].interval;
                timers[i].handler->onTimer();
            }
        }

        if (now >= end)
            return;

        auto wait = end - now;

        for (const auto& timer : timers)
            wait = std::min (wait, std::max (Clock::duration::zero(), timer.due - now));

        std::vector<pollfd> fds;

        for (const auto& handler : handlers)
            fds.push_back ({ handler.fd, POLLIN, 0 });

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

void EditorWindow::resizeTo (int newWidth, int newHeight)
{
    if (!attached)
        return;

    sb::ViewRect rect (0, 0, newWidth, newHeight);

    if (view->canResize() == sb::kResultTrue)
        view->checkSizeConstraint (&rect);
    else
        view->getSize (&rect);

    setWindowSize (rect.getWidth(), rect.getHeight());
    view->onSize (&rect);
}

bool EditorWindow::showsPicture()
{
    if (!attached)
        return false;

    auto* x = asDisplay (display);
    XSync (x, False);

    // Only the part on the screen can be read back (the window sits at the screen's top left corner).
    const int visibleWidth = std::min (width, DisplayWidth (x, DefaultScreen (x)));
    const int visibleHeight = std::min (height, DisplayHeight (x, DefaultScreen (x)));
    auto* image = XGetImage (x, window, 0, 0, (unsigned) visibleWidth, (unsigned) visibleHeight, AllPlanes, ZPixmap);

    if (image == nullptr)
        return false;

    const auto first = XGetPixel (image, 0, 0);
    bool varied = false;

    for (int y = 0; y < visibleHeight && !varied; y += 7)
        for (int px = 0; px < visibleWidth && !varied; px += 7)
            varied = XGetPixel (image, px, y) != first;

    XDestroyImage (image);
    return varied;
}

void EditorWindow::setWindowSize (int newWidth, int newHeight)
{
    width = std::max (1, newWidth);
    height = std::max (1, newHeight);
    XResizeWindow (asDisplay (display), window, (unsigned) width, (unsigned) height);
    XFlush (asDisplay (display));
}

sb::tresult EditorWindow::resizeView (sb::IPlugView* resized, sb::ViewRect* newSize)
{
    if (resized == nullptr || newSize == nullptr || resized != view.get())
        return sb::kInvalidArgument;

    setWindowSize (newSize->getWidth(), newSize->getHeight());
    return resized->onSize (newSize);
}

sb::tresult EditorWindow::registerEventHandler (sb::Linux::IEventHandler* handler, sb::Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return sb::kInvalidArgument;

    handlers.push_back ({ handler, fd });
    return sb::kResultOk;
}

sb::tresult EditorWindow::unregisterEventHandler (sb::Linux::IEventHandler* handler)
{
    handlers.erase (
        std::remove_if (handlers.begin(), handlers.end(), [&] (const Handler& h) { return h.handler == handler; }),
        handlers.end());
    return sb::kResultOk;
}

sb::tresult EditorWindow::registerTimer (sb::Linux::ITimerHandler* handler, sb::Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return sb::kInvalidArgument;

    const std::chrono::milliseconds interval ((long) milliseconds);
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return sb::kResultOk;
}

sb::tresult EditorWindow::unregisterTimer (sb::Linux::ITimerHandler* handler)
{
    timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (const Timer& t) { return t.handler == handler; }),
                  timers.end());
    return sb::kResultOk;
}

sb::tresult EditorWindow::queryInterface (const sb::TUID iid, void** obj)
{
    if (sb::FUnknownPrivate::iidEqual (iid, sb::IPlugFrame::iid)
        || sb::FUnknownPrivate::iidEqual (iid, sb::FUnknown::iid))
        *obj = static_cast<sb::IPlugFrame*> (this);
    else if (sb::FUnknownPrivate::iidEqual (iid, sb::Linux::IRunLoop::iid))
        *obj = static_cast<sb::Linux::IRunLoop*> (this);
    else
    {
        *obj = nullptr;
        return sb::kNoInterface;
    }

    return sb::kResultOk;
}

} // namespace klamhost
