#pragma once

#if defined(_WIN32)

#include <windows.h>

namespace klamhost
{
/** A plain top-level window of the test's own for a plug-in view to live in, as a Windows host's plug-in window is;
    shown (unless asked not to) without taking the focus, and destroyed with the object. */
class HostWindow final
{
public:
    /** Opens a window whose inside is `width` x `height` pixels. */
    HostWindow (int width, int height, bool shown = true);
    ~HostWindow();

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    /** Gives the window's inside a new size, as a host does before it hands the view that size. */
    void setInsideSize (int width, int height);

    HWND hwnd = nullptr;
};

} // namespace klamhost

#endif
