/*
 * Paints a finished trace into an image: a header, three lanes one above the other and a time axis
 * below them. draw cuts these strips off one shrinking rectangle, so the order of the cuts sets
 * the layout, and drawLane hands back the inner area that the waveform and gain-reduction painters
 * then fill. A 40-pixel inset at the left, shared by the lanes and the axis, puts one moment at
 * the same x in all of them.
 */
#include "render/RenderPlot.h"

#include "look/Theme.h"
#include "render/RenderReport.h"
#include "render/RenderTrace.h"

#include <cmath>

namespace
{
const Theme& theme()
{
    return themes[0];
}

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

/** A lane's frame, caption and a faint grid, returning the area inside it. */
juce::Rectangle<float> drawLane (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption)
{
    g.setColour (theme().panel());
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (theme().panelOutline());
    g.drawRoundedRectangle (area, 6.0f, 1.0f);

    g.setColour (theme().label());
    g.setFont (font (13.0f, true));
    g.drawText (caption, area.reduced (10.0f, 6.0f).removeFromTop (16.0f), juce::Justification::topLeft);

    // The caption's strip is cut off as well, so what is drawn in the returned area stays clear of
    // it: a lane 177 pixels high keeps 145.
    return area.reduced (10.0f, 8.0f).withTrimmedTop (16.0f);
}

void drawWaveform (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<RenderTrace::Column>& columns,
                   juce::Colour colour)
{
    const float middle = area.getCentreY();
    const float halfHeight = area.getHeight() * 0.5f;

    g.setColour (theme().outline());
    g.drawHorizontalLine (static_cast<int> (middle), area.getX(), area.getRight());

    // Full scale marks: anything beyond them clips in an integer file.
    g.setColour (theme().outline().withAlpha (0.6f));
    g.drawHorizontalLine (static_cast<int> (area.getY()), area.getX(), area.getRight());
    g.drawHorizontalLine (static_cast<int> (area.getBottom()), area.getX(), area.getRight());

    g.setColour (colour);
    const float columnWidth = area.getWidth() / static_cast<float> (columns.size());

    for (size_t i = 0; i < columns.size(); ++i)
    {
        const float low = juce::jlimit (-1.0f, 1.0f, columns[i].low);
        const float high = juce::jlimit (-1.0f, 1.0f, columns[i].high);
        const float x = area.getX() + static_cast<float> (i) * columnWidth;
        // y grows downwards, so the high value gives the top edge. The minimum height of one pixel
        // below keeps silence visible as a thin line.
        const float top = middle - high * halfHeight;
        const float bottom = middle - low * halfHeight;
        g.fillRect (x, top, juce::jmax (1.0f, columnWidth), juce::jmax (1.0f, bottom - top));
    }
}

void drawGainReduction (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& rows)
{
    float largest = 0.0f;
    for (float gr : rows)
        largest = juce::jmax (largest, gr);

    // A scale in whole steps that holds the largest value, at least 6 dB deep.
    const float stepDb = largest > 24.0f ? 6.0f : (largest > 12.0f ? 3.0f : 1.0f);
    // A largest value of 14 dB gives steps of 3 and a 15 dB scale with six lines. With 9.5 dB the
    // steps are 1 and the scale 10 dB; ten steps are more than eight, so the loop below draws
    // every second one.
    const float scaleDb = juce::jmax (6.0f, std::ceil (largest / stepDb) * stepDb);
    const auto yFor = [&] (float db) { return area.getY() + db / scaleDb * area.getHeight(); };

    g.setFont (font (11.0f));

    for (float db = 0.0f; db <= scaleDb + 0.01f; db += stepDb * (scaleDb / stepDb > 8.0f ? 2.0f : 1.0f))
    {
        const float y = yFor (db);
        g.setColour (theme().outline().withAlpha (0.5f));
        g.drawHorizontalLine (static_cast<int> (y), area.getX() + 36.0f, area.getRight());
        g.setColour (theme().dimText());
        g.drawText ((db > 0.0f ? "-" : "") + juce::String (db, 0) + " dB",
                    juce::Rectangle<float> (area.getX(), y - 7.0f, 34.0f, 14.0f), juce::Justification::centredRight);
    }

    // The scale is drawn even without rows, but the row count is a divisor from here on.
    if (rows.empty())
        return;

    // Gain reduction hangs down from the 0 dB line, as on the meter.
    const auto plotArea = area.withTrimmedLeft (40.0f);
    juce::Path curve;
    // Long renders have more rows than pixels. 6000 rows over 1108 pixels make groups of 5, and
    // the largest value of a group is drawn, so that a short peak is not lost between points.
    const auto perPixel = juce::jmax<size_t> (1, rows.size() / static_cast<size_t> (plotArea.getWidth()));

    for (size_t i = 0; i < rows.size(); i += perPixel)
    {
        float gr = 0.0f;
        for (size_t j = i; j < juce::jmin (rows.size(), i + perPixel); ++j)
            gr = juce::jmax (gr, rows[j]);

        const float x =
            plotArea.getX() + static_cast<float> (i) / static_cast<float> (rows.size()) * plotArea.getWidth();
        if (i == 0)
            curve.startNewSubPath (x, yFor (gr));
        else
            curve.lineTo (x, yFor (gr));
    }

    // The last point sits at the start of its group, short of the right edge, so the curve is
    // carried on level to the edge.
    curve.lineTo (plotArea.getRight(), curve.getCurrentPosition().y);

    // The fill is a closed copy. curve itself stays open, so the stroke follows the values and not
    // the sides and top of the shape.
    juce::Path fill (curve);
    fill.lineTo (plotArea.getRight(), plotArea.getY());
    fill.lineTo (plotArea.getX(), plotArea.getY());
    fill.closeSubPath();

    g.setColour (theme().accent().withAlpha (0.35f));
    g.fillPath (fill);
    g.setColour (theme().accent());
    g.strokePath (curve, juce::PathStrokeType (1.5f));
}

void drawTimeAxis (juce::Graphics& g, juce::Rectangle<float> area, double seconds)
{
    const double steps[] = { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600 };
    double step = steps[std::size (steps) - 1];

    // Takes the finest step that gives at most twelve intervals: 60 s gets 5 s steps, 180 s gets
    // 15 s. Beyond twelve hours the step stays at one hour.
    for (double s : steps)
    {
        if (seconds / s <= 12.0)
        {
            step = s;
            break;
        }
    }

    g.setFont (font (11.0f));
    g.setColour (theme().dimText());

    // The small allowance keeps the last tick when adding up steps such as 0.1 lands just above
    // the end. seconds must be above zero, as it divides t.
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const float x = area.getX() + static_cast<float> (t / seconds) * area.getWidth();
        // From 120 s on the step is at least 10 whole seconds, so cutting t to an int loses
        // nothing: 135 becomes "2:15".
        const auto label = seconds >= 120.0 ? juce::String (static_cast<int> (t) / 60) + ":"
                                                  + juce::String (static_cast<int> (t) % 60).paddedLeft ('0', 2)
                                            : juce::String (t, step < 1.0 ? 1 : 0) + " s";
        g.drawVerticalLine (static_cast<int> (x), area.getY(), area.getY() + 4.0f);
        g.drawText (label, juce::Rectangle<float> (x - 40.0f, area.getY() + 4.0f, 80.0f, 14.0f),
                    juce::Justification::centred);
    }
}
} // namespace

