#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A text button that tells assistive technology what it is doing through a value its owner gives. */
class ValueButton final : public juce::TextButton
{
public:
    /** Shows `shownText`; its accessible title is `spokenTitle`. */
    ValueButton (const juce::String& shownText, const juce::String& spokenTitle);

    /** The accessible value; empty gives none. */
    std::function<juce::String()> valueText;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueButton)
};
