// The editor as an LV2 host embeds it: the X11 UI in the bundle's library, on the running instance
// (instance access), inside a window of the host's own, driven by the host's idle calls on its UI
// thread, as jalv and Ardour drive it.

#include "Lv2TestHost.h"

#include "presets/BuiltInPresets.h"
#include "shells/lv2/KlamLv2Ports.h"

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace
{
struct UiHost
{
    int requestedWidth = 0, requestedHeight = 0;
    std::map<uint32_t, float> portWrites;

    static int resize (LV2UI_Feature_Handle handle, int width, int height)
    {
        auto& host = *static_cast<UiHost*> (handle);
        host.requestedWidth = width;
        host.requestedHeight = height;
        return 0;
    }

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (size == sizeof (float) && protocol == 0)
            static_cast<UiHost*> (controller)->portWrites[port] = *static_cast<const float*> (buffer);
    }
};

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

/** True when the window shows a picture: more than one colour in it. */
bool showsPicture (Display* display, Window window, int width, int height)
{
    XSync (display, False);
    auto* image = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;

    const auto first = XGetPixel (image, 0, 0);
    bool varied = false;
    for (int y = 0; y < height && !varied; y += 7)
        for (int x = 0; x < width && !varied; x += 7)
            varied = XGetPixel (image, x, y) != first;
    XDestroyImage (image);
    return varied;
}
} // namespace

TEST (Lv2Ui, TheEditorOpensInTheHostsWindowAndWritesTheParametersItChangesToTheirPorts)
{
    const char* displayName = std::getenv ("DISPLAY");
    if (displayName == nullptr || *displayName == 0)
        GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";

    XSetErrorHandler (ignoreXError);
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "cannot open " << displayName;

    ::setenv ("LV2_PATH", KLAM_LV2_BUNDLE_PARENT, 1);
    Lv2TestHost host{ 48000.0, 4096 };
    const auto* plugin = host.findPlugin ("urn:ferrule-works:klam");
    ASSERT_TRUE (host.instantiate (plugin));

    auto* uis = lilv_plugin_get_uis (plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    auto* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    auto* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
    auto* library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto getDescriptor = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (getDescriptor, nullptr);
    const auto* descriptor = getDescriptor (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->URI, lilv_node_as_uri (lilv_ui_get_uri (ui)));
    EXPECT_EQ (getDescriptor (1), nullptr);

    // The host's own window, wider than the editor, which asks for its size through ui:resize.
    constexpr int width = 1100, height = 650;
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
    // The tests share one display and their windows sit at its top left corner, on top of each other: the
    // window is drawn off the screen too, so that what is read back is its own picture, not another's.
    int compositeEvent = 0, compositeError = 0;
    if (XCompositeQueryExtension (display, &compositeEvent, &compositeError))
        XCompositeRedirectWindow (display, parent, CompositeRedirectAutomatic);
    XMapWindow (display, parent);
    XSync (display, False);

    UiHost uiHost;
    LV2UI_Resize resize{ &uiHost, UiHost::resize };
    LV2_Feature mapFeature{ LV2_URID__map, host.getMap() };
    LV2_Feature instanceFeature{ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (host.getInstance()) };
    LV2_Feature parentFeature{ LV2_UI__parent, reinterpret_cast<void*> (parent) };
    LV2_Feature idleFeature{ LV2_UI__idleInterface, nullptr };
    LV2_Feature resizeFeature{ LV2_UI__resize, &resize };
    const LV2_Feature* features[] = { &mapFeature,  &instanceFeature, &parentFeature,
                                      &idleFeature, &resizeFeature,   nullptr };

    LV2UI_Widget widget = nullptr;
    auto* handle = descriptor->instantiate (descriptor, "urn:ferrule-works:klam", bundle, UiHost::write, &uiHost,
                                            &widget, features);
    ASSERT_NE (handle, nullptr);
    // Torn down on every way out: an editor left open in the host's window crashes the process at exit.
    const std::unique_ptr<void, std::function<void (void*)>> teardown (handle,
                                                                       [&] (void*)
                                                                       {
                                                                           descriptor->cleanup (handle);
                                                                           XDestroyWindow (display, parent);
                                                                           XCloseDisplay (display);
                                                                           dlclose (library);
                                                                           lilv_free (bundle);
                                                                           lilv_free (binary);
                                                                           lilv_uis_free (uis);
                                                                       });
    EXPECT_NE (widget, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);
    EXPECT_NE (descriptor->extension_data (LV2_UI__resize), nullptr);

    const auto runIdle = [&] (std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            EXPECT_EQ (idle->idle (handle), 0);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
        }
    };

    // The editor asks for its size and draws from the host's idle calls; a loaded machine may take a while.
    for (int tick = 0; tick < 200 && !(uiHost.requestedWidth > 0 && showsPicture (display, parent, 1040, 600)); ++tick)
        runIdle (std::chrono::milliseconds (50));
    runIdle (std::chrono::milliseconds (100));
    EXPECT_EQ (uiHost.requestedWidth, 1040);
    EXPECT_EQ (uiHost.requestedHeight, 600);
    EXPECT_TRUE (showsPicture (display, parent, 1040, 600)) << "the editor drew nothing";

    // A preset chosen on the host's UI thread moves the editor's parameters; each reaches its port, so the
    // host's own controls follow.
    ASSERT_TRUE (host.restorePreset ("urn:ferrule-works:klam:preset3"));
    const auto allWritten = [&]
    {
        for (uint32_t i = 0; i < KlamLv2Ports::numParameters; ++i)
            if (builtInPresetValue (2, (int) i) != builtInPresetValue (0, (int) i)
                && uiHost.portWrites.count (KlamLv2Ports::firstParameter + i) == 0)
                return false;
        return true;
    };
    // The editor's timer takes the values to the ports; a loaded machine may take a while to run it.
    for (int tick = 0; tick < 100 && !allWritten(); ++tick)
        runIdle (std::chrono::milliseconds (50));
    runIdle (std::chrono::milliseconds (100));
    for (uint32_t i = 0; i < KlamLv2Ports::numParameters; ++i)
    {
        SCOPED_TRACE (i);
        const auto value = builtInPresetValue (2, (int) i);
        if (value != builtInPresetValue (0, (int) i))
        {
            ASSERT_EQ (uiHost.portWrites.count (KlamLv2Ports::firstParameter + i), 1u);
            EXPECT_EQ (uiHost.portWrites[KlamLv2Ports::firstParameter + i], value);
        }
    }
}
