/*
 * Hosts a plug-in's editor view in a bare X11 window, so that tests can drive it and look at what
 * it draws. The constructor opens the display, creates the view and attaches it; if a step fails
 * it sets an error text and leaves the object unattached, and the resizing, picture and input
 * methods then do nothing or return false or zero. The plug-in reaches the run loop through the
 * frame's queryInterface, and that loop is driven here through runFor, so a test has to let time
 * pass between an action and reading its effect. Picture reads cover the host window, while clicks
 * and keys go to the child window the plug-in created in it.
 */
#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstdlib>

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
    // XOpenDisplay (nullptr) takes its server from this variable, so unset or empty means there is
    // nothing to connect to. A set variable may still name a server that isn't running, hence the
    // trial connection below.
    const char* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        return false;

    auto* probe = XOpenDisplay (nullptr);

    if (probe == nullptr)
        return false;

    XCloseDisplay (probe);
    return true;
}

// With no shared loop the window uses its own. A shared one is held by reference and must outlive
// this object.
EditorWindow::EditorWindow (PluginInstance& plugin, HostRunLoop* sharedLoop)
    : loop (sharedLoop != nullptr ? *sharedLoop : ownLoop)
{
    // The handler applies to the whole process, not just to this display. Failed requests
    // therefore show up only in return values, such as a null image or a zero status.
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
    // X rejects windows with a zero side, so a view reporting 0 x 0 still gets a 1 x 1 window.
    width = std::max (1, size.getWidth());
    height = std::max (1, size.getHeight());

    auto* x = asDisplay (display);
    window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    // Tests share a display and their windows all sit at its top left corner: drawn off the screen too, the
    // window reads back as its own picture even where another covers it.
    int compositeEvent = 0, compositeError = 0;
    if (XCompositeQueryExtension (x, &compositeEvent, &compositeError))
        XCompositeRedirectWindow (x, window, CompositeRedirectAutomatic);
    XMapWindow (x, window);
    // The server must know the window before its id is handed over, since a plug-in may use it
    // from a connection of its own.
    XSync (x, False);

    // The frame comes before attached() so that the view can already ask it for the run loop while
    // attaching.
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
    // Teardown runs in reverse: the view detaches while its parent window still exists, then loses
    // the frame and is released, and only then do the window and the connection go. The checks let
    // this also clean up after a constructor that returned early.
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
    loop.runFor (duration);
}

// The view has the last word on the size. A resizable one may adjust the request; for a fixed one
// getSize overwrites it, so asking 800 x 600 of a fixed 400 x 300 view leaves the window at 400 x
// 300.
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

// Calls visit for every step-th pixel in both directions, row by row from the top left. Returns
// false without any call to visit when unattached or when the image can't be fetched.
template <typename Visitor>
bool EditorWindow::readPicture (int step, Visitor&& visit)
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

    for (int y = 0; y < visibleHeight; y += step)
        for (int px = 0; px < visibleWidth; px += step)
            visit (XGetPixel (image, px, y));

    XDestroyImage (image);
    return true;
}

// True once a sampled pixel differs from the first one, so a window of one flat colour, or one
// that can't be read, gives false. With a step of 7, a 100 pixel wide window is sampled at columns
// 0, 7, ... 98; details falling between the samples go unnoticed.
bool EditorWindow::showsPicture()
{
    bool first = true, varied = false;
    unsigned long firstPixel = 0;

    readPicture (7,
                 [&] (unsigned long pixel)
                 {
                     varied = varied || (!first && pixel != firstPixel);
                     firstPixel = first ? pixel : firstPixel;
                     first = false;
                 });

    return varied;
}

uint64_t EditorWindow::pictureHash()
{
    // Multiplying after each xor makes the result depend on pixel order as well as values. If
    // nothing can be read, this start value comes back unchanged, so two failed reads compare
    // equal.
    uint64_t hash = 1469598103934665603ull;
    readPicture (1, [&] (unsigned long pixel) { hash = (hash ^ (uint64_t) pixel) * 1099511628211ull; });
    return hash;
}

