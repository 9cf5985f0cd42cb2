#include "look/Meter.h"

#include <cmath>
#include <cstring>

namespace
{
// The scale runs from +1.05 rad (0 dB, right) to -1.05 rad (20 dB, left).
constexpr float scaleHalfAngle = 1.05f;
constexpr float scaleTopDb = 20.0f;
// Has to stay negative: barFillWidth uses it both as the offset and, negated, as the divisor.
constexpr float levelFloorDb = -60.0f;
constexpr float cornerRadius = 16.0f;
constexpr float needleThickness = 3.0f;
constexpr float barCornerRadius = 4.0f;
// The software renderer places edges to 1/256 of a pixel; a change smaller than that draws the same pixels.
constexpr float rasterSteps = 256.0f;

juce::String writeReadout (float gainReductionDb)
{
    return Meter::oneDecimal (gainReductionDb) + " DB";
}

/** The round cap drawn over the needle's foot. */
juce::Rectangle<float> pivotCap (juce::Point<float> pivot)
{
    constexpr float radius = 7.0f;
    return { pivot.x - radius, pivot.y - radius, 2.0f * radius, 2.0f * radius };
}

// Since y grows downwards, angle 0 is straight above the centre and positive angles lie to the
// right, the same convention as the path arc of the scale.
juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// The software renderer keeps its state (transform to device pixels, clip, target image) to itself; a class
// derived from it may name the member that holds it.
struct SoftwareRendererState final : juce::LowLevelGraphicsSoftwareRenderer
{
    using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;

    static SavedState* current (juce::LowLevelGraphicsContext& context)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);
        if (renderer == nullptr)
            return nullptr;

        return (renderer->*(&SoftwareRendererState::stack)).operator->();
    }
};

using RectangleClip = juce::RenderingHelpers::ClipRegions<SoftwareRendererState::SavedState>::RectangleListRegion;

// Copies `from`'s pixels into `target` at `origin`, row by row, within each rectangle of `clip` (device pixels).
// Both have the same pixel format, so these are the bytes the renderer's own copy of opaque pixels would write.
void copyPixels (const juce::Image& from, juce::Point<int> origin, juce::Image& target,
                 const juce::RectangleList<int>& clip)
{
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dest (target, juce::Image::BitmapData::readWrite);
    const auto covered = juce::Rectangle<int> (origin.x, origin.y, source.width, source.height)
                             .getIntersection ({ 0, 0, dest.width, dest.height });

    for (const auto& r : clip)
    {
        const auto area = r.getIntersection (covered);
        if (area.isEmpty())
            continue;

        const auto bytes = static_cast<size_t> (area.getWidth() * dest.pixelStride);
        for (auto y = area.getY(); y < area.getBottom(); ++y)
            std::memcpy (dest.getPixelPointer (area.getX(), y),
                         source.getPixelPointer (area.getX() - origin.x, y - origin.y), bytes);
    }
}

juce::String spokenLevel (float levelDb)
{
    return levelDb <= levelFloorDb + 0.1f ? juce::String ("below -60 dB")
                                          : juce::String (juce::roundToInt (levelDb)) + " dB";
}

// Read on demand, at most a few times a second: a client that polls gets a steady text, and the meter's tick
// does no work for it.
class SpokenLevels final : public juce::AccessibilityTextValueInterface
{
public:
    explicit SpokenLevels (const Meter& m) : meter (m) {}

    bool isReadOnly() const override { return true; }
    void setValueAsString (const juce::String&) override {}

    juce::String getCurrentValueAsString() const override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (text.isEmpty() || now - takenMs >= Meter::spokenRefreshMs)
        {
            text = Meter::spokenLevels (meter.gainReductionDb, meter.inputDb, meter.outputDb);
            takenMs = now;
        }
        return text;
    }

private:
    const Meter& meter;
    mutable juce::String text;
    mutable juce::uint32 takenMs = 0;
};

