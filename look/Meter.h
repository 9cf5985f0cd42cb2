#pragma once

#include "look/EditorFonts.h"
#include "look/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The gain-reduction needle gauge with its readout and the input and output level bars. */
class Meter final : public juce::Component
{
public:
    /** Starts at no reduction and both levels at -60 dB; the panel is opaque, its corners in the window's colour. */
    Meter (const EditorFonts& fonts, const Theme* const& currentTheme);
    ~Meter() override;

    void paint (juce::Graphics&) override;

    /** Repaints only the parts whose picture differs from the one last asked for (the needle at the current
        scale, the readout, the two bars and their values), and nothing when none does. */
    void repaintChanges();

    /** Gain reduction in dB, positive for more reduction; written by the editor. */
    float gainReductionDb = 0.0f;
    /** Input level in dB full scale. */
    float inputDb = -60.0f;
    /** Output level in dB full scale. */
    float outputDb = -60.0f;

    /** One level row: its strip, the name and value columns and the bar track between them. */
    struct LevelRow
    {
        juce::Rectangle<float> row, name, bar, value;
    };

    /** Where paint puts everything at the current size. */
    struct Layout
    {
        juce::Rectangle<float> caption, dial;
        juce::Point<float> pivot;
        float scaleRadius = 0.0f;
        juce::Rectangle<float> readout;
        LevelRow input, output;
    };

    /** The geometry of the panel at its current size. */
    Layout getLayout() const;

    /** The needle angle for `gainReductionDb`, radians clockwise from twelve o'clock (0 dB right). */
    static float angleForDb (float gainReductionDb);

    /** The text of a level value: "-INF" at -59.9 dB and below, else one decimal. */
    static juce::String levelText (float levelDb);

    /** `value` with exactly one decimal, as juce::String (value, 1) writes it, without the stream it writes through. */
    static juce::String oneDecimal (float value);

    /** What paint draws from the three values at the current scale, to the precision the rasteriser sees. */
    struct Picture
    {
        juce::Point<int> needleTip;
        juce::String readout;
        int inputFill = 0, outputFill = 0;
        juce::String inputText, outputText;

        bool operator== (const Picture& other) const;
        bool operator!= (const Picture& other) const { return !operator== (other); }
    };

    /** The picture of the current values. */
    Picture getPicture() const;

    /** Whether the last paint took the panel's still parts (everything but the needle, the readout, the bar fills
        and the level values) from the picture it keeps of them, rather than drawing them. */
    bool paintedFaceFromImage() const noexcept { return lastPaintUsedFace; }

    /** The meter in words, as assistive technology reads it: "gain reduction 3.2 dB, in -14 dB, out -12 dB". */
    static juce::String spokenLevels (float gainReductionDb, float inputDb, float outputDb);

    /** How long the spoken value stands before it is read again from the meter. */
    static constexpr juce::uint32 spokenRefreshMs = 250;

    /** A read-only element whose value is spokenLevels; it raises no events, so nothing announces it. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const EditorFonts& fonts;
    const Theme* const& theme;
    std::optional<Picture> askedFor;
    float askedForGainReductionDb = 0.0f, askedForInputDb = 0.0f, askedForOutputDb = 0.0f, askedForScale = 0.0f;
    juce::Rectangle<int> askedForBounds;

    // The still parts in device pixels, for the transform (less its whole-pixel offset), size and theme drawn with.
    struct FaceKey
    {
        juce::AffineTransform toImage;
        int width = 0, height = 0;
        const Theme* theme = nullptr;

        bool operator== (const FaceKey& other) const;
    };
    juce::Image face, faceArgb;
    FaceKey faceKey;
    bool lastPaintUsedFace = false;

    // A number's text and the value it was written for: a tick's comparison and the paint that follows it
    // write each number once between them.
    struct NumberText
    {
        juce::uint32 valueBits = 0;
        bool written = false;
        juce::String text;

        const juce::String& of (float value, juce::String (*write) (float));
    };
    mutable NumberText readoutText, inputText, outputText;

    // A line of text laid out as the framework's drawText lays it out, kept while its font, text and place stay:
    // the framework keeps its layouts in one map for every window, whose look-up costs more than laying out.
    struct TextLine
    {
        juce::Font font;
        juce::String text;
        juce::Rectangle<float> area;
        juce::Justification justification = juce::Justification::left;
        bool ellipsis = false, laidOut = false;
        juce::GlyphArrangement glyphs;

        void draw (juce::Graphics&, const juce::String& text, juce::Rectangle<float> area, juce::Justification,
                   bool useEllipsesIfTooBig);
    };
    mutable TextLine readoutLine, inputLine, outputLine;

    // The clip of one moving part for as long as it is drawn; `visible` when the part is to be drawn at all.
    struct PartClip
    {
        PartClip (juce::Graphics&, juce::Rectangle<float> area);
        ~PartClip();

        juce::Graphics& g;
        const bool visible;

        JUCE_DECLARE_NON_COPYABLE (PartClip)
    };

    float partMargin() const;
    juce::Rectangle<float> needlePartArea (const Layout&) const;
    juce::Rectangle<float> textPartArea (juce::Rectangle<float> strip, float fontHeight) const;

    void paintFace (juce::Graphics&) const;
    void paintMovingParts (juce::Graphics&) const;
    bool drawFaceFromImage (juce::Graphics&);

    juce::Point<float> needleTip (float gainReductionDb) const;
    juce::Rectangle<float> needleArea (float gainReductionDb) const;
    static juce::Rectangle<float> barChangeArea (const LevelRow& row, float oldLevelDb, float newLevelDb);

    void paintLevelRowFace (juce::Graphics&, const LevelRow& row, const juce::String& name) const;
    void paintLevelRowMovingParts (juce::Graphics&, const LevelRow& row, float levelDb, NumberText& text,
                                   TextLine& line) const;
    static float barFillWidth (const LevelRow& row, float levelDb);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};
