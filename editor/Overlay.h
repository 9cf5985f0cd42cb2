#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A plain layer whose drawing and click action are given by its owner; while shown it takes every click. */
struct Overlay final : public juce::Component
{
    /** Draws the overlay; empty draws nothing. */
    std::function<void (juce::Graphics&)> painter;

    /** Called when the mouse goes down on the overlay; empty does nothing. */
    std::function<void()> onClick;

    void mouseDown (const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }

    void paint (juce::Graphics& g) override
    {
        if (painter)
            painter (g);
    }
};
