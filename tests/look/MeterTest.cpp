#include "look/Meter.h"

#include "LookTestSupport.h"

#include <cstring>
#include <limits>
#include <optional>

namespace
{
class MeterTest : public LookFixture
{
protected:
    // Shares the fixture's theme pointer, so assigning currentTheme in a test recolours the next
    // render without building a new meter.
    Meter meter{ fonts, currentTheme };

    // The absolute coordinates in the tests below hold for this size; a test that needs another
    // size calls setBounds again.
    void SetUp() override { meter.setBounds (0, 0, 420, 460); }

    // A point at `angle` (clockwise from twelve o'clock) and `radius` from the pivot, scaled to the image.
    juce::Point<int> onDial (float radius, float angle, float scale = 1.0f) const
    {
        const auto pivot = meter.getLayout().pivot;
        // Scaling comes before the cut to whole pixels, so a larger image keeps fractions of a
        // unit: y 108.38 at scale 3 gives 325, while cutting first would give 324.
        return (pivot.getPointOnCircumference (radius, angle) * scale).toInt();
    }
};
} // namespace

TEST_F (MeterTest, StripsAreCutFromTheContentAreaAtTheDefaultSize)
{
    // Worked from 420 by 460: margins of 24 and 20 leave 372 by 420, the caption takes 20, and the
    // dial gets 0.62 of the remaining 400, which is 248. In a level row the bar gets what name and
    // value leave, 372 - 44 - 64 = 264.
    const auto layout = meter.getLayout();
    using R = juce::Rectangle<float>;

    EXPECT_EQ (layout.caption, R (24, 20, 372, 20));
    EXPECT_EQ (layout.dial, R (24, 40, 372, 248));
    EXPECT_EQ (layout.pivot, juce::Point<float> (210, 278));
    EXPECT_FLOAT_EQ (layout.scaleRadius, 0.46f * 372.0f);
    EXPECT_EQ (layout.readout, R (24, 288, 372, 48));
    EXPECT_EQ (layout.input.row, R (24, 344, 372, 26));
    EXPECT_EQ (layout.input.name, R (24, 344, 44, 26));
    EXPECT_EQ (layout.input.bar, R (68, 353, 264, 8));
    EXPECT_EQ (layout.input.value, R (332, 344, 64, 26));
    EXPECT_EQ (layout.output.row, R (24, 376, 372, 26));
    EXPECT_EQ (layout.output.bar, R (68, 385, 264, 8));
}

TEST_F (MeterTest, StripsShrinkToWhatIsLeftInASmallMeter)
{
    // A width of 40 is less than the two side margins of 24, so widths stop at 0 instead of going
    // negative. In height, 120 - 40 - 20 leaves 60, and dial and readout use it up before the
    // level rows get anything.
    meter.setBounds (0, 0, 40, 120);
    const auto layout = meter.getLayout();

    EXPECT_EQ (layout.caption, juce::Rectangle<float> (24, 20, 0, 20));
    EXPECT_FLOAT_EQ (layout.dial.getHeight(), 0.62f * 60.0f);
    EXPECT_FLOAT_EQ (layout.readout.getHeight(), 60.0f - 0.62f * 60.0f);
    EXPECT_EQ (layout.input.row.getHeight(), 0.0f);
    EXPECT_EQ (layout.output.row.getHeight(), 0.0f);
    EXPECT_EQ (layout.output.row.getY(), 100.0f);
}

