/*
 * Makes a text button act as one choice of a radio group: unmodified Left and Right go to onStep,
 * and the accessibility handler reports the toggle state as checked and turns a press into an
 * ordinary click.
 */
#include "look/PillSegment.h"

namespace
{
// A radio button that is pressed, never toggled: the lit segment follows the parameter, not the press.
class PillSegmentHandler final : public juce::AccessibilityHandler
{
public:
    explicit PillSegmentHandler (juce::Button& b)
        : AccessibilityHandler (
            b, juce::AccessibilityRole::radioButton,
            juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&b] { b.triggerClick(); })),
          button (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = AccessibilityHandler::getCurrentState().withCheckable();
        return button.getToggleState() ? state.withChecked() : state;
    }

private:
    juce::Button& button;
};
} // namespace

PillSegment::PillSegment (const juce::String& shownText, const juce::String& spokenText) : TextButton (shownText)
{
    setTitle (spokenText);
}

bool PillSegment::keyPressed (const juce::KeyPress& key)
{
    // isKeyCode ignores modifiers, so they are ruled out here; Shift+Left, say, goes on to
    // TextButton.
    if (onStep && !key.getModifiers().isAnyModifierKeyDown())
    {
        if (key.isKeyCode (juce::KeyPress::leftKey))
        {
            onStep (-1);
            // Consumed even when the row cannot move: with choice 0 lit, Pills::step clamps -1
            // back to 0 and returns, and the key still goes no further.
            return true;
        }
        if (key.isKeyCode (juce::KeyPress::rightKey))
        {
            onStep (1);
            return true;
        }
    }
    return TextButton::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> PillSegment::createAccessibilityHandler()
{
    return std::make_unique<PillSegmentHandler> (*this);
}
