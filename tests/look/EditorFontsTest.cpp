/*
 * Checks the editor's embedded typefaces by what they report, draw and measure. The tests build
 * their own EditorFonts and turn a face into a font of a chosen height with makeFont, so nothing
 * carries over from one to another. Widths are judged against other widths from the same run, not
 * against fixed figures.
 */
#include "look/EditorFonts.h"

#include <gtest/gtest.h>

TEST (EditorFonts, EachEmbeddedTypefaceIsTheRightFaceAndHasGlyphs)
{
    const EditorFonts fonts;
    const struct
    {
        // A reference to the member of `fonts`, which therefore has to be declared before this
        // table and outlive it.
        const juce::Typeface::Ptr& face;
        const char* fullName;
    } cases[] = {
        // Inter's legacy names put the weight in the family.
        { fonts.interMedium, "Inter Medium Regular" },
        { fonts.interExtraBold, "Inter Extra Bold Regular" },
        { fonts.spaceMonoRegular, "Space Mono Regular" },
        { fonts.spaceMonoBold, "Space Mono Bold" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fullName);
        ASSERT_NE (c.face, nullptr);
        EXPECT_EQ (c.face->getName() + " " + c.face->getStyle(), c.fullName);

        // Every kind of character the controls and the help page show has an outline of its own.
        const auto font = makeFont (c.face, 20.0f);
        // Read as UTF-8, the three escaped bytes at the end form one character instead of three. A
        // space must not be added to this list, since its outline is empty in a sound font too.
        for (const auto character : juce::String (juce::CharPointer_UTF8 ("AZaz09%:+-.,()/\xe2\x80\xa6")))
        {
            juce::GlyphArrangement glyph;
            glyph.addLineOfText (font, juce::String::charToString (character), 0.0f, 0.0f);
            juce::Path outline;
            glyph.createPath (outline);
            EXPECT_FALSE (outline.isEmpty()) << juce::String::charToString (character);
        }
        EXPECT_NEAR (font.getHeight(), 20.0f, 1.0e-4f);
    }
}

TEST (EditorFonts, TheMonospacedFacesAreMonospaced)
{
    const EditorFonts fonts;
    const auto font = makeFont (fonts.spaceMonoRegular, 13.0f);
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("iiii"), font.getStringWidthFloat ("MMMM"));
    // The counterpart in a proportional face shows that the measurement can tell the narrow
    // letters from the wide ones.
    EXPECT_LT (makeFont (fonts.interMedium, 13.0f).getStringWidthFloat ("iiii"),
               makeFont (fonts.interMedium, 13.0f).getStringWidthFloat ("MMMM"));
}

TEST (EditorFonts, InterIsDrawnWithItsPairKerning)
{
    const EditorFonts fonts;
    for (const auto& face : { fonts.interMedium, fonts.interExtraBold })
    {
        SCOPED_TRACE (face->getStyle());
        const auto font = makeFont (face, 100.0f);
        // Adds up the widths of the two letters measured separately, where no pair adjustment can
        // apply. The difference from the width of the whole pair is then the kerning.
        const auto apart = [&font] (const char* pair)
        {
            return font.getStringWidthFloat (juce::String (pair).substring (0, 1))
                   + font.getStringWidthFloat (juce::String (pair).substring (1));
        };
        // A, V and T, o close up; L, A open a little; H, H keep their plain advances.
        EXPECT_LT (font.getStringWidthFloat ("AV"), apart ("AV") - 5.0f);
        // At a height of 100 the margins are hundredths of the font height: "To" must close up by
        // more than 4 of them.
        EXPECT_LT (font.getStringWidthFloat ("To"), apart ("To") - 4.0f);
        EXPECT_GT (font.getStringWidthFloat ("LA"), apart ("LA"));
        EXPECT_FLOAT_EQ (font.getStringWidthFloat ("HH"), apart ("HH"));
    }
}