TEST (MeterScale, TheNeedleAngleIsClampedToTheScale)
{
    // The angle is linear, 1.05 - 0.105 * dB, so 4 dB gives 1.05 - 0.42 = 0.63. Zero sits at the
    // right end and 20 at the left; values beyond either end stop there, and NaN rests at zero.
    const struct
    {
        float db;
        float angle;
    } cases[] = {
        { 0.0f, 1.05f },
        { 4.0f, 0.63f },
        { 10.0f, 0.0f },
        { 20.0f, -1.05f },
        { 25.0f, -1.05f },
        { -1.0f, 1.05f },
        { std::numeric_limits<float>::quiet_NaN(), 1.05f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Meter::angleForDb (c.db), c.angle, 1.0e-6f) << c.db;
}

TEST (MeterScale, LevelTextReadsInfinityFromMinusFiftyNinePointNineDown)
{
    // The cut-off includes -59.9 itself, so the text "-59.9" appears just for values slightly
    // above it that round to it, such as -59.89. NaN reads as "-INF" too.
    const struct
    {
        float db;
        const char* text;
    } cases[] = {
        { -60.0f, "-INF" },   { -59.95f, "-INF" }, { -59.9f, "-INF" },
        { -59.89f, "-59.9" }, { -30.0f, "-30.0" }, { 0.0f, "0.0" },
        { 3.2f, "3.2" },      { -120.0f, "-INF" }, { std::numeric_limits<float>::quiet_NaN(), "-INF" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Meter::levelText (c.db), c.text) << c.db;
}

TEST_F (MeterTest, TheFourDecibelMarkIsHighlightedAndTheNeedleFollowsTheValue)
{
    meter.gainReductionDb = 4.0f;
    // At three pixels per unit, thin strokes and ticks have pixels that antialiasing leaves
    // unblended, which the exact colour comparisons need.
    constexpr auto scale = 3.0f;
    const auto image = render (meter, scale);
    const auto& gold = themes[0];
    const auto radius = meter.getLayout().scaleRadius;

    // The strongest pixel of each number is its own colour.
    const auto numberArea = [&] (float db)
    {
        const auto centre = onDial (radius + 18.0f, Meter::angleForDb (db), scale);
        // A box of 40 pixels, about 13 units at this scale, around the number's centre 18 units
        // outside the scale arc.
        return juce::Rectangle<int> (centre.x - 20, centre.y - 20, 40, 40);
    };
    EXPECT_EQ (farthestIn (image, numberArea (4.0f), gold.panel()), gold.label());
    EXPECT_EQ (farthestIn (image, numberArea (10.0f), gold.panel()), gold.dimText());
    EXPECT_EQ (farthestIn (image, numberArea (0.0f), gold.panel()), gold.dimText());

    // The ticks just beyond the needle's end.
    const auto tick = [&] (float db) { return onDial (radius - 1.5f, Meter::angleForDb (db), scale); };
    EXPECT_EQ (argbAt (image, tick (4.0f).x, tick (4.0f).y), gold.label().getARGB());
    EXPECT_EQ (argbAt (image, tick (2.0f).x, tick (2.0f).y), gold.dimText().getARGB());

    // Needle halfway out along the 4 dB angle, and the pivot, in the accent colour.
    const auto needle = onDial ((radius - 4.0f) / 2.0f, Meter::angleForDb (4.0f), scale);
    EXPECT_EQ (argbAt (image, needle.x, needle.y), gold.accent().getARGB());
    EXPECT_EQ (argbAt (image, 210 * 3, 278 * 3), gold.accent().getARGB());
    // Nothing of the needle along the 0 dB angle.
    const auto zero = onDial ((radius - 4.0f) / 2.0f, Meter::angleForDb (0.0f), scale);
    // A needle that ignored gainReductionDb and rested at zero would cross this point.
    EXPECT_EQ (argbAt (image, zero.x, zero.y), gold.panel().getARGB());
}

TEST_F (MeterTest, LevelBarsFillFromMinusSixtyToZeroDecibels)
{
    const auto& gold = themes[0];
    // The expected fill is the text colour at alpha 0xD9, about 85 %, blended over the bar's
    // surface; the comparison below allows a distance of 2 for rounding in the blend.
    const auto fill = gold.surface().overlaidWith (gold.text().withAlpha ((juce::uint8) 0xD9));
    const auto bar = meter.getLayout().input.bar;
    const auto y = (int) bar.getCentreY();
    const auto at = [&] (float fraction) { return (int) (bar.getX() + fraction * bar.getWidth()); };

    const struct
    {
        float db;
        // Fraction of the bar that is filled, (dB + 60) / 60 held between 0 and 1: -30 gives 0.5,
        // and 3.2 stays at 1.
        float filledUpTo;
    } cases[] = { { -60.0f, 0.0f }, { -30.0f, 0.5f }, { 0.0f, 1.0f }, { 3.2f, 1.0f }, { -90.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        meter.inputDb = c.db;
        const auto image = render (meter);
        // Samples lie 5 % to either side of the expected edge. A full bar has no empty side to
        // sample and an empty bar no filled side, so each check is skipped where its point would
        // fall off the bar.
        if (c.filledUpTo > 0.1f)
        {
            EXPECT_LE (colourDistance (image.getPixelAt (at (c.filledUpTo - 0.05f), y), fill), 2);
        }
        if (c.filledUpTo < 0.9f)
        {
            EXPECT_EQ (argbAt (image, at (c.filledUpTo + 0.05f), y), gold.surface().getARGB());
        }
    }
}

TEST_F (MeterTest, EveryThemeColoursThePanel)
{
    meter.gainReductionDb = 6.3f;
    meter.inputDb = -12.0f;
    meter.outputDb = -18.5f;

    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.name);
        currentTheme = &theme;
        const auto image = render (meter);
        saveArtifact (image, juce::String ("meter-") + theme.name);

        // x 12 lies in the left margin, outside the content area that starts at 24, so nothing is
        // drawn over the panel there.
        EXPECT_EQ (argbAt (image, 12, 230), theme.panel().getARGB());
        EXPECT_EQ (argbAt (image, 210, 0), theme.panelOutline().getARGB());
        // Opaque: outside the rounded corner the window's own colour.
        EXPECT_TRUE (meter.isOpaque());
        EXPECT_EQ (argbAt (image, 1, 1), theme.background().getARGB());
        EXPECT_EQ (argbAt (image, 418, 458), theme.background().getARGB());
    }
}

TEST_F (MeterTest, ThePictureChangesWithWhatItShowsAtTheScaleItIsShownAt)
{
    // Sets all three levels on each call, so nothing carries over from the case before.
    const auto pictureOf = [this] (float gainReductionDb, float inputDb, float outputDb)
    {
        meter.gainReductionDb = gainReductionDb;
        meter.inputDb = inputDb;
        meter.outputDb = outputDb;
        return meter.getPicture();
    };
    // The output sits exactly on the bar's floor, so a lower level changes neither its bar nor its
    // "-INF" text.
    const auto shown = pictureOf (6.0f, -12.0f, -60.0f);

    // The needle's tip moves 17.5 units per dB and the bar 4.4 units; the rasteriser places edges to 1/256.
    const struct
    {
        const char* what;
        float gainReductionDb, inputDb, outputDb;
        bool changed;
    } cases[] = {
        { "a millionth of a dB of needle", 6.000001f, -12.0f, -60.0f, false },
        { "a level below the bar's floor", 6.0f, -12.0f, -75.0f, false },
        { "a thousandth of a unit of bar", 6.0f, -11.9998f, -60.0f, false },
        { "a sixth of a unit of needle, the same readout", 6.01f, -12.0f, -60.0f, true },
        { "a new readout", 6.06f, -12.0f, -60.0f, true },
        { "a tenth of a unit of bar, the same value text", 6.0f, -12.02f, -60.0f, true },
        { "a new value text", 6.0f, -12.0f, -59.8f, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pictureOf (c.gainReductionDb, c.inputDb, c.outputDb) != shown, c.changed) << c.what;

    // What is the same at one scale can differ at a larger one.
    meter.setTransform (juce::AffineTransform::scale (8.0f));
    // The same 0.0002 dB moves the bar's edge 0.0002 * 4.4 * 8, about 0.007 pixel, which exceeds
    // 1/256 (0.0039); at scale 1 it was 0.0009.
    EXPECT_TRUE (pictureOf (6.0f, -11.9998f, -60.0f) != pictureOf (6.0f, -12.0f, -60.0f));
}

TEST_F (MeterTest, ARepaintWithinThePanelDrawsThePixelsOfAWholePaintFromItsPictureOfTheStillParts)
{
    // Device transforms as hosts and window sizes give them: whole and fractional scales, whole and fractional
    // offsets. Each picture is drawn with the first values, then the values move and a repaint within the panel
    // must leave what a whole paint with the new values leaves. The renderer rounds a point once after adding the
    // offset, so where it lies on a 1/256 pixel boundary a whole-pixel offset may move a colour by one step, as
    // it does between two places of the same window; nothing else may differ.
    const struct
    {
        float scale, x, y;
    } transforms[] = { { 1.0f, 0.0f, 0.0f },
                       { 1.0f, 24.0f, 92.0f },
                       { 0.75f, 18.0f, 69.0f },
                       { 1.25f, 30.0f, 115.0f },
                       { 1.5f, 36.3f, 138.7f },
                       { 2.0f, 48.0f, 184.0f },
                       { 1.7307692f, 41.538460f, 159.23077f } };
    const auto interior = juce::Rectangle<int> (60, 40, 300, 380);

    for (const auto& t : transforms)
    {
        SCOPED_TRACE (juce::String (t.scale) + " at " + juce::String (t.x) + ", " + juce::String (t.y));
        const auto device = juce::AffineTransform::scale (t.scale).translated (t.x, t.y);
        const auto size = meter.getLocalBounds().toFloat().transformedBy (device).getSmallestIntegerContainer();
        const auto paint = [&] (juce::Image& image, std::optional<juce::Rectangle<int>> clip)
        {
            juce::Graphics g (image);
            g.addTransform (device);
            if (clip.has_value())
                g.reduceClipRegion (*clip);
            meter.paintEntireComponent (g, true);
        };

        meter.gainReductionDb = 2.0f;
        meter.inputDb = -40.0f;
        meter.outputDb = -45.0f;
        juce::Image repainted (juce::Image::ARGB, size.getRight(), size.getBottom(), true);
        paint (repainted, std::nullopt);
        EXPECT_FALSE (meter.paintedFaceFromImage());

        for (const auto& values : { juce::Point<float> (7.3f, -12.0f), { 0.4f, -3.0f }, { 16.0f, -59.0f } })
        {
            SCOPED_TRACE (values.toString());
            meter.gainReductionDb = values.x;
            meter.inputDb = values.y;
            meter.outputDb = values.y - 2.5f;
            paint (repainted, interior);
            EXPECT_TRUE (meter.paintedFaceFromImage());

            juce::Image whole (juce::Image::ARGB, size.getRight(), size.getBottom(), true);
            paint (whole, std::nullopt);
            const auto area = interior.toFloat().transformedBy (device).getSmallestIntegerContainer();
            auto differing = 0, largest = 0;
            for (auto y = area.getY(); y < area.getBottom(); ++y)
                for (auto x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto d = colourDistance (repainted.getPixelAt (x, y), whole.getPixelAt (x, y));
                    differing += d > 0 ? 1 : 0;
                    largest = juce::jmax (largest, d);
                }
            EXPECT_LE (largest, 1);
            EXPECT_LE (differing, 8);
            if (t.scale == 1.0f)
            {
                EXPECT_EQ (differing, 0);
            }
        }
    }
}

namespace
{
// Stands in for a window: keeps the areas the meter asks to have repainted.
struct RepaintCatcher final : juce::CachedComponentImage
{
    explicit RepaintCatcher (juce::RectangleList<int>& caught) : areas (caught) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return false; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int>& areas;
};
} // namespace

TEST_F (MeterTest, PaintingOnlyWhatItAsksForLeavesTheWholePaintsPixelsFrameAfterFrame)
{
    // As a window repaints: each area asked for is cleared and painted with the clip of all of them, frame after
    // frame, while the needle swings out and back, the readout and the level texts change and the bars grow and
    // shrink. Every pixel must be what a whole paint of that frame leaves (to the one colour step that a
    // whole-pixel offset may give at a fractional scale, see the test above).
    const struct
    {
        float scale, x, y;
    } transforms[] = { { 1.0f, 24.0f, 92.0f },
                       { 0.75f, 18.0f, 69.0f },
                       { 1.5f, 36.3f, 138.7f },
                       { 2.0f, 48.0f, 184.0f },
                       { 1.7307692f, 41.538460f, 159.23077f } };

    for (const auto& t : transforms)
    {
        SCOPED_TRACE (juce::String (t.scale) + " at " + juce::String (t.x) + ", " + juce::String (t.y));
        const auto device = juce::AffineTransform::scale (t.scale).translated (t.x, t.y);
        const auto size = meter.getLocalBounds().toFloat().transformedBy (device).getSmallestIntegerContainer();
        meter.setTransform (juce::AffineTransform::scale (t.scale));
        meter.gainReductionDb = 0.0f;
        meter.inputDb = -60.0f;
        meter.outputDb = -60.0f;

        juce::Image window (juce::Image::ARGB, size.getRight(), size.getBottom(), true);
        {
            juce::Graphics g (window);
            g.addTransform (device);
            meter.paintEntireComponent (g, true);
        }
        juce::RectangleList<int> asked;
        meter.setVisible (true);
        meter.setCachedComponentImage (new RepaintCatcher (asked));
        meter.repaintChanges();

        auto worstFrame = 0, worstDistance = 0, worstCount = 0;
        for (int frame = 1; frame <= 60; ++frame)
        {
            const auto phase = static_cast<float> (frame) / 60.0f;
            // Now and then only the needle moves, or only the levels.
            if (frame % 5 != 0)
                meter.gainReductionDb = 14.0f * std::sin (juce::MathConstants<float>::pi * phase) + 0.013f * frame;
            if (frame % 4 != 0)
            {
                meter.inputDb = -50.0f + 45.0f * std::abs (std::sin (5.1f * phase));
                meter.outputDb = frame % 7 == 0 ? -60.0f : -30.0f + 20.0f * std::sin (3.3f * phase);
            }

            asked.clear();
            meter.repaintChanges();
            juce::RectangleList<int> devicePixels;
            for (const auto& r : asked)
                devicePixels.add (r.toFloat().transformedBy (device).getSmallestIntegerContainer());
            for (const auto& r : devicePixels)
                window.clear (r);
            {
                juce::Graphics g (window);
                g.reduceClipRegion (devicePixels);
                g.addTransform (device);
                meter.paintEntireComponent (g, true);
            }

            juce::Image whole (juce::Image::ARGB, size.getRight(), size.getBottom(), true);
            {
                juce::Graphics g (whole);
                g.addTransform (device);
                meter.paintEntireComponent (g, true);
            }
            auto differing = 0, largest = 0;
            const juce::Image::BitmapData painted (window, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData expected (whole, juce::Image::BitmapData::readOnly);
            for (auto y = 0; y < whole.getHeight(); ++y)
            {
                if (std::memcmp (painted.getLinePointer (y), expected.getLinePointer (y),
                                 static_cast<size_t> (whole.getWidth() * expected.pixelStride))
                    == 0)
                    continue;
                for (auto x = 0; x < whole.getWidth(); ++x)
                {
                    const auto d = colourDistance (painted.getPixelColour (x, y), expected.getPixelColour (x, y));
                    differing += d > 0 ? 1 : 0;
                    largest = juce::jmax (largest, d);
                }
            }
            if (largest > worstDistance || differing > worstCount)
            {
                worstFrame = frame;
                worstDistance = juce::jmax (worstDistance, largest);
                worstCount = juce::jmax (worstCount, differing);
            }
        }
        meter.setCachedComponentImage (nullptr);

        EXPECT_LE (worstDistance, t.scale == 1.0f || t.scale == 2.0f ? 0 : 1) << "frame " << worstFrame;
        EXPECT_LE (worstCount, t.scale == 1.0f || t.scale == 2.0f ? 0 : 64) << "frame " << worstFrame;
    }
}

TEST (MeterScale, NumbersReadWithOneDecimalAsTheFrameworkWritesThem)
{
    // Exact ties (0.25 is one in binary), values that round up across a whole number, negative values that round
    // to zero, the sign of zero, and numbers the digits do not hold.
    for (const auto value : { 0.0f,
                              -0.0f,
                              0.04f,
                              -0.04f,
                              0.05f,
                              0.25f,
                              -0.25f,
                              0.75f,
                              2.35f,
                              9.95f,
                              9.96f,
                              -9.96f,
                              19.999f,
                              -59.85f,
                              -59.9f,
                              123456.7f,
                              3.0e12f,
                              1.0e20f,
                              -1.0e20f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (Meter::oneDecimal (value), juce::String (value, 1)) << value;

    juce::Random random (29);
    for (int i = 0; i < 100000; ++i)
    {
        const auto value = (random.nextFloat() - 0.5f) * (i % 2 == 0 ? 200.0f : 2.0f);
        ASSERT_EQ (Meter::oneDecimal (value), juce::String (value, 1)) << value;
    }
}
