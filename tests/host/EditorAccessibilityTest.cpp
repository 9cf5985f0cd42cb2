// The real editor in this process, as assistive technology and a keyboard user meet it: the accessibility
// tree the framework hands to the platform's bridge, its actions, and the keys. Built and run on Linux and,
// through the framework's UI Automation bridge, on Windows under Wine.
#include "MessagePump.h"
#include "editor/KlamEditor.h"
#include "look/SharedSettings.h"
#include "presets/BuiltInPresets.h"

#include <gtest/gtest.h>

#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace
{
#if !defined(_WIN32)
// A bare test display has no window manager; the framework's requests for its atoms fail harmlessly, as in a
// host, instead of ending the process through Xlib's default handler.
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}
#endif

const char* roleName (juce::AccessibilityRole role)
{
    switch (role)
    {
        case juce::AccessibilityRole::button: return "button";
        case juce::AccessibilityRole::toggleButton: return "toggleButton";
        case juce::AccessibilityRole::radioButton: return "radioButton";
        case juce::AccessibilityRole::comboBox: return "comboBox";
        case juce::AccessibilityRole::slider: return "slider";
        case juce::AccessibilityRole::label: return "label";
        case juce::AccessibilityRole::staticText: return "staticText";
        case juce::AccessibilityRole::editableText: return "editableText";
        case juce::AccessibilityRole::menuItem: return "menuItem";
        case juce::AccessibilityRole::popupMenu: return "popupMenu";
        case juce::AccessibilityRole::group: return "group";
        case juce::AccessibilityRole::dialogWindow: return "dialogWindow";
        case juce::AccessibilityRole::window: return "window";
        case juce::AccessibilityRole::unspecified: return "unspecified";
        default: return "other";
    }
}

/** One element as a screen reader reads it. */
struct Element
{
    juce::String role, title, value;
    bool checked = false, pressable = false, settable = false, hasDescription = false;
    int depth = 0;

    bool operator== (const Element& o) const
    {
        return role == o.role && title == o.title && value == o.value && checked == o.checked
               && pressable == o.pressable && settable == o.settable && hasDescription == o.hasDescription
               && depth == o.depth;
    }
};

std::ostream& operator<< (std::ostream& out, const Element& e)
{
    return out << juce::String::repeatedString ("  ", e.depth).toStdString() << e.role << " \"" << e.title << "\" = \""
               << e.value << "\"" << (e.checked ? " checked" : "") << (e.pressable ? " press" : "")
               << (e.settable ? " set" : "") << (e.hasDescription ? " described" : "");
}

Element read (const juce::AccessibilityHandler& h, int depth)
{
    Element e;
    e.role = roleName (h.getRole());
    e.title = h.getTitle();
    e.depth = depth;
    if (auto* value = h.getValueInterface())
    {
        e.value = value->getCurrentValueAsString();
        e.settable = !value->isReadOnly();
    }
    e.checked = h.getCurrentState().isChecked();
    e.pressable = h.getActions().contains (juce::AccessibilityActionType::press);
    e.hasDescription = h.getDescription().isNotEmpty();
    return e;
}

void walk (const juce::AccessibilityHandler& h, int depth, std::vector<Element>& out)
{
    for (auto* child : h.getChildren())
    {
        out.push_back (read (*child, depth));
        walk (*child, depth + 1, out);
    }
}

std::vector<Element> treeOf (juce::Component& root)
{
    std::vector<Element> elements;
    if (auto* h = root.getAccessibilityHandler())
        walk (*h, 0, elements);
    return elements;
}

juce::AccessibilityHandler* findElement (juce::Component& root, const juce::String& title)
{
    std::function<juce::AccessibilityHandler*(juce::AccessibilityHandler&)> search =
        [&] (juce::AccessibilityHandler& h) -> juce::AccessibilityHandler*
    {
        for (auto* child : h.getChildren())
        {
            if (child->getTitle() == title)
                return child;
            if (auto* found = search (*child))
                return found;
        }
        return nullptr;
    };
    auto* h = root.getAccessibilityHandler();
    return h != nullptr ? search (*h) : nullptr;
}

float valueOf (KlamProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
} // namespace

class EditorAccessibility : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if !defined(_WIN32)
        ignoreXErrors();
