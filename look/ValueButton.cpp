/*
 * Builds a button whose accessible value comes from the owner's valueText callback, with press
 * routed to triggerClick.
 */
#include "look/ValueButton.h"

namespace
{
class ReadOnlyText final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyText (const ValueButton& b) : button (b) {}

    bool isReadOnly() const override { return true; }
    // Asked anew at each read, so the callback may be set or replaced after the handler exists;
    // the test matters because calling an empty std::function throws.
    juce::String getCurrentValueAsString() const override { return button.valueText ? button.valueText() : ""; }
    void setValueAsString (const juce::String&) override {}

private:
    const ValueButton& button;
};
} // namespace

ValueButton::ValueButton (const juce::String& shownText, const juce::String& spokenTitle) : TextButton (shownText)
{
    setTitle (spokenTitle);
}

std::unique_ptr<juce::AccessibilityHandler> ValueButton::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { triggerClick(); }),
        juce::AccessibilityHandler::Interfaces{ std::make_unique<ReadOnlyText> (*this) });
}
