#include "look/KnobSlider.h"

KnobSlider::KnobSlider()
{
    setWantsKeyboardFocus (true);
}

std::optional<double> KnobSlider::valueForKey (const juce::KeyPress& key) const
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return std::nullopt;

    const auto value = getValue();
    // The interval is the parameter's step; a knob without one moves by a hundredth of its range.
    const auto step = getInterval() > 0.0 ? getInterval() : (getMaximum() - getMinimum()) / 100.0;
    const auto code = key.getKeyCode();

    std::optional<double> target;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target = value + step;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target = value - step;
    else if (code == juce::KeyPress::pageUpKey)
        target = value + 10.0 * step;
    else if (code == juce::KeyPress::pageDownKey)
        target = value - 10.0 * step;
    else if (code == juce::KeyPress::homeKey)
        target = getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = getMaximum();
    else if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
             && isDoubleClickReturnEnabled())
        target = getDoubleClickReturnValue();

    if (!target)
        return std::nullopt;
    return juce::jlimit (getMinimum(), getMaximum(), *target);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey) && !key.getModifiers().isAnyModifierKeyDown())
    {
        showTextBox();
        return true;
    }

    const auto target = valueForKey (key);
    if (!target)
        return false;

    // A key that cannot move the knob further is still the knob's, and changes nothing.
    if (*target != getValue())
    {
        const ScopedDragNotification gesture (*this);
        setValue (*target, juce::sendNotificationSync);
    }
    return true;
}

void KnobSlider::lookAndFeelChanged()
{
    Slider::lookAndFeelChanged();
    keepValueBoxOutOfTabOrder();
}

void KnobSlider::enablementChanged()
{
    Slider::enablementChanged();
    keepValueBoxOutOfTabOrder();
}

void KnobSlider::keepValueBoxOutOfTabOrder()
{
    // An editable box asks for the focus, and taking it opens the box for typing: Tab would stop there after every
    // knob. A click opens it as before, and Return from the knob does too.
    for (auto* child : getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setWantsKeyboardFocus (false);
}

void KnobSlider::focusGained (FocusChangeType)
{
    repaint();
}

void KnobSlider::focusLost (FocusChangeType)
{
    repaint();
}
