/*
 * Checks how the texts of the help cards are laid out, with no editor or window open. One test
 * lays each body into the room its control leaves and wants every character back as a glyph inside
 * the right edge. The other gives the layout too little height, then too much text, and measures
 * which lines remain.
 */
#include "editor/HelpPage.h"

#include <gtest/gtest.h>

namespace
{
// The body rectangle of a card placed over a control at design bounds `r`.
juce::Rectangle<int> bodyAreaOver (juce::Rectangle<int> r)
{
    // The control at 24, 92 sized 420 by 460 gives 38, 120 sized 392 by 422: 14 units free at each
    // side, 28 above and 10 below.
    return { r.getX() + 14, r.getY() + 28, r.getWidth() - 28, r.getHeight() - 38 };
}
} // namespace

TEST (HelpPage, EveryCardBodyFitsWholeIntoItsCardWithoutAnEllipsis)
{
    const EditorFonts fonts;
    const auto font = makeFont (fonts.interMedium, 14.0f);
    // Paired with HelpPage::cards by index, so the order counts and there must be a rectangle for
    // every card.
    const juce::Rectangle<int> controls[] = { { 24, 92, 420, 460 },  { 464, 92, 138, 210 }, { 602, 92, 138, 210 },
                                              { 740, 92, 138, 210 }, { 878, 92, 138, 210 }, { 464, 314, 276, 79 },
                                              { 464, 393, 552, 79 }, { 464, 472, 460, 79 } };

    for (size_t i = 0; i < HelpPage::cards.size(); ++i)
    {
        const juce::String body (HelpPage::cards[i].body);
        const auto area = bodyAreaOver (controls[i]);
        auto glyphs = HelpPage::layOutBody (font, body, area);

        EXPECT_EQ (glyphs.getNumGlyphs(), body.length()) << HelpPage::cards[i].title;
        for (int g = 0; g < glyphs.getNumGlyphs(); ++g)
        {
            if (!glyphs.getGlyph (g).isWhitespace())
            {
                ASSERT_LE (glyphs.getGlyph (g).getRight(), static_cast<float> (area.getRight()) + 0.5f)
                    << HelpPage::cards[i].title;
            }
        }
    }
}

TEST (HelpPage, ABodyTooTallForItsCardKeepsWholeLinesOnly)
{
    const EditorFonts fonts;
    const auto font = makeFont (fonts.interMedium, 14.0f);
    const juce::String body (HelpPage::cards[0].body);

    // Room for two and a half lines: two are kept.
    const juce::Rectangle<int> area (0, 0, 392, juce::roundToInt (font.getHeight() * 2.5f));
    auto glyphs = HelpPage::layOutBody (font, body, area);
    ASSERT_GT (glyphs.getNumGlyphs(), 0);
    EXPECT_LT (glyphs.getNumGlyphs(), body.length());
    EXPECT_LE (glyphs.getBoundingBox (0, -1, true).getBottom(), font.getHeight() * 2.0f + 0.5f);

    // However tall the card, no more than twelve lines.
    auto many = HelpPage::layOutBody (font, body + body + body, { 0, 0, 392, 2000 });
    EXPECT_LE (many.getBoundingBox (0, -1, true).getBottom(), font.getHeight() * 12.0f + 0.5f);
    // More than eleven lines shows that the text really reached the limit.
    EXPECT_GT (many.getBoundingBox (0, -1, true).getBottom(), font.getHeight() * 11.0f);
}