#endif
        // Windows keeps the theme in the test prefix's application data, shared by every test of the run.
        themeAtStart = themeIndexOf (loadSavedTheme());
        processor = std::make_unique<KlamProcessor>();
        editor.reset (dynamic_cast<KlamEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->announce = [this] (const juce::String& text) { announced.add (text); };
        // On the desktop, as in a host's window: the framework gives elements only to components in a window.
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (50);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        processor.reset();
        pump (20);
        saveThemeIndex (themeAtStart);
    }

    int themeAtStart = 0;

    std::unique_ptr<KlamProcessor> processor;
    std::unique_ptr<KlamEditor> editor;
    juce::StringArray announced;
};

TEST_F (EditorAccessibility, EveryControlIsOneElementWithItsRoleTitleValueStateAndActionsInReadingOrder)
{
    // role, title, value, checked, press, settable, described, depth
    const auto radio = [] (const char* title, bool checked)
    { return Element{ "radioButton", title, "", checked, true, false, false, 1 }; };
    const std::vector<Element> expected{
        { "button", "Help", "", false, true, false, true, 0 },
        { "comboBox", "Preset", "DEFAULT", false, true, false, true, 0 },
        { "button", "Save preset", "", false, true, false, true, 0 },
        { "button", "Listen", "not listening", false, true, false, true, 0 },
        { "button", "Colors", "", false, true, false, true, 0 },
        { "staticText", "Gain reduction", "gain reduction 0.0 dB, in below -60 dB, out below -60 dB", false, false,
          false, true, 0 },
        { "slider", "Threshold", "-12.5 DB", false, false, true, true, 0 },
        { "slider", "Makeup", "0.0 DB", false, false, true, true, 0 },
        { "slider", "Mix", "100%", false, false, true, true, 0 },
        { "slider", "Sidechain HPF", "OFF", false, false, true, true, 0 },
        { "group", "Ratio", "", false, false, false, true, 0 },
        radio ("2:1", true),
        radio ("4:1", false),
        radio ("10:1", false),
        { "group", "Attack", "", false, false, false, true, 0 },
        radio ("0.1 ms", false),
        radio ("0.3 ms", false),
        radio ("1 ms", false),
        radio ("3 ms", false),
        radio ("10 ms", false),
        radio ("30 ms", true),
        { "group", "Release", "", false, false, false, true, 0 },
        radio ("0.1 s", false),
        radio ("0.3 s", false),
        radio ("0.6 s", false),
        radio ("1.2 s", false),
        radio ("Auto", true),
    };
    const auto tree = treeOf (*editor);
    ASSERT_EQ (tree.size(), expected.size());
    for (size_t i = 0; i < tree.size(); ++i)
        EXPECT_EQ (tree[i], expected[i]) << "element " << i;

    // A description is a sentence of the help page's.
    EXPECT_EQ (findElement (*editor, "Threshold")->getDescription(),
               "How loud it has to get before Klam squeezes. Lower = more squeeze.");
    EXPECT_TRUE (findElement (*editor, "Listen")->getDescription().startsWith ("press it and play the loudest part"));

    // The values follow the parameters and the meter.
    processor->applyPreset (4);
    editor->meter.gainReductionDb = 3.2f;
    editor->meter.inputDb = -14.2f;
    editor->meter.outputDb = -12.0f;
    editor->timerCallback();
    EXPECT_EQ (Meter::spokenLevels (3.24f, -14.2f, -12.0f), "gain reduction 3.2 dB, in -14 dB, out -12 dB");
    // The meter's text is read again at most four times a second.
    ASSERT_TRUE (pumpUntil (
        [this]
        {
            return findElement (*editor, "Gain reduction")->getValueInterface()->getCurrentValueAsString()
                   != "gain reduction 0.0 dB, in below -60 dB, out below -60 dB";
        },
        2000));
    EXPECT_TRUE (findElement (*editor, "10:1")->getCurrentState().isChecked());
    EXPECT_FALSE (findElement (*editor, "2:1")->getCurrentState().isChecked());
    EXPECT_EQ (findElement (*editor, "Preset")->getValueInterface()->getCurrentValueAsString(), "PARALLEL SMASH");
}

