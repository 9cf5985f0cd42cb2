#pragma once

#include "HostRunLoop.h"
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
    frame, handing the view a run loop: its own, or one that several windows share as a host's one
    user-interface loop does. The plug-in registers its file descriptors and timers there, and they
    are serviced only inside runFor, on the thread that opened the window, which the plug-in then
    takes as its message thread (a host's UI thread). The window closes on destruction.
*/
class EditorWindow final : public sb::IPlugFrame
{
public:
    /** True when an X display can be opened (DISPLAY is set and answers). */
    static bool isDisplayAvailable();

    /** Opens the view of `plugin`; `sharedLoop`, when given, must outlive the window. */
    explicit EditorWindow (PluginInstance& plugin, HostRunLoop* sharedLoop = nullptr);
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

    /** A hash of the picture the window shows, to tell when it changes. */
    uint64_t pictureHash();

    /** A click of the left button at `x`, `y` in the plug-in's window, as the X server delivers one. */
    bool clickAt (int x, int y);

    /** A key press and release of the key with X keysym `keysym`, with X modifier `state`, sent to the plug-in's
        window, as the X server delivers keys to the window with the input focus. */
    bool pressKey (unsigned long keysym, unsigned int state = 0);

    /** True when the X input focus is in this window or the plug-in's window inside it. */
    bool hasInputFocus();

    /** The plug-in's view in the window. */
    sb::IPlugView* getView() const { return view.get(); }

    sb::tresult PLUGIN_API resizeView (sb::IPlugView* view, sb::ViewRect* newSize) override;

    sb::tresult PLUGIN_API queryInterface (const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }

private:
    HostRunLoop ownLoop;
    HostRunLoop& loop;
    void* display = nullptr;
    unsigned long window = 0;
    sb::IPtr<sb::IPlugView> view;
    bool attached = false;
    int width = 0, height = 0;
    std::string error;

    void setWindowSize (int newWidth, int newHeight);

    /** The plug-in's own window, the first child of this one; 0 when there is none. */
    unsigned long pluginWindow();

    /** Reads the window's visible part and hands every pixel to `visit`; false when it cannot be read. */
    template <typename Visitor>
    bool readPicture (int step, Visitor&& visit);
};

} // namespace klamhost

#pragma GCC diagnostic pop
