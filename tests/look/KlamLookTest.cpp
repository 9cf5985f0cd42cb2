/*
 * Draws controls offscreen with KlamLook and compares the pixels with the colours of the theme.
 * The fixture supplies the fonts, the look and the theme pointer that the look was built with; a
 * test that changes theme sets the pointer first and then calls applyThemeColours, as stored
 * colours do not follow by themselves. Whole controls go through render, while hover and press are
 * passed straight to the drawing method, so no mouse is needed.
 */
#include "LookTestSupport.h"

namespace
{
using KlamLookTest = LookFixture;

// Draws the background alone, without lettering, on a transparent image, so that alpha 0 means
// nothing was drawn there. The red handed in is in none of the expected colours: it would show up
// if the look used the button's colour instead of the theme's.
juce::Image drawBackground (KlamLook& look, juce::Button& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
    return image;
}
} // namespace

TEST_F (KlamLookTest, AToggledButtonIsFilledWithTextAndLabelledInBackground)
{
    const struct
    {
        int themeIndex;
        juce::uint32 fill, lettering;
    } cases[] = { { 0, 0xFFF0F0F5, 0xFF0A0A0A }, { 5, 0xFF141414, 0xFFF3F3F1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (themes[(size_t) c.themeIndex].name);
        // The look reads the theme through this pointer, so it has to be moved before the colours
        // are applied again.
        currentTheme = &themes[(size_t) c.themeIndex];
        look.applyThemeColours();

        juce::TextButton button ("4:1");
        button.setBounds (0, 0, 88, 38);
        button.setToggleState (true, juce::dontSendNotification);
        saveArtifact (render (button), juce::String ("button-toggled-") + currentTheme->name);

        // Three times the size, so that the strokes of the lettering cover whole pixels.
        const auto image = render (button, 3.0f);
        // At three times its size the button is 264 by 114 pixels. The first point is halfway down
        // and left of the lettering, the second in the middle of the top edge, where an outline of
        // another colour would show.
        EXPECT_EQ (argbAt (image, 60, 57), c.fill);
        EXPECT_EQ (argbAt (image, 132, 1), c.fill);
        // The area is centred on the button's middle, (132, 57). Its pixel farthest from the fill
        // is taken as the pure lettering colour, because the blended pixels at the edges of a
        // stroke lie nearer to the fill.
        EXPECT_LE (
            colourDistance (farthestIn (image, { 90, 30, 84, 54 }, juce::Colour (c.fill)), juce::Colour (c.lettering)),
            4);
    }
}

TEST_F (KlamLookTest, AnUntoggledButtonIsOutlinedInLabelOnlyWhileHovered)
{
    juce::TextButton button ("SAVE");
    button.setBounds (0, 0, 88, 38);
    const auto& gold = themes[0];

    const auto plain = drawBackground (look, button, false, false);
    // Row 0 at half the width lies on the outline, and (44, 19) is the middle of the button, free
    // of lettering because only the background is drawn.
    EXPECT_EQ (argbAt (plain, 44, 0), gold.outline().getARGB());
    EXPECT_EQ (argbAt (plain, 44, 19), gold.surface().getARGB());

    const auto hovered = drawBackground (look, button, true, false);
    EXPECT_EQ (argbAt (hovered, 44, 0), gold.label().getARGB());
}

TEST_F (KlamLookTest, APressedButtonShrinksToNinetySevenPercentAroundItsCentre)
{
    juce::TextButton button;
    // Odd sides put the centre at (100.5, 50.5). The outline runs 100 to either side of it, and 97
    // when pressed: 100.5 - 97 = 3.5 and 100.5 + 97 = 197.5, the middles of pixel columns 3 and
    // 197. An even width would spread the edges over two columns and blur the colours checked.
    button.setBounds (0, 0, 201, 101);

    const auto up = drawBackground (look, button, false, false);
    const auto down = drawBackground (look, button, false, true);

    // Up, the outline is centred on x 0.5; pressed, the pill spans x 3.5 to 197.5 and y 2 to 99.
    const auto outline = themes[0].outline();
    EXPECT_LE (colourDistance (up.getPixelAt (0, 50), outline), 8);
    EXPECT_EQ (down.getPixelAt (2, 50).getAlpha(), 0);
    EXPECT_LE (colourDistance (down.getPixelAt (3, 50), outline), 8);
    EXPECT_LE (colourDistance (down.getPixelAt (197, 50), outline), 8);
    EXPECT_EQ (down.getPixelAt (198, 50).getAlpha(), 0);
    EXPECT_EQ (down.getPixelAt (100, 0).getAlpha(), 0);
    // The pressed top edge lies at 50.5 - 0.97 * 50 = 2, on the border between rows 1 and 2. Row 1
    // is covered only in part, so its alpha is checked and not its colour.
    EXPECT_GT (down.getPixelAt (100, 1).getAlpha(), 0);
    EXPECT_EQ (argbAt (down, 100, 50), themes[0].surface().getARGB());
}

TEST_F (KlamLookTest, ButtonTextIsUpperCasedExceptALoneI)
{
    const auto renderText = [this] (const juce::String& text)
    {
        juce::TextButton button (text);
        button.setBounds (0, 0, 88, 38);
        return render (button);
    };
    // Stops at the first differing pixel. The loops run over the size of `a`, so both images must
    // be equally large, as those from renderText are.
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    EXPECT_TRUE (same (renderText ("save"), renderText ("SAVE")));
    // Were the lone "i" put into capitals like other texts, these two pictures would be the same.
    EXPECT_FALSE (same (renderText ("i"), renderText ("I")));

    // The info button is larger and bold: its glyph covers more pixels than a regular 13-pixel "i".
    const auto countInk = [] (const juce::Image& image)
    {
        int ink = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += colourDistance (image.getPixelAt (x, y), themes[0].surface()) > 128 ? 1 : 0;
        return ink;
    };
    juce::Image regular (juce::Image::ARGB, 88, 38, true);
    {
        juce::Graphics g (regular);
        g.fillAll (themes[0].surface());
        g.setColour (themes[0].text());
        g.setFont (makeFont (fonts.spaceMonoRegular, 13.0f));
        g.drawText ("i", 0, 0, 88, 38, juce::Justification::centred);
    }
    EXPECT_GT (countInk (renderText ("i")), countInk (regular) + 10);
}

TEST_F (KlamLookTest, AComboBoxDrawsItsChevronTwentyTwoFromTheRightAndPlacesItsText)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 240, 40);
    const auto image = render (box);
    saveArtifact (image, "combo-GOLD");

    const auto label = themes[0].label();
    // The chevron's tip at (218, 22), its arms up to y 18; nothing of it above or below.
    EXPECT_LE (nearestDistanceIn (image, { 217, 21, 3, 2 }, label), 40);
    // The end of the left arm gets a looser limit than the tip, since a thin slanted stroke covers
    // its pixels only partly. The same limit of 60 then decides below that no trace of the chevron
    // is present.
    EXPECT_LE (nearestDistanceIn (image, { 213, 17, 2, 3 }, label), 60);
    // The empty areas keep 4 pixels clear of the box's top and bottom edges, so that its border
    // cannot be taken for the chevron.
    EXPECT_GT (nearestDistanceIn (image, { 210, 4, 20, 11 }, label), 60);
    EXPECT_GT (nearestDistanceIn (image, { 210, 25, 20, 11 }, label), 60);

    juce::Label text;
    look.positionComboBoxText (box, text);
    // The text starts 16 from the left and ends at x 216, 24 short of the right edge. One pixel
    // stays free above and below: 1 + 38 = 39 of 40.
    EXPECT_EQ (text.getBounds(), juce::Rectangle<int> (16, 1, 200, 38));
    EXPECT_EQ (text.getFont().getHeight(), 13.0f);
    EXPECT_EQ (text.getFont().getTypefaceName(), fonts.spaceMonoRegular->getName());
}

TEST_F (KlamLookTest, ReapplyingColoursFollowsTheThemePointer)
{
    currentTheme = &themes[4];
    look.applyThemeColours();

    const auto& violet = themes[4];
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), violet.surface());
    EXPECT_EQ (look.findColour (juce::PopupMenu::headerTextColourId), violet.dimText());
    EXPECT_EQ (look.findColour (juce::AlertWindow::backgroundColourId), violet.panel());
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), violet.surface());
    // Transparent in spite of the theme: the value box has no background of its own.
    EXPECT_EQ (look.findColour (juce::Slider::textBoxBackgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (look.getPopupMenuFont().getHeight(), 13.0f);
}