TEST_F (EditorAccessibility, ActionsSetTheKnobsPressTheChoicesAndRunListenLikeTheMouse)
{
    auto* threshold = findElement (*editor, "Threshold")->getValueInterface();
    const auto range = threshold->getRange();
    EXPECT_EQ (range.getMinimumValue(), -40.0);
    EXPECT_EQ (range.getMaximumValue(), 0.0);
    EXPECT_NEAR (range.getInterval(), 0.1, 1e-6); // one step, as a screen reader increments
    threshold->setValue (-20.0);
    EXPECT_FLOAT_EQ (valueOf (*processor, "threshold"), -20.0f);
    threshold->setValue (threshold->getCurrentValue() + range.getInterval());
    EXPECT_FLOAT_EQ (valueOf (*processor, "threshold"), -19.9f);
    findElement (*editor, "Mix")->getValueInterface()->setValueAsString ("40 %");
    EXPECT_FLOAT_EQ (valueOf (*processor, "mix"), 40.0f);
    EXPECT_EQ (findElement (*editor, "Mix")->getValueInterface()->getCurrentValueAsString(), "40%");

    // A press is a click, which the framework delivers from the message loop.
    ASSERT_TRUE (findElement (*editor, "4:1")->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_TRUE (pumpUntil ([this] { return valueOf (*processor, "ratio") == 1.0f; }, 1000));
    editor->timerCallback();
    EXPECT_TRUE (findElement (*editor, "4:1")->getCurrentState().isChecked());
    // A radio button is only pressed: there is no toggle that would unlight it behind the parameter's back.
    EXPECT_FALSE (findElement (*editor, "4:1")->getActions().contains (juce::AccessibilityActionType::toggle));

    ASSERT_TRUE (findElement (*editor, "Listen")->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_TRUE (pumpUntil ([this] { return processor->listenRequested.load(); }, 1000));
    EXPECT_EQ (findElement (*editor, "Listen")->getValueInterface()->getCurrentValueAsString(), "listening, 0 %");

    ASSERT_TRUE (findElement (*editor, "Help")->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (pumpUntil ([this] { return editor->isHelpShown(); }, 1000));
    auto* page = findElement (*editor, "Help page");
    ASSERT_NE (page, nullptr);
    EXPECT_TRUE (page->getValueInterface()->getCurrentValueAsString().contains (
        "THRESHOLD. How loud it has to get before Klam squeezes."));
    editor->setHelpShown (false);
}

TEST_F (EditorAccessibility, TheSaveDialogAndTheColourMenuAreReadAndWorkedThroughTheirElements)
{
    ASSERT_TRUE (findElement (*editor, "Save preset")->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog != nullptr; }, 1000));
    auto& dialog = *editor->saveDialog;
    ASSERT_TRUE (pumpUntil ([&dialog] { return dialog.getAccessibilityHandler() != nullptr; }, 1000));
    EXPECT_EQ (read (*dialog.getAccessibilityHandler(), 0).role, "dialogWindow");
#if defined(_WIN32)
    // The field has the focus with its text selected, so typing at once names the preset (on Linux the same is
    // checked with real keys on a display of its own).
    auto* fieldEditor = dialog.getTextEditor ("name");
    ASSERT_TRUE (pumpUntil ([fieldEditor] { return fieldEditor->hasKeyboardFocus (false); }, 2000));
    EXPECT_EQ (fieldEditor->getHighlightedRegion(), juce::Range<int> (0, fieldEditor->getText().length()));
#endif
    auto* field = findElement (dialog, "Preset name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (read (*field, 0).role, "editableText");
    ASSERT_NE (field->getTextInterface(), nullptr);
    EXPECT_EQ (field->getTextInterface()->getAllText(), "MY KLAM");
    field->getTextInterface()->setText ("MY SPOKEN MIX");
    auto* save = findElement (dialog, "SAVE");
    ASSERT_NE (save, nullptr);
    EXPECT_NE (findElement (dialog, "CANCEL"), nullptr);
    ASSERT_TRUE (save->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (pumpUntil ([this] { return editor->saveDialog == nullptr; }, 1000));
    EXPECT_EQ (processor->getCurrentPresetName(), "MY SPOKEN MIX");
    EXPECT_EQ (announced, juce::StringArray ("SAVED PRESET MY SPOKEN MIX"));

// Under Wine the framework takes ten seconds to take a menu's window down, however the menu is closed: the menus
// are worked on Linux only, where the same code closes them at once.
#if !defined(_WIN32)
    ASSERT_TRUE (findElement (*editor, "Colors")->getActions().invoke (juce::AccessibilityActionType::press));
    juce::Component* menu = nullptr;
    ASSERT_TRUE (pumpUntil (
        [&menu]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c->isVisible() && c->getName() == "menu")
                    menu = c;
            return menu != nullptr && menu->getAccessibilityHandler() != nullptr;
        },
        2000));
    std::vector<Element> items;
    for (const auto& e : treeOf (*menu))
        if (e.role == "menuItem")
            items.push_back (e);
    ASSERT_EQ (items.size(), 7u);
    juce::StringArray titles;
    for (const auto& item : items)
        titles.add (item.title);
    EXPECT_EQ (titles, juce::StringArray ({ "COLORS", "GOLD", "ICE", "RED", "MINT", "VIOLET", "LIGHT" }));
    EXPECT_TRUE (items[1].checked);
    EXPECT_FALSE (items[6].checked);
    auto* light = findElement (*menu, "LIGHT");
    ASSERT_TRUE (light->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (pumpUntil ([this] { return juce::String (editor->getCurrentTheme().name) == "LIGHT"; }, 2000));
#endif
}

TEST_F (EditorAccessibility, WhatTheStatusLineTellsIsAnnouncedOnceAndTheMeterNever)
{
    editor->timerCallback();
    EXPECT_TRUE (announced.isEmpty()) << announced.joinIntoString ("|");

    processor->applyPreset (1);
    for (int i = 0; i < 3; ++i)
        editor->timerCallback();
    EXPECT_EQ (announced, juce::StringArray ("PRESET " + juce::String (builtInPresets[1].name)));
    announced.clear();

    // LISTEN with no audio: the instruction once, then why it stopped once.
    editor->listenButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return processor->getListenMessage().isNotEmpty(); }, 10000));
    for (int i = 0; i < 3; ++i)
        editor->timerCallback();
    EXPECT_EQ (announced,
               juce::StringArray ({ "LISTENING: PLAY THE LOUD PART FOR 6 SECONDS", "PRESS PLAY FIRST, THEN LISTEN" }));
    for (const auto& text : announced)
        EXPECT_FALSE (text.containsIgnoreCase ("gain reduction"));
}

