#pragma once

#include "look/EditorFonts.h"
#include "look/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the framework's stock controls in the current theme with the embedded fonts. */
class KlamLook final : public juce::LookAndFeel_V4
{
public:
    /** Keeps references to the editor's fonts and theme pointer and applies the theme's colours. */
    KlamLook (const EditorFonts& fonts, const Theme* const& currentTheme);

    /** Writes the current theme into the framework colour identifiers this look uses. */
    void applyThemeColours();

    /** Whether the focused control shows its focus ring: from a key until the next click. */
    void setKeyboardFocusShown (bool shown) noexcept { keyboardFocusShown = shown; }
    bool isKeyboardFocusShown() const noexcept { return keyboardFocusShown; }

    /** Whether `control` draws its focus ring now. */
    bool showsFocusRing (const juce::Component& control) const
    {
        return keyboardFocusShown && control.hasKeyboardFocus (false);
    }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    /** A menu's section header in the embedded bold face, where the framework would make its own font bold. */
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** The value box below a knob; the knob itself tells assistive technology its value. */
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    static constexpr float focusRingThickness = 2.0f;

    void drawFocusRing (juce::Graphics&, juce::Rectangle<float> area) const;

    const EditorFonts& fonts;
    const Theme* const& theme;
    bool keyboardFocusShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KlamLook)
};
