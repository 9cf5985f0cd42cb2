#pragma once

#include "shells/lv2/KlamLv2Plugin.h"

#include <lv2/ui/ui.h>

#include <memory>

/** The editor as an X11 UI embedded in the host's window, on the instance it edits (the host gives
    instance access). A parameter the editor changes is written back to its control port, so the
    host's own controls and automation follow. */
class KlamLv2Ui final : private juce::Component,
                        private juce::ComponentListener,
                        private juce::AudioProcessorParameter::Listener
{
public:
    KlamLv2Ui (KlamLv2Plugin& plugin, LV2UI_Widget parent, const LV2UI_Resize* resize, LV2UI_Write_Function write,
               LV2UI_Controller controller, LV2UI_Widget* widget);
    ~KlamLv2Ui() override;

    /** The host's own size for the window. */
    int resizeTo (int width, int height);

    /** The host's idle call: the framework's events run on the host's UI thread. */
    void idle();

private:
    struct EventLoop;

    void resized() override;
    void paint (juce::Graphics&) override;
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void requestResize();

    std::unique_ptr<EventLoop> eventLoop;
    KlamLv2Plugin& plugin;
    const LV2UI_Resize* hostResize;
    LV2UI_Write_Function writePort;
    LV2UI_Controller controller;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingForHost = false;

    JUCE_DECLARE_NON_COPYABLE (KlamLv2Ui)
};