//==============================================================================
namespace
{
/** What the processor's parameters tell a host, in order: gestures and values. */
class GestureLog final : public juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog (KlamProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int index, float) override { log.add ("set " + idOf (index)); }
    void parameterGestureChanged (int index, bool starting) override
    {
        log.add ((starting ? "begin " : "end ") + idOf (index));
    }

    /** The entries so far, emptied. */
    juce::StringArray take() { return std::exchange (log, {}); }

private:
    KlamProcessor& processor;
    juce::StringArray log;

    juce::String idOf (int index) const
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return withId != nullptr ? withId->paramID : juce::String (index);
    }
};

juce::StringArray oneGesture (const juce::String& id)
{
    return { "begin " + id, "set " + id, "end " + id };
}
} // namespace

// The focus and the keys, driven through the editor's window as the platform delivers them. On Linux the window
// must keep the display's input focus, which another test's window could take: these run on a display of their
// own (the EditorKeyboardOnAPrivateDisplay test). Windows gives each Wine desktop's windows their own focus.
class EditorKeyboard : public EditorAccessibility
{
protected:
    void SetUp() override
    {
#if !defined(_WIN32)
        if (std::getenv ("KLAM_PRIVATE_DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display of its own";
#endif
        EditorAccessibility::SetUp();
        editor->stopTimer();
        editor->timerCallback();
    }

    /** A key as the window receives it: down, then pressed; true when Klam used it. */
    bool press (const juce::KeyPress& key)
    {
        auto* peer = editor->getPeer();
        peer->handleKeyUpOrDown (true);
        const bool used = peer->handleKeyPress (key);
        peer->handleKeyUpOrDown (false);
        return used;
    }

    /** A click of the mouse at `point` in the window, as the platform delivers one. */
    void click (juce::Point<int> point)
    {
        auto* peer = editor->getPeer();
        const auto position = point.toFloat();
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time + 20);
        pump (30);
    }

    static juce::Component* focused()
    {
        return juce::Component::getCurrentlyFocusedComponent();
    }

    bool focusOn (juce::Component& control)
    {
        // Asked again until it holds: the framework takes the focus only once the window can have the display's.
        return pumpUntil (
            [&control]
            {
                if (!control.hasKeyboardFocus (false))
                    control.grabKeyboardFocus();
                return control.hasKeyboardFocus (false);
            },
            2000);
    }

    static juce::Point<int> centreOf (juce::Component& c, juce::Component& in)
    {
        return in.getLocalArea (&c, c.getLocalBounds()).getCentre();
    }
};

TEST_F (EditorKeyboard, TheEditorTakesNoFocusUntilAControlIsClickedAndTabGoesRoundInReadingOrder)
{
    EXPECT_FALSE (editor->hasKeyboardFocus (true));
    // A key while nothing of Klam has the focus is the host's.
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_FALSE (editor->hasKeyboardFocus (true));

    // Clicks on the meter and on the background leave the focus where it was.
    click (centreOf (editor->meter, *editor));
    click ({ 300, 30 });
    EXPECT_FALSE (editor->hasKeyboardFocus (true));

    click (centreOf (editor->thresholdKnob.slider, *editor));
    ASSERT_TRUE (pumpUntil ([this] { return editor->thresholdKnob.slider.hasKeyboardFocus (false); }, 2000));

    ASSERT_TRUE (focusOn (editor->helpButton));
    const std::vector<juce::Component*> order{ &editor->helpButton,
                                               &editor->presetBox,
                                               &editor->saveButton,
                                               &editor->listenButton,
                                               &editor->colourButton,
                                               &editor->thresholdKnob.slider,
                                               &editor->makeupKnob.slider,
                                               &editor->mixKnob.slider,
                                               &editor->hpfKnob.slider,
                                               &editor->ratioPills.getSegment (0), // the lit choice of each row
                                               &editor->attackPills.getSegment (5),
                                               &editor->releasePills.getSegment (4),
                                               &editor->helpButton };
    for (size_t i = 1; i < order.size(); ++i)
    {
        EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
        EXPECT_EQ (focused(), order[i]) << "after tab " << i;
    }
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (focused(), order[order.size() - 2]);
}

TEST_F (EditorKeyboard, KnobKeysMoveByStepsToTheEndsAndToTheDefaultEachAsOneGesture)
{
    auto& slider = editor->thresholdKnob.slider;
    ASSERT_TRUE (focusOn (slider));
    GestureLog gestures (*processor);

    struct Case
    {
        int key;
        float thresholdDb;
    };
    const Case cases[] = {
        { juce::KeyPress::upKey, -12.4f },        { juce::KeyPress::rightKey, -12.3f },
        { juce::KeyPress::downKey, -12.4f },      { juce::KeyPress::leftKey, -12.5f },
        { juce::KeyPress::pageUpKey, -11.5f },    { juce::KeyPress::pageDownKey, -12.5f },
        { juce::KeyPress::endKey, 0.0f },         { juce::KeyPress::homeKey, -40.0f },
        { juce::KeyPress::deleteKey, -12.5f },    { juce::KeyPress::pageDownKey, -13.5f },
        { juce::KeyPress::backspaceKey, -12.5f },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (press (juce::KeyPress (c.key)));
        EXPECT_NEAR (valueOf (*processor, "threshold"), c.thresholdDb, 1e-4f) << "key " << c.key;
        EXPECT_EQ (gestures.take(), oneGesture ("threshold")) << "key " << c.key;
    }

    // At an end the key is still the knob's and changes nothing.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::homeKey)));
    gestures.take();
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (gestures.take().isEmpty());

    // The filter's knob steps by its own step, a hertz.
    ASSERT_TRUE (focusOn (editor->hpfKnob.slider));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::pageUpKey)));
    EXPECT_FLOAT_EQ (valueOf (*processor, "hpf"), 10.0f);
    EXPECT_EQ (gestures.take(), oneGesture ("hpf"));

    // Keys the knob does not use go on to the host, changing nothing.
    for (const auto& key : { juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::spaceKey),
                             juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::commandModifier, 0) })
        EXPECT_FALSE (press (key)) << key.getTextDescription();
    EXPECT_TRUE (gestures.take().isEmpty());

    // Return opens the value box for typing, as a click on the value does.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (pumpUntil ([] { return dynamic_cast<juce::TextEditor*> (focused()) != nullptr; }, 1000));
}