// Shrinks the caller's area by the 26-pixel row and a 6-pixel gap, so consecutive calls stack rows
// downwards. The name and value columns are cut first and the bar gets the width left between
// them.
Meter::LevelRow cutLevelRow (juce::Rectangle<float>& area)
{
    Meter::LevelRow r;
    r.row = area.removeFromTop (26.0f);
    auto rest = r.row;
    r.name = rest.removeFromLeft (juce::jmin (rest.getWidth(), 44.0f));
    r.value = rest.removeFromRight (juce::jmin (rest.getWidth(), 64.0f));
    // Centred vertically: (26 - 8) / 2 puts the track 9 pixels below the row's top.
    r.bar = rest.withY (r.row.getY() + (r.row.getHeight() - 8.0f) / 2.0f).withHeight (8.0f);
    area.removeFromTop (6.0f);
    return r;
}
} // namespace

Meter::Meter (const EditorFonts& editorFonts, const Theme* const& currentTheme)
    : fonts (editorFonts), theme (currentTheme)
{
    // The panel fills every pixel it covers, so repainting it needs nothing behind it drawn first.
    setOpaque (true);
}

Meter::~Meter() = default;

// Linear over the scale: 0 dB gives 1.05, 10 dB gives 0 (upright) and 20 dB gives -1.05. Values
// outside the range stop at the nearer end, while NaN and infinities count as 0 dB.
float Meter::angleForDb (float gainReductionDb)
{
    const auto db = std::isfinite (gainReductionDb) ? juce::jlimit (0.0f, scaleTopDb, gainReductionDb) : 0.0f;
    return scaleHalfAngle - db / scaleTopDb * 2.0f * scaleHalfAngle;
}

juce::String Meter::levelText (float levelDb)
{
    // Written so that NaN also reads as silence.
    if (!(levelDb > -59.9f))
        return "-INF";

    return oneDecimal (levelDb);
}

