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

    /** What assistive technology reads of the overlay while it is shown. */
    juce::String spokenText;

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

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        struct Text final : public juce::AccessibilityTextValueInterface
        {
            explicit Text (const Overlay& o) : overlay (o) {}
            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override { return overlay.spokenText; }
            void setValueAsString (const juce::String&) override {}
            const Overlay& overlay;
        };
        return std::make_unique<juce::AccessibilityHandler> (
            *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
            juce::AccessibilityHandler::Interfaces{ std::make_unique<Text> (*this) });
    }
};
