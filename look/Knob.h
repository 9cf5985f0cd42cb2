#pragma once

#include "look/EditorFonts.h"
#include "look/KnobSlider.h"
#include "look/Theme.h"
#include "processor/KlamProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A captioned rotary control with an editable value box, attached to one float parameter. */
class Knob final : public juce::Component
{
public:
    /** Builds the slider for `parameterId` (threshold, makeup, mix or hpf) and attaches it. */
    Knob (KlamProcessor& processor, const juce::String& parameterId, const juce::String& caption,
          const EditorFonts& fonts, const Theme* const& currentTheme);
    ~Knob() override;

    /** The value box text for `value` of the parameter `parameterId`. */
    static juce::String formatValue (const juce::String& parameterId, double value);

    /** The number typed into a value box; "off" reads as 0 and text without a number as 0. */
    static double parseValue (const juce::String& text);

    void lookAndFeelChanged() override;

    /** The knob is its slider to assistive technology; the caption is the slider's title. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    KnobSlider slider;

private:
    juce::String caption;
    const EditorFonts& fonts;
    const Theme* const& theme;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    void applyTextBoxColours();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