juce::String Meter::oneDecimal (float value)
{
    // The value times ten is exact in a double (24 bits of mantissa times 10), so rounding it to a whole number
    // rounds the value itself. An exact tie, and anything the digits below do not hold, is left to the
    // framework's stream, which rounds a tie as the system's C library does.
    const auto tenths = std::abs (static_cast<double> (value) * 10.0);
    if (!(tenths < 1.0e15) || tenths - std::floor (tenths) == 0.5)
        return juce::String (value, 1);

    auto rest = static_cast<long long> (std::floor (tenths + 0.5));
    char digits[24];
    auto* const end = digits + sizeof (digits);
    auto* first = end;
    *--first = static_cast<char> ('0' + rest % 10);
    *--first = '.';
    rest /= 10;
    do
    {
        *--first = static_cast<char> ('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    if (std::signbit (value))
        *--first = '-';

    return juce::String (first, static_cast<size_t> (end - first));
}

Meter::Layout Meter::getLayout() const
{
    Layout layout;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    // Each strip takes what it asks for or what is left, whichever is less.
    juce::Rectangle<float> area (24.0f, 20.0f, juce::jmax (w - 48.0f, 0.0f), juce::jmax (h - 40.0f, 0.0f));
    // Strips come off the top in drawing order, so moving one of these lines shifts everything
    // after it. At a height of 340 the inner area is 300, the caption leaves 280 and the dial
    // takes 173.6 of that.
    layout.caption = area.removeFromTop (20.0f);
    layout.dial = area.removeFromTop (0.62f * area.getHeight());
    layout.pivot = { layout.dial.getCentreX(), layout.dial.getBottom() - 10.0f };
    // The tighter of height and width decides. A 400 by 200 dial gives min(170, 184) = 170, and
    // with the pivot 10 pixels above the bottom the arc peaks 20 pixels below the dial's top.
    layout.scaleRadius = juce::jmin (layout.dial.getHeight() - 30.0f, 0.46f * layout.dial.getWidth());
    layout.readout = area.removeFromTop (48.0f);
    area.removeFromTop (8.0f);
    layout.input = cutLevelRow (area);
    layout.output = cutLevelRow (area);
    return layout;
}

void Meter::paint (juce::Graphics& g)
{
    lastPaintUsedFace = drawFaceFromImage (g);
    if (!lastPaintUsedFace)
        paintFace (g);

    paintMovingParts (g);
}

bool Meter::FaceKey::operator== (const FaceKey& other) const
{
    // The offset to the device changes by whole pixels with each repainted area, which leaves a different
    // rounding in the fraction that remains; a thousandth of a pixel is far below what the rasteriser places.
    const auto near = [] (float a, float b) { return std::abs (a - b) < 1.0e-3f; };
    return toImage.mat00 == other.toImage.mat00 && toImage.mat11 == other.toImage.mat11
           && toImage.mat01 == other.toImage.mat01 && toImage.mat10 == other.toImage.mat10
           && near (toImage.mat02, other.toImage.mat02) && near (toImage.mat12, other.toImage.mat12)
           && width == other.width && height == other.height && theme == other.theme;
}

bool Meter::drawFaceFromImage (juce::Graphics& g)
{
    // Only within the panel: the pixels on its edge are shared with the window behind it at most scales, and
    // the whole panel is drawn only when shown, resized or recoloured.
    if (!getLocalBounds().reduced (2).contains (g.getClipBounds()))
        return false;

    auto* state = SoftwareRendererState::current (g.getInternalContext());
    if (state == nullptr)
        return false;

    const auto device = state->transform.getTransform();
    if (device.mat01 != 0.0f || device.mat10 != 0.0f || !(device.mat00 > 0.0f) || !(device.mat11 > 0.0f))
        return false;

    // The picture starts at a whole device pixel and is drawn with the transform's fraction of a pixel, so that
    // its pixels are the ones the panel would draw there itself.
    const auto deviceArea = getLocalBounds().toFloat().transformedBy (device).getSmallestIntegerContainer();
    const auto origin = deviceArea.getPosition().toFloat();
    const FaceKey key{ device.translated (-origin.x, -origin.y), getWidth(), getHeight(), theme };

    if (face.isNull() || !(key == faceKey))
    {
        // Opaque pixels.
        face = juce::Image (juce::Image::RGB, deviceArea.getWidth(), deviceArea.getHeight(), true);
        juce::Graphics faceGraphics (face);
        faceGraphics.addTransform (key.toImage);
        paintFace (faceGraphics);
        faceKey = key;
        // The window's picture is ARGB on most displays: a copy in that format is copied byte for byte.
        faceArgb = face.convertedToFormat (juce::Image::ARGB);
    }

    // Where the clip is a list of rectangles and the target's pixels are in a format the picture is kept in, the
    // pixels are copied directly: the renderer would convert and blend each opaque pixel one by one.
    if (auto* clip = dynamic_cast<RectangleClip*> (state->clip.get());
        clip != nullptr
        && (state->image.getFormat() == juce::Image::ARGB || state->image.getFormat() == juce::Image::RGB))
    {
        copyPixels (state->image.getFormat() == juce::Image::ARGB ? faceArgb : face, deviceArea.getPosition(),
                    state->image, clip->clip);
        return true;
    }
    if (state->clip == nullptr)
        return true;

    // Copied pixel for pixel: the transform from the picture to the device is a whole-pixel offset, to rounding.
    // Only the part under the clip, as the renderer works through the whole of the image it is given.
    const auto part = (g.getClipBounds().toFloat().transformedBy (device).getSmallestIntegerContainer().expanded (1)
                       - deviceArea.getPosition())
                          .getIntersection (face.getBounds());
    if (part.isEmpty())
        return true;

    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (
        face.getClippedImage (part),
        juce::AffineTransform::translation (origin + part.getPosition().toFloat()).followedBy (device.inverted()),
        false);
    return true;
}

void Meter::paintFace (juce::Graphics& g) const
{
    const auto& t = *theme;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto layout = getLayout();

    // Opaque: the corners outside the rounded panel show the window's own colour, as the window would.
    g.setColour (t.background());
    const auto corner = juce::jmin (cornerRadius, w, h);
    for (const auto& c :
         { juce::Point<float> (0.0f, 0.0f), { w - corner, 0.0f }, { 0.0f, h - corner }, { w - corner, h - corner } })
        g.fillRect (c.x, c.y, corner, corner);

    g.setColour (t.panel());
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);
    g.setColour (t.panelOutline());
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), cornerRadius, 1.0f);

    g.setFont (makeFont (fonts.spaceMonoRegular, 12.0f));
    g.setColour (t.label());
    g.drawText ("GAIN REDUCTION", layout.caption, juce::Justification::centredLeft, true);

    const auto pivot = layout.pivot;
    const auto radius = layout.scaleRadius;

    juce::Path scale;
    scale.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, -scaleHalfAngle, scaleHalfAngle, true);
    g.setColour (t.outline());
    g.strokePath (scale, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setFont (makeFont (fonts.spaceMonoRegular, 11.0f));
    for (const auto mark : { 0, 2, 4, 6, 8, 10, 14, 20 })
    {
        const auto angle = angleForDb (static_cast<float> (mark));
        g.setColour (mark == 4 ? t.label() : t.dimText());
        g.drawLine ({ pointOnCircle (pivot, radius - 10.0f, angle), pointOnCircle (pivot, radius, angle) }, 1.5f);

        const auto numberCentre = pointOnCircle (pivot, radius + 18.0f, angle);
        g.drawText (juce::String (mark),
                    juce::Rectangle<float> (numberCentre.x - 14.0f, numberCentre.y - 8.0f, 28.0f, 16.0f),
                    juce::Justification::centred, false);
    }

    paintLevelRowFace (g, layout.input, "IN");
    paintLevelRowFace (g, layout.output, "OUT");
}

