// Included first: the framework's host-driven event loop needs its X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "shells/lv2/KlamLv2Ui.h"

struct KlamLv2Ui::EventLoop
{
    // While a UI is open its host's thread is the message thread, as in the framework's own shells.
    juce::HostDrivenEventLoop loop;
};

KlamLv2Ui::KlamLv2Ui (KlamLv2Plugin& pluginToEdit, LV2UI_Widget parent, const LV2UI_Resize* resize,
                      LV2UI_Write_Function write, LV2UI_Controller hostController, LV2UI_Widget* widget)
    : eventLoop (std::make_unique<EventLoop>()), plugin (pluginToEdit), hostResize (resize), writePort (write),
      controller (hostController), editor (plugin.getProcessor().createEditorIfNeeded())
{
    setSize (editor->getWidth(), editor->getHeight());
    addAndMakeVisible (*editor);
    setOpaque (true);
    setVisible (false);
    addToDesktop (0, parent);
    editor->addComponentListener (this);
    *widget = getWindowHandle();
    setVisible (true);
    requestResize();

    for (auto* parameter : plugin.getProcessor().getParameters())
        parameter->addListener (this);
}

KlamLv2Ui::~KlamLv2Ui()
{
    for (auto* parameter : plugin.getProcessor().getParameters())
        parameter->removeListener (this);

    editor->removeComponentListener (this);
    plugin.getProcessor().editorBeingDeleted (editor.get());
    editor.reset();

    // The window goes now, with its repaint timer: the event loop, a member, hands the message thread back
    // to the framework's own before the Component base would remove it, and that thread would then paint
    // a window this one is taking apart.
    removeFromDesktop();
}

int KlamLv2Ui::resizeTo (int width, int height)
{
    const juce::ScopedValueSetter<bool> forHost (resizingForHost, true);
    setSize (width, height);
    return 0;
}

void KlamLv2Ui::idle()
{
    eventLoop->loop.processPendingEvents();
}

void KlamLv2Ui::resized()
{
    const juce::ScopedValueSetter<bool> forHost (resizingForHost, true);
    editor->setBoundsConstrained (getLocalBounds());
}

void KlamLv2Ui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void KlamLv2Ui::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized && !resizingForHost)
        requestResize();
}

void KlamLv2Ui::requestResize()
{
    if (hostResize != nullptr && hostResize->ui_resize != nullptr)
        hostResize->ui_resize (hostResize->handle, editor->getWidth(), editor->getHeight());

    setSize (editor->getWidth(), editor->getHeight());
}

void KlamLv2Ui::parameterValueChanged (int parameterIndex, float newValue)
{
    // A restore on a host thread also notifies; the host takes port writes on its UI thread only.
    if (writePort == nullptr || !juce::MessageManager::getInstance()->isThisTheMessageThread() || parameterIndex < 0
        || parameterIndex >= static_cast<int> (KlamLv2Ports::numParameters))
        return;

    auto* parameter = plugin.getProcessor().parameters.getParameter (ParameterIds::all[parameterIndex]);
    const float plain = parameter->convertFrom0to1 (newValue);
    writePort (controller, KlamLv2Ports::firstParameter + static_cast<uint32_t> (parameterIndex), sizeof (float), 0,
               &plain);
}