juce::Image RenderPlot::draw (const RenderTrace& trace, const RenderReport& report)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (theme().background());

    auto area = image.getBounds().toFloat().reduced (16.0f);

    auto header = area.removeFromTop (40.0f);
    g.setColour (theme().text());
    g.setFont (font (18.0f, true));
    g.drawText ("KLAM  " + report.presetName, header.removeFromTop (22.0f), juce::Justification::centredLeft);

    juce::StringArray values;
    for (const auto& setting : report.settings)
        values.add (setting.first + " " + setting.second);
    g.setColour (theme().label());
    g.setFont (font (12.0f));
    g.drawText (values.joinIntoString ("   "), header, juce::Justification::centredLeft);

    auto axis = area.removeFromBottom (20.0f);
    const float gap = 8.0f;
    // Two gaps lie between the three lanes: 548 pixels minus 16 leaves about 177 for each.
    const float laneHeight = (area.getHeight() - 2.0f * gap) / 3.0f;

    const auto waveformInset = 40.0f; // lines the waveforms up with the gain-reduction plot and its scale
    auto inputLane = drawLane (g, area.removeFromTop (laneHeight), "INPUT");
    area.removeFromTop (gap);
    auto outputLane = drawLane (g, area.removeFromTop (laneHeight), "OUTPUT");
    area.removeFromTop (gap);
    auto grLane = drawLane (g, area,
                            "GAIN REDUCTION  largest " + juce::String (report.largestGainReductionDb, 1)
                                + " dB, average " + juce::String (report.averageGainReductionDb, 1) + " dB");

    drawWaveform (g, inputLane.withTrimmedLeft (waveformInset), trace.getInputColumns(), theme().label());
    drawWaveform (g, outputLane.withTrimmedLeft (waveformInset), trace.getOutputColumns(), theme().text());
    drawGainReduction (g, grLane, trace.getGainReductionRows());

    // The 10 is the side margin that drawLane takes off; together with the inset it gives the axis
    // the same left and right edges as the waveforms.
    drawTimeAxis (g, axis.withTrimmedLeft (10.0f + waveformInset).withTrimmedRight (10.0f),
                  static_cast<double> (trace.getTotalSamples()) / trace.getSampleRate());
    return image;
}