void Meter::paintMovingParts (juce::Graphics& g) const
{
    // Over the still parts in the order the whole panel was always drawn in; none of these overlap the rows.
    // A part is drawn only where the clip meets the area it can touch, and within that area alone, so that its
    // fills work through the rectangles repainted near it rather than every one repainted.
    const auto& t = *theme;
    const auto layout = getLayout();
    const auto pivot = layout.pivot;

    if (PartClip part{ g, needlePartArea (layout) }; part.visible)
    {
        g.setColour (t.accent());
        g.drawLine ({ pivot, needleTip (gainReductionDb) }, needleThickness);
        g.fillEllipse (pivotCap (pivot));
    }

    // The readout is not clamped: it shows values beyond the scale too.
    if (PartClip part{ g, textPartArea (layout.readout, 34.0f) }; part.visible)
    {
        g.setFont (makeFont (fonts.spaceMonoBold, 34.0f));
        g.setColour (t.text());
        readoutLine.draw (g, readoutText.of (gainReductionDb, writeReadout), layout.readout,
                          juce::Justification::centred, true);
    }

    paintLevelRowMovingParts (g, layout.input, inputDb, inputText, inputLine);
    paintLevelRowMovingParts (g, layout.output, outputDb, outputText, outputLine);
}

Meter::PartClip::PartClip (juce::Graphics& graphics, juce::Rectangle<float> area)
    : g (graphics), visible (g.clipRegionIntersects (area.getSmallestIntegerContainer()))
{
    if (visible)
    {
        g.saveState();
        g.reduceClipRegion (area.getSmallestIntegerContainer());
    }
}

Meter::PartClip::~PartClip()
{
    if (visible)
        g.restoreState();
}

float Meter::partMargin() const
{
    // Two device pixels beyond a part's antialiased edge.
    return 2.0f + 2.0f / juce::jmax (0.1f, getApproximateScaleFactorForComponent (this));
}

juce::Rectangle<float> Meter::needlePartArea (const Layout& layout) const
{
    const auto m = partMargin();
    const auto pivot = layout.pivot;
    return juce::Rectangle<float> (pivot, needleTip (gainReductionDb))
        .expanded (needleThickness / 2.0f + m)
        .getUnion (pivotCap (pivot).expanded (m));
}

juce::Rectangle<float> Meter::textPartArea (juce::Rectangle<float> strip, float fontHeight) const
{
    // Across the whole panel, and at least twice the font's height: a strip cut short at a small size, or a text
    // wider than its column, draws beyond its strip.
    const auto m = partMargin();
    const auto height = juce::jmax (strip.getHeight(), 2.0f * fontHeight) + 2.0f * m;
    return juce::Rectangle<float> (-m, strip.getCentreY() - height / 2.0f, static_cast<float> (getWidth()) + 2.0f * m,
                                   height);
}

