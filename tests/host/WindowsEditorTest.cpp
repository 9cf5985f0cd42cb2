// The editor as a Windows host shows it: the plug-in's view in a top-level window of the test's own, with this
// thread as the host's UI thread pumping the window messages, and what reaches the screen read back from it.
#if defined(_WIN32)

#include "HostWindow.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>
#include <windows.h>

using namespace klamhost;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int blockSize = 480;
// The gain-reduction meter on the design canvas, which the editor shows at scale 1 when opened.
constexpr RECT meterArea{ 24, 92, 24 + 420, 92 + 460 };

/** Dispatches this thread's window messages, calling `between` about every 10 ms, until `done` returns true or
    the time is up; returns whether `done` did. */
template <typename Between, typename Done>
bool pumpUntil (std::chrono::milliseconds limit, Between&& between, Done&& done)
{
    const auto end = Clock::now() + limit;

    while (Clock::now() < end)
    {
        MSG message;

        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }

        if (done())
            return true;

        between();
        Sleep (10);
    }

    return false;
}

/** The pixels of an area of the window's inside as the screen shows them, copied from the screen itself. */
std::vector<uint32_t> screenPixels (HWND window, const RECT& area)
{
    POINT origin{ area.left, area.top };
    ClientToScreen (window, &origin);
    const int width = area.right - area.left, height = area.bottom - area.top;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC screen = GetDC (nullptr);
    HDC memory = CreateCompatibleDC (screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> pixels;

    if (bitmap != nullptr)
    {
        auto* previous = SelectObject (memory, bitmap);
        BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        pixels.resize (static_cast<size_t> (width) * static_cast<size_t> (height));
        std::memcpy (pixels.data(), bits, pixels.size() * sizeof (uint32_t));
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }

    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return pixels;
}

size_t colourCount (const std::vector<uint32_t>& pixels)
{
    return std::set<uint32_t> (pixels.begin(), pixels.end()).size();
}
} // namespace

// Windows' own paint pacing waits for the display's vertical blank, which Wine never reports: the meter must
// move on the screen all the same while audio plays.
TEST (WindowsEditor, TheMeterMovesOnTheScreenWhileAudioPlays)
{
    ASSERT_TRUE (sharedModule().isLoaded()) << sharedModule().getError();
    PluginInstance plugin (sharedModule());
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.start (48000.0, blockSize));

    sb::IPtr<sb::IPlugView> view = sb::owned (plugin.controller->createView (vst::ViewType::kEditor));
    ASSERT_TRUE (view);
    ASSERT_EQ (view->isPlatformTypeSupported (sb::kPlatformTypeHWND), sb::kResultTrue);
    sb::ViewRect size{};
    ASSERT_EQ (view->getSize (&size), sb::kResultOk);

    HostWindow window (size.getWidth(), size.getHeight());
    ASSERT_NE (window.hwnd, nullptr);
    ASSERT_EQ (view->attached (window.hwnd, sb::kPlatformTypeHWND), sb::kResultOk);
    // Detached before its window goes, however the test ends, as a host closes its plug-in window.
    const struct Detach
    {
        sb::IPlugView& view;
        ~Detach() { view.removed(); }
    } detach{ *view };

    // A steady 1 kHz tone at -1 dBFS, about 12 dB over the default threshold.
    std::vector<float> left (blockSize), right (blockSize), outLeft (blockSize), outRight (blockSize);
    float* inputs[] = { left.data(), right.data() };
    float* outputs[] = { outLeft.data(), outRight.data() };
    long long sample = 0;
    const auto playBlock = [&]
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
            left[(size_t) i] = right[(size_t) i] =
                0.89f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 1000.0 * (double) sample / 48000.0));

        plugin.process (inputs, outputs, blockSize, nullptr);
    };

    // The window's first picture, painted when it was shown: a drawn meter, not one flat colour.
    std::vector<uint32_t> silent;
    const auto nothing = [] {};
    ASSERT_TRUE (pumpUntil (std::chrono::seconds (10), nothing,
                            [&] { return colourCount (silent = screenPixels (window.hwnd, meterArea)) > 20; }))
        << "the editor never showed its meter";
    // Without audio the meter keeps that picture.
    pumpUntil (std::chrono::milliseconds (300), nothing, [] { return false; });
    ASSERT_TRUE (screenPixels (window.hwnd, meterArea) == silent) << "the meter changed without audio";

    EXPECT_TRUE (pumpUntil (std::chrono::seconds (10), playBlock,
                            [&] { return screenPixels (window.hwnd, meterArea) != silent; }))
        << "the meter on the screen did not move while audio played";
}

#endif
