// The keys of a host's plug-in window on Linux, through the built Klam.vst3: the X server delivers them to the
// plug-in's window once a click has given it the input focus, and the host asks onKeyDown about the ones it gets.
#if !defined(_WIN32)

#include "EditorWindow.h"
#include "Vst3Host.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace klamhost;

namespace
{
// The SDK's VirtualKeyCodes (keycodes.h, which the framework's copy of the SDK leaves out).
constexpr sb::int16 keySpace = 7;
constexpr sb::int16 keyUp = 12;

std::string thresholdId()
{
    uint32_t h = 0;
    for (const char* c = "threshold"; *c != 0; ++c)
        h = h * 31u + (uint32_t) (unsigned char) *c;
    return std::to_string (h & 0x7FFFFFFFu);
}
} // namespace

// The keys go to whichever window has the display's input focus, which another test's window could take: this runs
// on a display of its own (the EditorKeyboardOnAPrivateDisplay test).
TEST (Vst3EditorKeys, AKeyOnAClickedKnobIsOneHostGestureAndEveryKeyKlamDoesNotUseIsTheHosts)
{
    if (!EditorWindow::isDisplayAvailable() || std::getenv ("KLAM_PRIVATE_DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display of its own";

    PluginInstance plugin (sharedModule());
    ASSERT_TRUE (plugin.isValid());
    EditorWindow window (plugin);
    ASSERT_TRUE (window.isOpen()) << window.getError();
    for (int i = 0; i < 200 && !window.showsPicture(); ++i)
        window.runFor (std::chrono::milliseconds (20));
    ASSERT_TRUE (window.showsPicture());
    window.runFor (std::chrono::milliseconds (200));

    // Opening takes no focus, and while nothing of Klam has it every key is the host's.
    EXPECT_FALSE (window.hasInputFocus());
    auto* view = window.getView();
    EXPECT_EQ (view->onKeyDown (' ', keySpace, 0), sb::kResultFalse);
    EXPECT_EQ (view->onKeyDown (0, keyUp, 0), sb::kResultFalse);

    plugin.handler.recordingEdits = true;
    const double before = plugin.getParam (static_cast<vst::ParamID> (std::stoul (thresholdId())));
    ASSERT_TRUE (window.clickAt (533, 200)); // the threshold knob
    EXPECT_TRUE (window.hasInputFocus());
    plugin.handler.takeEdits(); // the click's own gesture, which moves nothing

    const std::vector<std::string> oneGesture{ "begin " + thresholdId(), "perform " + thresholdId(),
                                               "end " + thresholdId() };
    ASSERT_TRUE (window.pressKey (XK_Up));
    EXPECT_EQ (plugin.handler.takeEdits(), oneGesture);
    ASSERT_TRUE (window.pressKey (XK_Page_Down));
    EXPECT_EQ (plugin.handler.takeEdits(), oneGesture);
    // -12.5 dB, up a step and down ten: 0.9 dB lower on the 40 dB range.
    const double after = plugin.getParam (static_cast<vst::ParamID> (std::stoul (thresholdId())));
    EXPECT_NEAR (after - before, -0.9 / 40.0, 1e-6);

    // A key the knob does not use changes nothing and is the host's when it asks.
    ASSERT_TRUE (window.pressKey (XK_a));
    ASSERT_TRUE (window.pressKey (XK_space));
    EXPECT_TRUE (plugin.handler.takeEdits().empty());
    EXPECT_EQ (view->onKeyDown ('a', 0, 0), sb::kResultFalse);
    EXPECT_EQ (view->onKeyDown (' ', keySpace, 0), sb::kResultFalse);
    plugin.handler.recordingEdits = false;
}

#endif
