#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A combo box that assistive technology names by its title, its chosen text being its value. */
class NamedComboBox final : public juce::ComboBox
{
public:
    NamedComboBox() = default;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NamedComboBox)
};
