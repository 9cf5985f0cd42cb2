/*
 * Holds the help texts and draws them as cards. The same card bodies serve the painted page, the
 * controls' descriptions and the spoken version of the page, so an edit to one text changes all
 * three. The caller picks each card's rectangle and scales the graphics context beforehand, so
 * drawing works in unscaled design units. Nothing here keeps state between calls.
 */
#include "editor/HelpPage.h"

// The editor pairs cards with controls by index: 0 is the meter, 1 to 4 the knobs, 5 to 7 the
// rows. Reordering them would put texts on the wrong controls. In the first body each "NAME: "
// entry must stay free of line breaks, because topRowText returns one line only.
const std::array<HelpPage::Card, 8> HelpPage::cards{ {
    { "THE NEEDLE + THE TOP ROW",
      "NEEDLE: how many dB Klam is pulling down right now. For klam on a mix, 2-4 dB on the loud parts.\n"
      "\n"
      "PRESETS: starting points the pros use. Pick the closest one, then adjust.\n"
      "SAVE: keeps every setting as your own preset. It shows under YOURS in every Klam.\n"
      "LISTEN: press it and play the loudest part for 6 seconds. Klam sets the threshold so the preset gets its "
      "squeeze (3 dB on MIX BUS KLAM).\n"
      "COLOR: change the colors. Every Klam on this computer remembers it.\n"
      "KEYS: Tab, arrows, Delete, Space. Esc or a click closes." },
    { "THRESHOLD", "How loud it has to get before Klam squeezes. Lower = more squeeze." },
    { "MAKEUP", "Turns everything back up after the squeeze so it's as loud as before." },
    { "MIX", "100% = all compressed. Lower blends the dry sound back in (parallel compression)." },
    { "SIDECHAIN HPF", "Stops the bass from making Klam squeeze. 35 Hz for a mix, 90 Hz lets the kick punch. Never "
                       "changes the sound itself." },
    { "RATIO", "How hard it squeezes past the threshold. 2:1 = gentle klam, 4:1 = drums, 10:1 = almost a limiter." },
    { "ATTACK", "How fast it grabs. 30 ms lets the punch of each hit through (the classic klam). 0.1 ms grabs "
                "everything." },
    { "RELEASE", "How fast it lets go. AUTO lets go fast after short hits and slower after long loud parts." },
} };

namespace
{
// This cap matters on tall cards: the meter's 460 units leave 460 - 20 - 18 = 422 for the body,
// more than twelve lines of small text need.
constexpr float maxBodyLines = 12.0f;
} // namespace

juce::String HelpPage::topRowText (const juce::String& name)
{
    const auto prefix = name + ": ";
    // The match is case-sensitive and anchored at the line start, so "SAVE" finds "SAVE: keeps
    // every..." and returns the text from "keeps" on.
    for (const auto& line : juce::StringArray::fromLines (cards[0].body))
        if (line.startsWith (prefix))
            return line.substring (prefix.length());
    return {};
}

juce::String HelpPage::spokenText()
{
    juce::StringArray parts;
    for (const auto& card : cards)
        parts.add (juce::String (card.title) + ". " + juce::String (card.body).replace ("\n\n", "\n"));
    return parts.joinIntoString ("\n");
}

juce::Colour HelpPage::backdropColour (const Theme& theme)
{
    // The cast selects the byte overload of withAlpha, where 0xD1 is 209 of 255; the float
    // overload expects 0 to 1.
    return theme.background().withAlpha (static_cast<juce::uint8> (0xD1));
}

void HelpPage::drawCard (juce::Graphics& g, juce::Rectangle<int> r, const Card& card, const EditorFonts& fonts,
                         const Theme& theme)
{
    const auto x = static_cast<float> (r.getX());
    const auto y = static_cast<float> (r.getY());
    // Padding is 14 units at each side and 10 above and below. A 276 x 79 row gives 248 x 59, of
    // which the title takes 18 and the body 41. The clamps keep tiny rectangles from yielding
    // negative sizes.
    const int innerWidth = juce::jmax (r.getWidth() - 28, 0);
    const int innerHeight = juce::jmax (r.getHeight() - 20, 0);
    const int titleHeight = juce::jmin (18, innerHeight);

    // The 3-unit inset separates touching controls: two stacked rows show a gap of 6 units between
    // their outlines.
    const juce::Rectangle<float> cardArea (x + 3.0f, y + 3.0f, static_cast<float> (juce::jmax (r.getWidth() - 6, 0)),
                                           static_cast<float> (juce::jmax (r.getHeight() - 6, 0)));
    g.setColour (theme.surface());
    g.fillRoundedRectangle (cardArea, 12.0f);
    g.setColour (theme.accent());
    g.drawRoundedRectangle (cardArea, 12.0f, 1.2f);

    g.setFont (makeFont (fonts.spaceMonoRegular, 12.0f));
    g.setColour (theme.accent());
    g.drawText (card.title,
                juce::Rectangle<float> (x + 14.0f, y + 10.0f, static_cast<float> (innerWidth),
                                        static_cast<float> (titleHeight)),
                juce::Justification::centredLeft, true);

    const auto bodyFont = makeFont (fonts.interMedium, 14.0f);
    const juce::Rectangle<int> bodyArea (r.getX() + 14, r.getY() + 10 + titleHeight, innerWidth,
                                         innerHeight - titleHeight);
    g.setFont (bodyFont);
    g.setColour (theme.text());

    layOutBody (bodyFont, card.body, bodyArea).draw (g);
}

juce::GlyphArrangement HelpPage::layOutBody (const juce::Font& font, const juce::String& body,
                                             juce::Rectangle<int> area)
{
    // Wrapped at word boundaries to the card's width, never squeezed: the framework's fitted text splits
    // lines by width estimates and cuts narrow cards short with an ellipsis well before they are full.
    juce::GlyphArrangement glyphs;
    // The y argument is the first line's baseline, so the ascent is added to keep that line's top
    // at the area's top.
    glyphs.addJustifiedText (font, body, static_cast<float> (area.getX()),
                             static_cast<float> (area.getY()) + font.getAscent(), static_cast<float> (area.getWidth()),
                             juce::Justification::left);

    // At most twelve lines, each with its baseline inside the area (descenders may reach the card's padding).
    const float bottom = static_cast<float> (area.getY())
                         + juce::jmin (static_cast<float> (area.getHeight()), maxBodyLines * font.getHeight());
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        // Glyphs of a line share a baseline and lines follow in order, so the first glyph past the
        // limit starts a line and whole lines are dropped. The half unit absorbs rounding.
        if (glyphs.getGlyph (i).getBaselineY() > bottom + 0.5f)
        {
            // A count of -1 removes everything from this glyph to the end.
            glyphs.removeRangeOfGlyphs (i, -1);
            break;
        }
    }
    return glyphs;
}
