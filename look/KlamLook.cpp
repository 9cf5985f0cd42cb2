/*
 * Paints buttons, combo boxes, menu headers and rotary sliders from the current theme, which
 * reaches the screen by two routes. The draw methods mostly read the theme pointer at paint time,
 * so a changed pointer shows at the next repaint. Colours the framework looks up by identifier are
 * copies written by applyThemeColours, which has to run again after the pointer changes. Focus
 * rings depend on one shared flag combined with the control's own keyboard focus.
 */
#include "look/KlamLook.h"

namespace
{
// A point at `angle` (radians clockwise from twelve o'clock) and `radius` from the centre.
juce::Point<float> pointOnCircle (float cx, float cy, float radius, float angle)
{
    // Screen y grows downwards, so the cosine is subtracted: angle 0 gives (cx, cy - radius), and
    // a quarter turn gives (cx + radius, cy).
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

// Both arguments are kept as references, so they must outlive this look. The theme pointer must
// already be set here, because applyThemeColours dereferences it at once.
KlamLook::KlamLook (const EditorFonts& editorFonts, const Theme* const& currentTheme)
    : fonts (editorFonts), theme (currentTheme)
{
    applyThemeColours();
}

// A colour set on a component itself takes precedence over these, so controls with colours of
// their own must refresh them separately.
void KlamLook::applyThemeColours()
{
    const auto& t = *theme;
    const auto clear = juce::Colours::transparentBlack;

    setColour (juce::ComboBox::textColourId, t.text());
    setColour (juce::ComboBox::arrowColourId, t.label());
    setColour (juce::PopupMenu::backgroundColourId, t.surface());
    setColour (juce::PopupMenu::textColourId, t.text());
    setColour (juce::PopupMenu::headerTextColourId, t.dimText());
    setColour (juce::PopupMenu::highlightedBackgroundColourId, t.outline());
    setColour (juce::PopupMenu::highlightedTextColourId, t.text());
    setColour (juce::Slider::textBoxTextColourId, t.text());
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::textBoxHighlightColourId, t.outline());
    setColour (juce::TextEditor::textColourId, t.text());
    setColour (juce::TextEditor::backgroundColourId, t.surface());
    setColour (juce::TextEditor::outlineColourId, t.outline());
    setColour (juce::CaretComponent::caretColourId, t.text());
    setColour (juce::AlertWindow::backgroundColourId, t.panel());
    setColour (juce::AlertWindow::textColourId, t.text());
    setColour (juce::AlertWindow::outlineColourId, t.outline());
    setColour (juce::TextButton::buttonColourId, t.surface());
    setColour (juce::Label::textColourId, t.text());
}

void KlamLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& t = *theme;
    // One pixel less in size and a start at 0.5 keep the 1 pixel outline inside the bounds: an 80
    // wide button has its edge at 0.5 to 79.5 and the stroke covers 0 to 80. The clamp stops an
    // empty button from giving a negative size.
    auto width = static_cast<float> (juce::jmax (button.getWidth() - 1, 0));
    auto height = static_cast<float> (juce::jmax (button.getHeight() - 1, 0));
    auto x = 0.5f;
    auto y = 0.5f;

    if (shouldDrawButtonAsDown)
    {
        // A pressed button shrinks by 3 % about its centre: width 100 goes to 97 and x moves right
        // by 1.5.
        constexpr auto pressedScale = 0.97f;
        x += (width - pressedScale * width) / 2.0f;
        y += (height - pressedScale * height) / 2.0f;
        width *= pressedScale;
        height *= pressedScale;
    }

    const auto toggled = button.getToggleState();
    // Taken after the press scaling, so the ends stay half circles while the button is down.
    const auto cornerSize = height / 2.0f;

    g.setColour (toggled ? t.text() : t.surface());
    g.fillRoundedRectangle (x, y, width, height, cornerSize);

    // A toggled button's outline matches its fill, so hovering shows only on an untoggled one.
    g.setColour (toggled ? t.text() : (shouldDrawButtonAsHighlighted ? t.label() : t.outline()));
    g.drawRoundedRectangle (x, y, width, height, cornerSize, 1.0f);

    // The extra half pixel of inset keeps the thicker ring, which reaches 1 pixel either side of
    // its path, within the button.
    if (showsFocusRing (button))
        drawFocusRing (g, { x + 0.5f, y + 0.5f, juce::jmax (width - 1.0f, 0.0f), juce::jmax (height - 1.0f, 0.0f) });
}

void KlamLook::drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area) const
{
    g.setColour (theme->accent());
    g.drawRoundedRectangle (area, area.getHeight() / 2.0f, focusRingThickness);
}

void KlamLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& t = *theme;
    const auto text = button.getButtonText();
    const auto isInfo = text == "i";

    // The label "i" alone keeps its lower case and gets the larger bold face. Upper case is
    // applied to the drawn copy, leaving the button's stored text unchanged.
    g.setFont (isInfo ? makeFont (fonts.spaceMonoBold, 17.0f) : makeFont (fonts.spaceMonoRegular, 13.0f));
    g.setColour (button.getToggleState() ? t.background() : t.text());
    g.drawText (isInfo ? text : text.toUpperCase(), button.getLocalBounds(), juce::Justification::centred, true);
}

void KlamLook::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           const juce::String& sectionName)
{
    // The framework's geometry; its boldened() of an embedded typeface would fall back to a system font.
    g.setFont (makeFont (fonts.spaceMonoBold, 13.0f));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // The text sits at the bottom of the upper 80 % of the row: in a row 30 high it ends at 24,
    // leaving a gap above the first item.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      static_cast<int> (static_cast<float> (area.getHeight()) * 0.8f), juce::Justification::bottomLeft,
                      1);
}

juce::Font KlamLook::getPopupMenuFont()
{
    return makeFont (fonts.spaceMonoRegular, 13.0f);
}

void KlamLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto& t = *theme;
    const auto w = static_cast<float> (juce::jmax (width - 1, 0));
    const auto h = static_cast<float> (juce::jmax (height - 1, 0));

    g.setColour (t.surface());
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, h / 2.0f);

    // Passing true counts child components too; without it the highlight would go out while the
    // mouse is over the text label.
    g.setColour (box.isMouseOver (true) ? t.label() : t.outline());
    g.drawRoundedRectangle (0.5f, 0.5f, w, h, h / 2.0f, 1.0f);
    if (showsFocusRing (box))
        drawFocusRing (g, { 1.0f, 1.0f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) });

    const auto right = static_cast<float> (width);
    const auto middle = static_cast<float> (height) / 2.0f;
    juce::Path chevron;
    // The chevron is placed from the right edge, not from the framework's button rectangle: in a
    // box 200 wide it runs from 174 to 182.
    chevron.startNewSubPath (right - 26.0f, middle - 2.0f);
    chevron.lineTo (right - 22.0f, middle + 2.0f);
    chevron.lineTo (right - 18.0f, middle - 2.0f);

    g.setColour (t.label());
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font KlamLook::getComboBoxFont (juce::ComboBox&)
{
    return makeFont (fonts.spaceMonoRegular, 13.0f);
}

void KlamLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Leaves 16 pixels at the left for the rounded end and 1 above and below for the outline; a
    // box 200 wide has its label from 16 to 176.
    label.setBounds (16, 1, box.getWidth() - 40, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Label* KlamLook::createSliderTextBox (juce::Slider& slider)
{
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    // Hides the label from assistive technology, so the value is not offered a second time beside
    // the slider's own. The slider takes ownership of the returned label.
    box->setAccessible (false);
    return box;
}

void KlamLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                 float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto& t = *theme;
    // A margin of 6 on each side leaves room for the focus ring. An area of 92 x 92 gives radius
    // 40: the track's outer edge is at 39 and the ring's at 44, still inside 46.
    const auto w = static_cast<float> (juce::jmax (width - 12, 0));
    const auto h = static_cast<float> (juce::jmax (height - 12, 0));
    const auto cx = static_cast<float> (x) + 6.0f + w / 2.0f;
    const auto cy = static_cast<float> (y) + 6.0f + h / 2.0f;
    const auto radius = juce::jmin (w, h) / 2.0f;
    // Linear between the end angles: from 1.25 pi to 2.75 pi, a proportion of 0.5 gives 2 pi,
    // which points straight up.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType arcStroke (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const auto arcRadius = radius - 3.0f;

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (t.outline());
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
    // The value arc is about 85 % opaque at rest and fully opaque while hovered or dragged.
    g.setColour (slider.isMouseOverOrDragging() ? t.text() : t.text().withAlpha (static_cast<juce::uint8> (0xD9)));
    g.strokePath (value, arcStroke);

    const auto bodyRadius = 0.65f * radius;
    g.setColour (t.surface());
    g.fillEllipse (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);

    g.setColour (t.text());
    // Drawn after the body, and ending short of its rim: at radius 40 the pointer runs from 12 to
    // 24.8 and the body reaches 26.
    g.drawLine ({ pointOnCircle (cx, cy, 0.3f * radius, angle), pointOnCircle (cx, cy, 0.62f * radius, angle) }, 2.5f);

    // Around the track, in the margin the knob leaves free.
    if (showsFocusRing (slider))
    {
        const auto ringRadius = radius + 3.0f;
        g.setColour (t.accent());
        g.drawEllipse (cx - ringRadius, cy - ringRadius, 2.0f * ringRadius, 2.0f * ringRadius, focusRingThickness);
    }
}
