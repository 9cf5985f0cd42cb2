#pragma once

#include "look/EditorFonts.h"
#include "look/PillSegment.h"
#include "look/Theme.h"
#include "processor/KlamProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A captioned row of pill buttons, one per choice of a choice parameter, the current one lit. */
class Pills final : public juce::Component
{
public:
    /** Builds one segment per choice of the choice parameter `parameterId`. */
    Pills (KlamProcessor& processor, const juce::String& parameterId, const juce::String& caption,
           const EditorFonts& fonts, const Theme* const& currentTheme);
    ~Pills() override;

    /** Lights exactly the segment that matches the parameter's current value. */
    void refreshSelection();

    /** The segment button of choice `index`. */
    PillSegment& getSegment (int index);

    /** The number of choices. */
    int getNumSegments() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** A group named by the caption, holding the segments. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String caption;
    KlamProcessor& processor;
    juce::String parameterId;
    const EditorFonts& fonts;
    const Theme* const& theme;
    juce::OwnedArray<PillSegment> segments;
    juce::AudioParameterChoice* parameter = nullptr;

    void choose (int index);
    int selectedIndex() const;
    void step (int direction);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Pills)
};