void Meter::TextLine::draw (juce::Graphics& g, const juce::String& newText, juce::Rectangle<float> newArea,
                            juce::Justification newJustification, bool newEllipsis)
{
    // As the framework's drawText lays a line out and draws it.
    if (newText.isEmpty() || !g.clipRegionIntersects (newArea.getSmallestIntegerContainer()))
        return;

    const auto& current = g.getCurrentFont();
    if (!laidOut || text != newText || area != newArea || justification != newJustification || ellipsis != newEllipsis
        || !(font == current))
    {
        font = current;
        text = newText;
        area = newArea;
        justification = newJustification;
        ellipsis = newEllipsis;
        glyphs.clear();
        glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), ellipsis);
        glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                              justification);
        laidOut = true;
    }
    glyphs.draw (g);
}

void Meter::paintLevelRowFace (juce::Graphics& g, const LevelRow& row, const juce::String& name) const
{
    const auto& t = *theme;
    g.setFont (makeFont (fonts.spaceMonoRegular, 11.0f));
    g.setColour (t.label());
    g.drawText (name, row.name, juce::Justification::centredLeft, false);

    g.setColour (t.surface());
    g.fillRoundedRectangle (row.bar, barCornerRadius);
}

void Meter::paintLevelRowMovingParts (juce::Graphics& g, const LevelRow& row, float levelDb, NumberText& text,
                                      TextLine& line) const
{
    PartClip part{ g, textPartArea (row.row, 11.0f) };
    if (!part.visible)
        return;

    const auto& t = *theme;
    g.setColour (t.text().withAlpha (static_cast<juce::uint8> (0xD9)));
    g.fillRoundedRectangle (row.bar.withWidth (barFillWidth (row, levelDb)), barCornerRadius);

    g.setFont (makeFont (fonts.spaceMonoRegular, 11.0f));
    g.setColour (t.text());
    line.draw (g, text.of (levelDb, levelText), row.value, juce::Justification::centredRight, false);
}

float Meter::barFillWidth (const LevelRow& row, float levelDb)
{
    // -15 dB gives 45 / 60 = 0.75 of the track. Levels above 0 dB fill it completely, although the
    // text still shows the real number.
    const auto fraction =
        std::isfinite (levelDb) ? juce::jlimit (0.0f, 1.0f, (levelDb - levelFloorDb) / -levelFloorDb) : 0.0f;
    return juce::jmax (row.bar.getWidth() * fraction, 0.0f);
}

// Ends 4 pixels inside the arc, overlapping the inner part of the 10-pixel ticks.
juce::Point<float> Meter::needleTip (float db) const
{
    const auto layout = getLayout();
    return pointOnCircle (layout.pivot, layout.scaleRadius - 4.0f, angleForDb (db));
}

const juce::String& Meter::NumberText::of (float value, juce::String (*write) (float))
{
    // Bit for bit: -0.0 and 0.0 read differently.
    juce::uint32 bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    if (!written || bits != valueBits)
    {
        text = write (value);
        valueBits = bits;
        written = true;
    }
    return text;
}

// Exact comparison is enough, because getPicture has already rounded the coordinates to integers.
bool Meter::Picture::operator== (const Picture& other) const
{
    return needleTip == other.needleTip && readout == other.readout && inputFill == other.inputFill
           && outputFill == other.outputFill && inputText == other.inputText && outputText == other.outputText;
}

Meter::Picture Meter::getPicture() const
{
    // In device pixels: what looks the same at one scale may differ at a larger one.
    const auto steps = getApproximateScaleFactorForComponent (this) * rasterSteps;
    const auto layout = getLayout();
    const auto tip = needleTip (gainReductionDb);

    Picture p;
    p.needleTip = { juce::roundToInt (tip.x * steps), juce::roundToInt (tip.y * steps) };
    p.readout = readoutText.of (gainReductionDb, writeReadout);
    p.inputFill = juce::roundToInt (barFillWidth (layout.input, inputDb) * steps);
    p.outputFill = juce::roundToInt (barFillWidth (layout.output, outputDb) * steps);
    p.inputText = inputText.of (inputDb, levelText);
    p.outputText = outputText.of (outputDb, levelText);
    return p;
}

