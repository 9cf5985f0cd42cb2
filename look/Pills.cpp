#include "look/Pills.h"

#include <cmath>

Pills::Pills (KlamProcessor& klamProcessor, const juce::String& id, const juce::String& captionText,
              const EditorFonts& editorFonts, const Theme* const& currentTheme)
    : caption (captionText), processor (klamProcessor), parameterId (id), fonts (editorFonts), theme (currentTheme)
{
    parameter = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (parameterId));
    jassert (parameter != nullptr); // only the choice parameters of the processor have pills

    if (parameter != nullptr)
    {
        setTitle (parameter->getName (64));
        // The segments are this group's elements, not the window's.
        setFocusContainerType (FocusContainerType::focusContainer);
        for (int i = 0; i < parameter->choices.size(); ++i)
        {
            auto* segment = segments.add (new PillSegment (parameter->choices[i].toUpperCase(), parameter->choices[i]));
            segment->onClick = [this, i] { choose (i); };
            segment->onStep = [this] (int direction) { step (direction); };
            addAndMakeVisible (segment);
        }
    }

    refreshSelection();
}

Pills::~Pills()
{
    segments.clear();
}

PillSegment& Pills::getSegment (int index)
{
    return *segments[index];
}

int Pills::getNumSegments() const
{
    return segments.size();
}

void Pills::choose (int index)
{
    // The segment lights from the parameter at the next refresh, not from the click.
    const auto& range = parameter->getNormalisableRange();
    // The gesture pair lets the host treat the click as one complete edit. With three choices,
    // index 1 is sent as 0.5.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (static_cast<float> (index))));
    parameter->endChangeGesture();
}

int Pills::selectedIndex() const
{
    const auto* raw = processor.parameters.getRawParameterValue (parameterId);
    const auto value = raw != nullptr ? raw->load() : -1.0f;
    // A choice parameter's raw value is its index; truncation matches the framework's own reading.
    return std::isfinite (value) ? static_cast<int> (value) : -1;
}

void Pills::refreshSelection()
{
    const auto index = selectedIndex();
    const auto tabStop = juce::isPositiveAndBelow (index, segments.size()) ? index : 0;

    for (int i = 0; i < segments.size(); ++i)
    {
        segments[i]->setToggleState (i == index, juce::dontSendNotification);
        // Tab stops at the lit choice only; the arrows move within the row, as in a platform's radio group.
        segments[i]->setWantsKeyboardFocus (i == tabStop);
    }
}

void Pills::step (int direction)
{
    const auto target = juce::jlimit (0, segments.size() - 1, selectedIndex() + direction);
    if (target == selectedIndex())
        return;

    // The focus moves with the choice, before the next refresh makes the new segment the tab stop.
    segments[target]->setWantsKeyboardFocus (true);
    segments[target]->grabKeyboardFocus();
    choose (target);
}

std::unique_ptr<juce::AccessibilityHandler> Pills::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void Pills::paint (juce::Graphics& g)
{
    g.setFont (makeFont (fonts.spaceMonoRegular, 12.0f));
    g.setColour (theme->label());
    g.drawText (caption, 0, 0, getWidth(), juce::jmin (getHeight(), 20), juce::Justification::centredLeft, true);
}

void Pills::resized()
{
    const auto n = segments.size();
    if (n == 0)
        return;

    constexpr int gap = 6;
    constexpr int segmentHeight = 38;
    const auto w = getWidth();
    const auto h = getHeight();
    // Only n - 1 gaps are needed: 300 pixels and three segments give (300 - 12) / 3 = 96, placed
    // at x = 0, 102 and 204.
    const auto segmentWidth = (w - gap * n + gap) / n;
    const auto top = juce::jmin (h, 24);
    const auto y = top + (h - top - segmentHeight) / 2;

    // Integer division leaves the rounding remainder empty at the right.
    auto x = 0;
    auto remaining = w;
    for (auto* segment : segments)
    {
        const auto cell = juce::jmin (remaining, segmentWidth);
        segment->setBounds (x + (cell - segmentWidth) / 2, y, segmentWidth, segmentHeight);
        const auto step = cell + juce::jmin (remaining - cell, gap);
        x += step;
        remaining -= step;
    }
}
