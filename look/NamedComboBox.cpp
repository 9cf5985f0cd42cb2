/*
 * Gives the combo box an accessibility handler that reports its text as a read-only value, offers
 * press and showMenu, which both open the popup, and derives the expanded state from that popup.
 * The handler and its value object keep plain references to the box, so neither may outlive it.
 */
#include "look/NamedComboBox.h"

namespace
{
class ChosenText final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ChosenText (const juce::ComboBox& b) : box (b) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return box.getText(); }
    // A request to set the value is dropped, in keeping with isReadOnly.
    void setValueAsString (const juce::String&) override {}

private:
    const juce::ComboBox& box;
};

// The framework's own handler names the box by its text, so a reader would say the preset twice and never what
// the box is for.
class NamedComboBoxHandler final : public juce::AccessibilityHandler
{
public:
    explicit NamedComboBoxHandler (juce::ComboBox& b)
        : AccessibilityHandler (b, juce::AccessibilityRole::comboBox,
                                juce::AccessibilityActions()
                                    .addAction (juce::AccessibilityActionType::press, [&b] { b.showPopup(); })
                                    .addAction (juce::AccessibilityActionType::showMenu, [&b] { b.showPopup(); }),
                                juce::AccessibilityHandler::Interfaces{ std::make_unique<ChosenText> (b) }),
          box (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        // Worked out afresh on each call: expandable plus expanded while the popup is active,
        // expandable plus collapsed otherwise.
        auto state = AccessibilityHandler::getCurrentState().withExpandable();
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

private:
    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> NamedComboBox::createAccessibilityHandler()
{
    return std::make_unique<NamedComboBoxHandler> (*this);
}
