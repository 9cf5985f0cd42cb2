#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One choice of a row of pills: a radio button for assistive technology whose arrows step through its row. */
class PillSegment final : public juce::TextButton
{
public:
    /** Shows `shownText` and names itself `spokenText` to assistive technology. */
    PillSegment (const juce::String& shownText, const juce::String& spokenText);

    /** Called with -1 for Left and +1 for Right; empty leaves the arrows to the parent. */
    std::function<void (int)> onStep;

    bool keyPressed (const juce::KeyPress&) override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillSegment)
};