TEST_F (EditorKeyboard, LeftAndRightChooseInARowAndSpaceReturnAndEscapeWorkTheButtonsMenusAndPage)
{
    GestureLog gestures (*processor);
    ASSERT_TRUE (focusOn (editor->ratioPills.getSegment (0)));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_FLOAT_EQ (valueOf (*processor, "ratio"), 1.0f);
    EXPECT_EQ (gestures.take(), oneGesture ("ratio"));
    EXPECT_EQ (focused(), &editor->ratioPills.getSegment (1));
    editor->timerCallback();
    EXPECT_TRUE (editor->ratioPills.getSegment (1).getToggleState());
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::rightKey))); // the last choice: nothing further
    EXPECT_FLOAT_EQ (valueOf (*processor, "ratio"), 2.0f);
    EXPECT_EQ (gestures.take(), oneGesture ("ratio"));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_FLOAT_EQ (valueOf (*processor, "ratio"), 1.0f);
    EXPECT_EQ (gestures.take(), oneGesture ("ratio"));
    editor->timerCallback();
    // Tab leaves the row from the lit choice.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (focused(), &editor->attackPills.getSegment (5));

    // Space and Return press the focused button, as a click does.
    ASSERT_TRUE (focusOn (editor->listenButton));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (pumpUntil ([this] { return processor->listenRequested.load(); }, 1000));

    ASSERT_TRUE (focusOn (editor->helpButton));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([this] { return editor->isHelpShown(); }, 1000));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor->isHelpShown());

