/*
 * Wraps a rotary slider with a painted caption and ties it to one processor parameter. The
 * constructor configures the slider, attaches it to the parameter and then replaces the text
 * conversions, an order that matters because attaching installs its own. From then on the
 * attachment carries values both ways, while formatValue and parseValue translate for the value
 * box.
 */
#include "look/Knob.h"

#include "processor/ParameterFormat.h"

Knob::Knob (KlamProcessor& processor, const juce::String& parameterId, const juce::String& captionText,
            const EditorFonts& editorFonts, const Theme* const& currentTheme)
    : caption (captionText), fonts (editorFonts), theme (currentTheme)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    // The assertion acts in debug builds only, so the null checks below still matter: without a
    // parameter the slider gets no default, title or attachment.
    jassert (parameter != nullptr); // only the float parameters of the processor have a knob

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 26);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);

    // 7:30 o'clock clockwise over the top to 4:30 o'clock, stopping at both ends.
    constexpr auto pi = juce::MathConstants<float>::pi;
    // Angles run clockwise from twelve o'clock, and the end must exceed the start for the arc to
    // pass over the top.
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);

    if (parameter != nullptr)
    {
        const auto& range = parameter->getNormalisableRange();
        // The parameter reports its default as 0 to 1, whereas the slider wants real units, hence
        // the conversion and the snap to a legal step. Alt-click resets as well as double-click.
        const auto defaultValue =
            range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue())));
        slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);
    }

    // A drag of 400 pixels covers the full range, so 100 pixels move a quarter of it.
    slider.setMouseDragSensitivity (400);
    if (parameter != nullptr)
        slider.setTitle (parameter->getName (64));
    addAndMakeVisible (slider);

    if (parameter != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters,
                                                                                             parameterId, slider);

    // After the attachment, which installs the parameter's own text conversions.
    slider.textFromValueFunction = [parameterId] (double value) { return formatValue (parameterId, value); };
    slider.valueFromTextFunction = [] (const juce::String& text) { return parseValue (text); };
    // The box still shows text made by the attachment's conversion until this refresh.
    slider.updateText();

    applyTextBoxColours();
}

Knob::~Knob()
{
    // The attachment refers to the slider, so it must go first.
    attachment.reset();
}

juce::String Knob::formatValue (const juce::String& parameterId, double value)
{
    return ParameterFormat::valueText (ParameterTable::of (parameterId.toRawUTF8()), value).toUpperCase();
}

double Knob::parseValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.startsWithIgnoreCase ("off"))
        return 0.0;

    // Units, signs and spaces go; the slider then clamps and snaps what is left to the parameter.
    return trimmed.retainCharacters ("-.0123456789").getDoubleValue();
}

void Knob::lookAndFeelChanged()
{
    // Colours set on the slider override the look's, so a theme change has to write them again.
    applyTextBoxColours();
}

std::unique_ptr<juce::AccessibilityHandler> Knob::createAccessibilityHandler()
{
    // Only this wrapper is skipped; the slider inside stays readable under its own title.
    return createIgnoredAccessibilityHandler (*this);
}

void Knob::applyTextBoxColours()
{
    slider.setColour (juce::Slider::textBoxTextColourId, theme->text());
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxHighlightColourId, theme->outline());
}

void Knob::paint (juce::Graphics& g)
{
    g.setFont (makeFont (fonts.spaceMonoRegular, 12.0f));
    g.setColour (theme->label());
    g.drawText (caption, 0, 0, getWidth(), juce::jmin (getHeight(), 22), juce::Justification::centred, true);
}

void Knob::resized()
{
    const auto top = juce::jmin (getHeight(), 24);
    // Never taller than 14 pixels more than wide; spare height stays empty below.
    slider.setBounds (0, top + 2, getWidth(), juce::jmax (0, juce::jmin (getHeight() - top - 4, getWidth() + 14)));
}
