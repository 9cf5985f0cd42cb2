#pragma once

#include <juce_graphics/juce_graphics.h>

/** The four typefaces embedded in the binary; the editor owns one set and lends it to its controls. */
struct EditorFonts
{
    EditorFonts();

    juce::Typeface::Ptr interMedium;
    juce::Typeface::Ptr interExtraBold;
    juce::Typeface::Ptr spaceMonoRegular;
    juce::Typeface::Ptr spaceMonoBold;
};

/** A font of `face` at `height` pixels. */
juce::Font makeFont (const juce::Typeface::Ptr& face, float height);
