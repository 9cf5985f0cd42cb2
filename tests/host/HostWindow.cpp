/*
 * Opens a bare top-level Win32 window at a requested inside size, resizes it and destroys it;
 * creation and resizing share one conversion from inside to outside size.
 */
#include "HostWindow.h"

#if defined(_WIN32)

namespace klamhost
{
namespace
{
constexpr const wchar_t* className = L"KlamTestHostWindow";
constexpr DWORD style = WS_POPUP;

// A frame would push left and top below zero, hence the subtraction; this borderless popup style
// leaves 800 x 600 unchanged.
SIZE outsideSize (int width, int height)
{
    RECT frame{ 0, 0, width, height };
    AdjustWindowRect (&frame, style, FALSE);
    return { frame.right - frame.left, frame.bottom - frame.top };
}
} // namespace

HostWindow::HostWindow (int width, int height, bool shown)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = className;
    // Fails for a second window, as the class exists by then; creation still finds it by name.
    RegisterClassW (&windowClass);

    const auto size = outsideSize (width, height);
    hwnd = CreateWindowExW (WS_EX_NOACTIVATE, className, L"Klam host", style, 40, 40, size.cx, size.cy, nullptr,
                            nullptr, windowClass.hInstance, nullptr);
    if (shown)
        ShowWindow (hwnd, SW_SHOWNOACTIVATE);
}

HostWindow::~HostWindow()
{
    if (hwnd != nullptr)
        DestroyWindow (hwnd);
}

void HostWindow::setInsideSize (int width, int height)
{
    const auto size = outsideSize (width, height);
    SetWindowPos (hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace klamhost

#endif