// Under Wine the framework takes ten seconds to take a menu's window down, however the menu is closed: the menus
// are worked on Linux only, where the same code closes them at once.
#if !defined(_WIN32)
    // The colour menu opens from the keyboard and Escape closes it with the theme as it was.
    const juce::String themeBefore = editor->getCurrentTheme().name;
    ASSERT_TRUE (focusOn (editor->colourButton));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    const auto menuShown = []
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c->isVisible() && c->getName() == "menu")
                return true;
        return false;
    };
    ASSERT_TRUE (pumpUntil (menuShown, 2000));
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([&menuShown] { return !menuShown(); }, 2000));
    EXPECT_EQ (juce::String (editor->getCurrentTheme().name), themeBefore);

    // The preset box opens its menu from Space too.
    ASSERT_TRUE (focusOn (editor->presetBox));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (pumpUntil ([this] { return editor->presetBox.isPopupActive(); }, 2000));
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([this] { return !editor->presetBox.isPopupActive(); }, 2000));
    EXPECT_EQ (processor->getCurrentPresetName(), "DEFAULT");
#endif
}

TEST_F (EditorKeyboard, TheFocusRingShowsInTheAccentOfEveryThemeOnEveryKindOfControlAfterAKeyAndNotAfterAClick)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getParentDirectory()
                            .getParentDirectory()
                            .getChildFile ("artifacts")
                            .getChildFile ("focus");
    ASSERT_TRUE (folder.createDirectory());

    // The button, the combo box, the knob and a lit choice: each kind of control the look draws.
    juce::Component* const controls[] = { &editor->saveButton, &editor->presetBox, &editor->thresholdKnob.slider,
                                          &editor->ratioPills.getSegment (0) };
    const auto accentPixels = [this] (juce::Component& control)
    {
        const auto area = editor->getLocalArea (&control, control.getLocalBounds()).expanded (2);
        const auto image = editor->createComponentSnapshot (area, true, 1.0f);
        const auto accent = editor->getCurrentTheme().accent();
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)) <= 24; };
                count += near (c.getRed(), accent.getRed()) && near (c.getGreen(), accent.getGreen())
                         && near (c.getBlue(), accent.getBlue());
            }
        return count;
    };

    for (int theme = 1; theme <= 6; ++theme)
    {
        editor->applyThemeChoice (theme);
        const juce::String name = editor->getCurrentTheme().name;
        for (auto* control : controls)
        {
            ASSERT_TRUE (focusOn (*control));
            click ({ 300, 30 }); // a click: no ring
            EXPECT_LT (accentPixels (*control), 4) << name << " " << control->getTitle();
            editor->getPeer()->handleKeyUpOrDown (true); // a key: the ring
            EXPECT_GT (accentPixels (*control), 60) << name << " " << control->getTitle();
        }

        ASSERT_TRUE (focusOn (editor->thresholdKnob.slider));
        const auto file = folder.getChildFile ("focus-ring-" + name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (
            editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), out));
    }
}