void Meter::repaintChanges()
{
    // Unchanged values at an unchanged size and scale draw the same picture: a settled needle and silence cost
    // no more than this comparison.
    const auto scale = getApproximateScaleFactorForComponent (this);
    if (askedFor.has_value() && gainReductionDb == askedForGainReductionDb && inputDb == askedForInputDb
        && outputDb == askedForOutputDb && scale == askedForScale && getBounds() == askedForBounds)
        return;

    const auto now = getPicture();

    if (!askedFor.has_value())
    {
        repaint();
    }
    else if (*askedFor != now)
    {
        // Each part that changed, on its own: the renderer clears and copies only the rectangles asked for, and
        // each part is drawn within its own (see paintMovingParts), so the pixels between the readout and the
        // rows, and beside the moving ends of the bars, are not drawn again.
        const auto& before = *askedFor;
        const auto layout = getLayout();
        const auto ask = [this] (juce::Rectangle<float> r) { repaint (r.getSmallestIntegerContainer()); };

        if (now.needleTip != before.needleTip)
            ask (needleArea (askedForGainReductionDb).getUnion (needleArea (gainReductionDb)));

        if (now.readout != before.readout)
        {
            // The centred text's old and new extent, over the strip's height.
            const auto font = makeFont (fonts.spaceMonoBold, 34.0f);
            const auto width =
                juce::jmin (layout.readout.getWidth(), juce::jmax (font.getStringWidthFloat (before.readout),
                                                                   font.getStringWidthFloat (now.readout)));
            ask (layout.readout.withSizeKeepingCentre (width, layout.readout.getHeight()).expanded (2.0f, 0.0f));
        }

        if (now.inputFill != before.inputFill)
            ask (barChangeArea (layout.input, askedForInputDb, inputDb));
        if (now.outputFill != before.outputFill)
            ask (barChangeArea (layout.output, askedForOutputDb, outputDb));
        if (now.inputText != before.inputText)
            ask (layout.input.value);
        if (now.outputText != before.outputText)
            ask (layout.output.value);
    }

    askedFor = now;
    askedForGainReductionDb = gainReductionDb;
    askedForInputDb = inputDb;
    askedForOutputDb = outputDb;
    askedForScale = scale;
    askedForBounds = getBounds();
}

juce::Rectangle<float> Meter::needleArea (float db) const
{
    // Half the stroke and a pixel of antialiasing either side, in the meter's own units, and the whole pivot drawn
    // over the needle's foot: a clip edge through the pivot's curve would antialias it differently.
    const auto margin =
        needleThickness / 2.0f + 1.0f / juce::jmax (0.1f, getApproximateScaleFactorForComponent (this)) + 1.0f;
    const auto pivot = getLayout().pivot;
    return juce::Rectangle<float> (pivot, needleTip (db))
        .expanded (margin)
        .getUnion (pivotCap (pivot).expanded (margin - 1.5f));
}

// On a 200-pixel track, going from -30 to -15 dB moves the end from 100 to 150. The area starts 8
// pixels before the shorter end, at 92, and is then widened by 1 on each side.
juce::Rectangle<float> Meter::barChangeArea (const LevelRow& row, float oldLevelDb, float newLevelDb)
{
    // Only the pixels between the two ends change, and the shorter fill's rounded end.
    const auto a = row.bar.getX() + barFillWidth (row, oldLevelDb);
    const auto b = row.bar.getX() + barFillWidth (row, newLevelDb);
    const auto left = juce::jmax (row.bar.getX(), juce::jmin (a, b) - 2.0f * barCornerRadius);
    return juce::Rectangle<float>::leftTopRightBottom (left, row.bar.getY(), juce::jmax (a, b), row.bar.getBottom())
        .expanded (1.0f);
}

juce::String Meter::spokenLevels (float gainReductionDb, float inputDb, float outputDb)
{
    return "gain reduction " + juce::String (juce::jmax (gainReductionDb, 0.0f), 1) + " dB, in " + spokenLevel (inputDb)
           + ", out " + spokenLevel (outputDb);
}

std::unique_ptr<juce::AccessibilityHandler> Meter::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces{ std::make_unique<SpokenLevels> (*this) });
}
