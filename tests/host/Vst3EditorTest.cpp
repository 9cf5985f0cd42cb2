// The editor view as hosts drive it: resized step by step at the display scalings hosts use, and, on Linux,
// several views on the one run loop a host gives all of its plug-in windows.

#include "Vst3Host.h"

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#if defined(_WIN32)
#include "HostWindow.h"
#else
#include "EditorWindow.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace klamhost;

namespace
{
/** One open editor view on the host's side, in a window of its own: on Linux an X11 window, whose thread (this one)
    the plug-in takes as its message thread; on Windows a top-level window of this thread, which is the plug-in's
    message thread there, left hidden: under Wine, painting every size of a drag up to 3640 x 2100 took a minute
    and says nothing about the sizes. */
class HostedView final
{
public:
    explicit HostedView (PluginInstance& plugin)
#if defined(_WIN32)
        : view (sb::owned (plugin.controller->createView (vst::ViewType::kEditor))), window (1040, 600, false)
    {
        attached =
            view && window.hwnd != nullptr && view->attached (window.hwnd, sb::kPlatformTypeHWND) == sb::kResultOk;
    }

    ~HostedView()
    {
        // Detached before its window goes, as a host closes its plug-in window.
        if (attached)
            view->removed();
    }
#else
        : window (plugin)
    {
    }
#endif

    HostedView (const HostedView&) = delete;
    HostedView& operator= (const HostedView&) = delete;

    sb::IPlugView* get() const
    {
#if defined(_WIN32)
        return attached ? view.get() : nullptr;
#else
        return window.isOpen() ? window.getView() : nullptr;
#endif
    }

    /** Gives the view a size as a host does: its own window first, then onSize. */
    sb::tresult applySize (sb::ViewRect& rect)
    {
#if defined(_WIN32)
        window.setInsideSize (rect.getWidth(), rect.getHeight());
#endif
        return get()->onSize (&rect);
    }

    void runMessages (int milliseconds)
    {
#if defined(_WIN32)
        runHostMessages (milliseconds);
#else
        window.runFor (std::chrono::milliseconds (milliseconds));
#endif
    }

private:
#if defined(_WIN32)
    sb::IPtr<sb::IPlugView> view;
    HostWindow window;
    bool attached = false;
#else
    EditorWindow window;
#endif
};

bool sameSize (const sb::ViewRect& a, const sb::ViewRect& b)
{
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

std::string describe (const sb::ViewRect& rect)
{
    return std::to_string (rect.getWidth()) + " x " + std::to_string (rect.getHeight());
}
} // namespace

// A host resizing a fixed-aspect view asks checkSizeConstraint, applies the answer with onSize and reads getSize
// back on every step of a drag; at a fractional scale each round trip must give the same size again.
TEST (Vst3Editor, AHostResizingTheViewAtAnyDisplayScaleGetsAStableSizeOfTheRightAspect)
{
#if !defined(_WIN32)
    if (!EditorWindow::isDisplayAvailable())
        GTEST_SKIP() << "no X display";
#endif

    ASSERT_TRUE (sharedModule().isLoaded()) << sharedModule().getError();
    const double aspect = 26.0 / 15.0;

    for (const double scale : { 1.0, 1.25, 1.5, 1.75 })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        PluginInstance plugin (sharedModule());
        ASSERT_TRUE (plugin.isValid());
        HostedView hosted (plugin);
        auto* view = hosted.get();
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->canResize(), sb::kResultTrue);

        sb::FUnknownPtr<sb::IPlugViewContentScaleSupport> scaling (view);
        ASSERT_TRUE (scaling);
        ASSERT_EQ (scaling->setContentScaleFactor ((float) scale), sb::kResultTrue);
        hosted.runMessages (20);

        const int smallest = (int) std::lround (780 * scale), largest = (int) std::lround (2080 * scale);

        for (int step = 0; step < 100; ++step)
        {
            // A drag across the whole range and a little past both ends, the height off the aspect either way.
            const int width = smallest - 40 + (largest - smallest + 80) * step / 99;
            sb::ViewRect rect (0, 0, width, (int) std::lround (width / aspect) + (step % 7 - 3) * 9);
            const auto requested = describe (rect);
            ASSERT_EQ (view->checkSizeConstraint (&rect), sb::kResultTrue);

            SCOPED_TRACE ("asked for " + requested + ", given " + describe (rect));
            EXPECT_GE (rect.getWidth(), smallest - 1);
            EXPECT_LE (rect.getWidth(), largest + 1);
            EXPECT_LE (std::min (std::abs (rect.getWidth() - rect.getHeight() * aspect),
                                 std::abs (rect.getHeight() - rect.getWidth() / aspect)),
                       1.0);

            for (int trip = 0; trip < 3; ++trip)
            {
                ASSERT_EQ (hosted.applySize (rect), sb::kResultTrue);
                hosted.runMessages (1);

                sb::ViewRect reported;
                ASSERT_EQ (view->getSize (&reported), sb::kResultTrue);
                ASSERT_TRUE (sameSize (reported, rect)) << "getSize reports " << describe (reported);

                ASSERT_EQ (view->checkSizeConstraint (&reported), sb::kResultTrue);
                ASSERT_TRUE (sameSize (reported, rect)) << "constrained again to " << describe (reported);
                rect = reported;
            }
        }
    }
}

#if !defined(_WIN32)
namespace
{
vst::ParamID thresholdId()
{
    uint32_t h = 0;

    for (const char* c = "threshold"; *c != 0; ++c)
        h = h * 31u + (uint32_t) (unsigned char) *c;

    return h & 0x7FFFFFFFu;
}
} // namespace

// Hosts on Linux hand every plug-in window the same run loop; when the user closes one, the others must go on
// painting and running their timers.
TEST (Vst3Editor, ClosingOneOfTwoViewsOnOneHostRunLoopLeavesTheOtherOneLive)
{
    if (!EditorWindow::isDisplayAvailable())
        GTEST_SKIP() << "no X display";

    ASSERT_TRUE (sharedModule().isLoaded()) << sharedModule().getError();
    PluginInstance first (sharedModule()), second (sharedModule());
    ASSERT_TRUE (first.isValid() && second.isValid());

    HostRunLoop loop;
    auto closing = std::make_unique<EditorWindow> (first, &loop);
    EditorWindow staying (second, &loop);
    ASSERT_TRUE (closing->isOpen()) << closing->getError();
    ASSERT_TRUE (staying.isOpen()) << staying.getError();

    // On a busy machine the first picture was seen to take seconds.
    for (int wait = 0; wait < 500 && !staying.showsPicture(); ++wait)
        loop.runFor (std::chrono::milliseconds (20));

    ASSERT_TRUE (staying.showsPicture());

    closing.reset();
    EXPECT_GT (loop.numEventHandlers(), 0u) << "the plug-in no longer listens on the host's run loop";

    loop.runFor (std::chrono::milliseconds (200));
    const auto before = staying.pictureHash();

    // The host moves a control of the remaining instance; its editor must show it.
    second.controller->setParamNormalized (thresholdId(), 0.95);
    bool repainted = false;

    for (int wait = 0; wait < 250 && !repainted; ++wait)
    {
        loop.runFor (std::chrono::milliseconds (20));
        repainted = staying.pictureHash() != before;
    }

    EXPECT_TRUE (repainted);
}
#endif
