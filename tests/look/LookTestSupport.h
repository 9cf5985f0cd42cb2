#pragma once

#include "look/EditorFonts.h"
#include "look/KlamLook.h"
#include "look/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

/** Fonts, a theme pointer and the look, as the editor holds them, for drawing controls offscreen. */
struct LookFixture : public testing::Test
{
    EditorFonts fonts;
    const Theme* currentTheme = &themes[0];
    KlamLook look{ fonts, currentTheme };

    /** Paints `component` with the look into an image `scale` times its size. */
    juce::Image render (juce::Component& component, float scale = 1.0f)
    {
        component.setLookAndFeel (&look);
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                           juce::roundToInt ((float) component.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
        component.setLookAndFeel (nullptr);
        return image;
    }

    /** Saves `image` over the theme's window background as a PNG for looking at: into $KLAM_ARTIFACTS,
        else the build tree's artifacts/look. */
    void saveArtifact (const juce::Image& image, const juce::String& name) const
    {
        juce::Image shown (juce::Image::RGB, image.getWidth(), image.getHeight(), false);
        {
            juce::Graphics g (shown);
            g.fillAll (currentTheme->background());
            g.drawImageAt (image, 0, 0);
        }

        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("KLAM_ARTIFACTS", {});
        const auto folder = fromEnvironment.isNotEmpty()
                                ? juce::File (fromEnvironment)
                                : juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                      .getParentDirectory()
                                      .getParentDirectory()
                                      .getChildFile ("artifacts");
        const auto file = folder.getChildFile ("look").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (shown, out);
    }
};

/** The largest difference of the four channels of two colours. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    const auto d = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y); };
    return juce::jmax (d (a.getRed(), b.getRed()), d (a.getGreen(), b.getGreen()), d (a.getBlue(), b.getBlue()),
                       d (a.getAlpha(), b.getAlpha()));
}

/** The smallest distance between `colour` and any pixel of `area` in `image`. */
inline int nearestDistanceIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    auto best = 255;
    area = area.getIntersection (image.getBounds());
    for (auto y = area.getY(); y < area.getBottom(); ++y)
        for (auto x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmin (best, colourDistance (image.getPixelAt (x, y), colour));
    return best;
}

/** The pixel of `area` farthest from `from`, which is what a fully covered stroke or glyph leaves. */
inline juce::Colour farthestIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour from)
{
    auto best = from;
    area = area.getIntersection (image.getBounds());
    for (auto y = area.getY(); y < area.getBottom(); ++y)
        for (auto x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), from) > colourDistance (best, from))
                best = image.getPixelAt (x, y);
    return best;
}

/** A pixel as ARGB for readable failures. */
inline juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}