unsigned long EditorWindow::pluginWindow()
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!attached || XQueryTree (asDisplay (display), window, &root, &parent, &children, &count) == 0)
        return 0;
    // XQueryTree lists children from bottom to top of the stacking order, so this is the lowest
    // one. Zero means that the plug-in has created no child window.
    const ::Window first = count > 0 ? children[0] : 0;
    if (children != nullptr)
        XFree (children);
    return first;
}

bool EditorWindow::clickAt (int x, int y)
{
    const auto target = pluginWindow();
    if (target == 0)
        return false;

    auto* d = asDisplay (display);
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = d;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow (d);
        event.xbutton.x = x;
        event.xbutton.y = y;
        // The window is created at the root's origin, so the same numbers serve as root
        // coordinates.
        event.xbutton.x_root = x;
        event.xbutton.y_root = y;
        event.xbutton.button = Button1;
        // X reports the button state from just before the event: nothing held on the press, button
        // 1 held on the release.
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        event.xbutton.time = CurrentTime;
        XSendEvent (d, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush (d);
        // Lets handlers on the loop process the press before the release is sent.
        runFor (std::chrono::milliseconds (30));
    }
    return true;
}

bool EditorWindow::pressKey (unsigned long keysym, unsigned int state)
{
    const auto target = pluginWindow();
    if (target == 0)
        return false;

    auto* d = asDisplay (display);
    for (const int type : { KeyPress, KeyRelease })
    {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.display = d;
        event.xkey.window = target;
        event.xkey.root = DefaultRootWindow (d);
        // A keycode names a key, not a character: "a" and "A" usually share one, so the caller has
        // to pass ShiftMask in state to get the capital.
        event.xkey.keycode = XKeysymToKeycode (d, static_cast<KeySym> (keysym));
        event.xkey.state = state;
        event.xkey.same_screen = True;
        event.xkey.time = CurrentTime;
        XSendEvent (d, target, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        XFlush (d);
        runFor (std::chrono::milliseconds (30));
    }
    return true;
}

bool EditorWindow::hasInputFocus()
{
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus (asDisplay (display), &focused, &revert);
    // Neither value is a real window: 0 means no focus, and PointerRoot means that focus follows
    // the pointer.
    if (focused == 0 || focused == PointerRoot)
        return false;

    // The focus may sit on a window below the plug-in's own; walk up to this one.
    for (auto w = focused; w != 0;)
    {
        if (w == window)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (asDisplay (display), w, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        // Reaching the root without meeting this window means that the focus belongs to some other
        // window tree.
        if (w == root)
            return false;
        w = parent;
    }
    return false;
}

void EditorWindow::setWindowSize (int newWidth, int newHeight)
{
    // Picture reads use these stored sizes, so they have to change together with the real window.
    width = std::max (1, newWidth);
    height = std::max (1, newHeight);
    XResizeWindow (asDisplay (display), window, (unsigned) width, (unsigned) height);
    XFlush (asDisplay (display));
}

// Called by the view when it wants another size. The window changes first, then onSize tells the
// view, the same order as in resizeTo. Requests for any view but the hosted one are refused.
sb::tresult EditorWindow::resizeView (sb::IPlugView* resized, sb::ViewRect* newSize)
{
    if (resized == nullptr || newSize == nullptr || resized != view.get())
        return sb::kInvalidArgument;

    setWindowSize (newSize->getWidth(), newSize->getHeight());
    return resized->onSize (newSize);
}

sb::tresult EditorWindow::queryInterface (const sb::TUID iid, void** obj)
{
    // The run loop is a separate object, so a view that asks its frame for IRunLoop gets a pointer
    // to the loop and not to this window.
    if (sb::FUnknownPrivate::iidEqual (iid, sb::IPlugFrame::iid)
        || sb::FUnknownPrivate::iidEqual (iid, sb::FUnknown::iid))
        *obj = static_cast<sb::IPlugFrame*> (this);
    else if (sb::FUnknownPrivate::iidEqual (iid, sb::Linux::IRunLoop::iid))
        *obj = static_cast<sb::Linux::IRunLoop*> (&loop);
    else
    {
        *obj = nullptr;
        return sb::kNoInterface;
    }

    return sb::kResultOk;
}

} // namespace klamhost
