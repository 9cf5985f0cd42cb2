#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A knob's slider: the framework's, with keys that move it as one host gesture each. */
class KnobSlider final : public juce::Slider
{
public:
    KnobSlider();

    /** The value `key` moves the knob to, or nothing for a key the knob leaves to its parents: arrows one step,
        Page Up and Page Down ten, Home and End the ends, Delete and Backspace the default. */
    std::optional<double> valueForKey (const juce::KeyPress& key) const;

    /** Moves to valueForKey inside one change gesture; Return opens the value box for typing. */
    bool keyPressed (const juce::KeyPress&) override;

    /** After the framework makes its value box, keeps that box out of the Tab order. */
    void lookAndFeelChanged() override;
    void enablementChanged() override;

    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    void keepValueBoxOutOfTabOrder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
};
