// The real editor in this process, as assistive technology and a keyboard user meet it: the accessibility
// tree the framework hands to the platform's bridge, its actions, and the keys. Built and run on Linux and,
// through the framework's UI Automation bridge, on Windows under Wine.
#include "editor/KlamEditor.h"
#include "presets/BuiltInPresets.h"

#include <gtest/gtest.h>

#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace
{
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

template <typename Condition>
bool pumpUntil (Condition done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (10);
    }
    return true;
}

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
    }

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
