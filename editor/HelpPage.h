#pragma once

#include "look/EditorFonts.h"
#include "look/Theme.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The help page's cards and their drawing; the editor places each card over the control it explains. */
struct HelpPage
{
    /** One card's texts. */
    struct Card
    {
        const char* title;
        const char* body;
    };

    /** The cards in drawing order: meter, the four knobs, then the ratio, attack and release rows. */
    static const std::array<Card, 8> cards;

    /** The text after "NAME: " on the first card's line for the top row's control `name` (NEEDLE, PRESETS, SAVE,
        LISTEN, COLOR), or empty. */
    static juce::String topRowText (const juce::String& name);

    /** Every card's title and body, as assistive technology reads the open page. */
    static juce::String spokenText();

    /** The dimmed backdrop of the open page: the background at about 82 % opacity. */
    static juce::Colour backdropColour (const Theme& theme);

    /** The body text wrapped at word boundaries into `area`: at most twelve lines, none cut through. */
    static juce::GlyphArrangement layOutBody (const juce::Font& font, const juce::String& body,
                                              juce::Rectangle<int> area);

    /** Draws one card over the design rectangle `r`. */
    static void drawCard (juce::Graphics& g, juce::Rectangle<int> r, const Card& card, const EditorFonts& fonts,
                          const Theme& theme);
};
