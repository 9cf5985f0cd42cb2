/*
 * Turns the font files embedded in the binary into typefaces when an EditorFonts is built, and
 * makes fonts of a given height from them.
 */
#include "look/EditorFonts.h"

#include <BinaryData.h>

namespace
{
juce::Typeface::Ptr makeTypeface (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
}
} // namespace

EditorFonts::EditorFonts()
    : interMedium (makeTypeface (KlamFontData::InterMedium_ttf, KlamFontData::InterMedium_ttfSize)),
      interExtraBold (makeTypeface (KlamFontData::InterExtraBold_ttf, KlamFontData::InterExtraBold_ttfSize)),
      spaceMonoRegular (makeTypeface (KlamFontData::SpaceMonoRegular_ttf, KlamFontData::SpaceMonoRegular_ttfSize)),
      spaceMonoBold (makeTypeface (KlamFontData::SpaceMonoBold_ttf, KlamFontData::SpaceMonoBold_ttfSize))
{
}

juce::Font makeFont (const juce::Typeface::Ptr& face, float height)
{
    // Without a typeface, the text is still drawn, in the framework's default face at the same
    // height.
    if (face == nullptr)
        return juce::Font (height);

    return juce::Font (face).withHeight (height);
}
