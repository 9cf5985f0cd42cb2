/*
 * Draws two pictures of the compressor's behaviour into off-screen images of 900 by 560 pixels.
 * Each picture sets up an Axes that maps values to pixels, lets drawFrame paint the background and
 * grid, strokes its curves on top and ends with drawLegend. That order matters, because drawFrame
 * fills the whole image and would wipe out whatever was drawn before it. The static curves ask
 * computeGainReduction for each input level on its own, while the release curves feed a Ballistics
 * object sample by sample and depend on its running state.
 */
#include "render/CurvePlot.h"

#include "look/Theme.h"
#include "processor/Ballistics.h"
#include "processor/GainComputer.h"

#include <vector>

namespace
{
constexpr int width = 900, height = 560;

// Both pictures take their colours from the first theme, so they look the same on each run.
const Theme& theme()
{
    return themes[0];
}

juce::Font font (float size, bool bold = false)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), size, bold ? juce::Font::bold : juce::Font::plain);
}

/** Maps values to pixels inside a plot area. */
struct Axes
{
    // The ends of a range must differ, since at() divides by their distance. Values outside the
    // range are not clamped and land outside the area.
    juce::Rectangle<float> area;
    float xLow, xHigh, yLow, yHigh;

    juce::Point<float> at (float x, float y) const
    {
        // Pixel rows grow downwards, so y is measured up from the bottom edge. In the static
        // picture the area starts at 90, 56 and is 780 by 440, so the point (-20, -20) halfway
        // along both ranges lands at x = 90 + 390 = 480 and y = 496 - 220 = 276.
        return { area.getX() + (x - xLow) / (xHigh - xLow) * area.getWidth(),
                 area.getBottom() - (y - yLow) / (yHigh - yLow) * area.getHeight() };
    }
};

// Both steps must be positive, or the grid loops would not reach their end.
void drawFrame (juce::Graphics& g, const Axes& axes, const juce::String& title, const juce::String& xLabel,
                const juce::String& yLabel, float xStep, float yStep, const std::function<juce::String (float)>& xText,
                const std::function<juce::String (float)>& yText)
{
    g.fillAll (theme().background());
    g.setColour (theme().text());
    g.setFont (font (20.0f, true));
    g.drawText (title, juce::Rectangle<float> (24.0f, 14.0f, width - 48.0f, 28.0f), juce::Justification::centredLeft);

    g.setColour (theme().panel());
    g.fillRect (axes.area);

    g.setFont (font (12.0f));

    // The small allowance keeps the last grid line when the summed steps come out slightly above
    // xHigh.
    for (float x = axes.xLow; x <= axes.xHigh + 1e-4f; x += xStep)
    {
        const auto p = axes.at (x, axes.yLow);
        g.setColour (theme().outline().withAlpha (0.6f));
        g.drawVerticalLine (static_cast<int> (p.x), axes.area.getY(), axes.area.getBottom());
        g.setColour (theme().dimText());
        g.drawText (xText (x), juce::Rectangle<float> (p.x - 30.0f, p.y + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    for (float y = axes.yLow; y <= axes.yHigh + 1e-4f; y += yStep)
    {
        const auto p = axes.at (axes.xLow, y);
        g.setColour (theme().outline().withAlpha (0.6f));
        g.drawHorizontalLine (static_cast<int> (p.y), axes.area.getX(), axes.area.getRight());
        g.setColour (theme().dimText());
        g.drawText (yText (y), juce::Rectangle<float> (p.x - 58.0f, p.y - 8.0f, 52.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    g.setColour (theme().panelOutline());
    g.drawRect (axes.area);

    g.setColour (theme().label());
    g.drawText (xLabel, axes.area.withY (axes.area.getBottom() + 22.0f).withHeight (16.0f),
                juce::Justification::centred);

    // The rotation must not outlive this label: the saved state is restored on return, so the
    // curves and legend drawn later are upright.
    juce::Graphics::ScopedSaveState save (g);
    g.addTransform (
        juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 20.0f, axes.area.getCentreY()));
    // The rectangle is centred on the rotation's pivot at x = 20, so the quarter turn leaves the
    // text running upwards in the left margin, centred on the plot.
    g.drawText (yLabel, juce::Rectangle<float> (20.0f - 150.0f, axes.area.getCentreY() - 8.0f, 300.0f, 16.0f),
                juce::Justification::centred);
}

// The flag in each entry selects a dashed sample line. topLeft is a copy that moves down 22 pixels
// per entry, so the caller's point is unchanged.
void drawLegend (juce::Graphics& g, juce::Point<float> topLeft,
                 const std::vector<std::tuple<juce::String, juce::Colour, bool>>& entries)
{
    g.setFont (font (13.0f));

    for (const auto& [text, colour, dashed] : entries)
    {
        juce::Path line;
        line.startNewSubPath (topLeft.x, topLeft.y + 8.0f);
        line.lineTo (topLeft.x + 28.0f, topLeft.y + 8.0f);
        g.setColour (colour);

        if (dashed)
        {
            const float dashes[] = { 5.0f, 4.0f };
            juce::Path dashedLine;
            // The dashed stroke is itself an outline of the dashes, which is why it is filled
            // rather than stroked. The last argument is the number of lengths in the array and has
            // to match it.
            juce::PathStrokeType (2.0f).createDashedStroke (dashedLine, line, dashes, 2);
            g.fillPath (dashedLine);
        }
        else
        {
            g.strokePath (line, juce::PathStrokeType (2.5f));
        }

        g.setColour (theme().text());
        g.drawText (text, juce::Rectangle<float> (topLeft.x + 36.0f, topLeft.y, 260.0f, 16.0f),
                    juce::Justification::centredLeft);
        topLeft.y += 22.0f;
    }
}

void strokeDashed (juce::Graphics& g, const juce::Path& path, float thickness)
{
    const float dashes[] = { 6.0f, 5.0f };
    juce::Path dashed;
    juce::PathStrokeType (thickness).createDashedStroke (dashed, path, dashes, 2);
    g.fillPath (dashed);
}

juce::String dbLabel (float value)
{
    return juce::String (value, 0) + " dB";
}
} // namespace

juce::Image CurvePlot::drawStaticCurves()
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    constexpr float thresholdDb = -20.0f;
    const Axes axes{ { 90.0f, 56.0f, width - 120.0f, height - 120.0f }, -40.0f, 0.0f, -40.0f, 0.0f };
    drawFrame (g, axes, "Static curve at a threshold of -20 dB", "input level", "output level", 5.0f, 5.0f, dbLabel,
               dbLabel);

    // The knee of each ratio spans half its width on either side of the threshold.
    g.setColour (theme().surface());
    // The band covers the widest knee, 10 dB: from -25 to -15 dB, or x = 382.5 to 577.5. Only the
    // x of these two points is used. It is filled before the curves so that they stay on top.
    const auto kneeLeft = axes.at (thresholdDb - 5.0f, 0.0f), kneeRight = axes.at (thresholdDb + 5.0f, 0.0f);
    g.fillRect (
        juce::Rectangle<float>::leftTopRightBottom (kneeLeft.x, axes.area.getY(), kneeRight.x, axes.area.getBottom()));

    juce::Path unity;
    unity.startNewSubPath (axes.at (-40.0f, -40.0f));
    unity.lineTo (axes.at (0.0f, 0.0f));
    g.setColour (theme().dimText());
    strokeDashed (g, unity, 1.5f);

    const std::pair<float, juce::Colour> ratios[] = { { 2.0f, theme().text() },
                                                      { 4.0f, theme().accent() },
                                                      { 10.0f, juce::Colour (0xFF7DD3FC) } };

    for (const auto& [ratio, colour] : ratios)
    {
        juce::Path curve;

        for (int step = 0; step <= 800; ++step)
        {
            // The level is computed from the step number instead of being summed, so rounding does
            // not build up: step 400 gives -20 dB and step 800 gives 0 dB.
            const float in = -40.0f + 0.05f * static_cast<float> (step);
            // The gain reduction is a positive amount in dB taken off the input, so a result of 0
            // puts the point on the dashed unity line.
            const auto p = axes.at (in, in - computeGainReduction (in, thresholdDb, ratio));

            if (step == 0)
                curve.startNewSubPath (p);
            else
                curve.lineTo (p);
        }

        g.setColour (colour);
        g.strokePath (curve, juce::PathStrokeType (2.5f));
    }

    // The knee widths are fixed text, as is the band above; neither is read from
    // computeGainReduction, so a change of its knees has to be repeated here.
    drawLegend (g, { axes.area.getX() + 20.0f, axes.area.getY() + 16.0f },
                { { "2:1, knee 10 dB", theme().text(), false },
                  { "4:1, knee 6 dB", theme().accent(), false },
                  { "10:1, knee 2 dB", juce::Colour (0xFF7DD3FC), false },
                  { "no compression", theme().dimText(), true } });

    g.setColour (theme().dimText());
    g.setFont (font (12.0f));
    g.drawText ("widest knee (2:1)",
                juce::Rectangle<float> (kneeLeft.x, axes.area.getBottom() - 22.0f, kneeRight.x - kneeLeft.x, 16.0f),
                juce::Justification::centred);
    return image;
}

juce::Image CurvePlot::drawReleaseResponse()
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    constexpr double sampleRate = 48000.0, seconds = 6.0;
    constexpr double shortBurst[] = { 0.25, 0.30 }; // 50 ms
    constexpr double longBurst[] = { 1.5, 3.5 };    // 2 s
    constexpr float burstDb = 8.0f;                 // target gain reduction during a burst

    const Axes axes{
        { 90.0f, 56.0f, width - 120.0f, height - 120.0f }, 0.0f, static_cast<float> (seconds), 0.0f, 10.0f
    };
    drawFrame (
        g, axes, "Release after a 50 ms and a 2 s burst of 8 dB gain reduction", "time", "gain reduction", 0.5f, 2.0f,
        [] (float t) { return juce::String (t, 1) + " s"; }, dbLabel);

    // Runs the whole time line through a new Ballistics, so neither run inherits state from the
    // other. Returns the target first and the smoothed envelope second.
    auto simulate = [&] (float releaseSeconds)
    {
        Settings s;
        s.attackMs = 1.0f;
        s.releaseSeconds = releaseSeconds;
        Ballistics ballistics;
        ballistics.configure (s, sampleRate);

        juce::Path target, envelope;
        const auto total = static_cast<int> (seconds * sampleRate);

        for (int i = 0; i < total; ++i)
        {
            const double t = i / sampleRate;
            // Each burst includes its start and excludes its end: the short one covers samples
            // 12000 to 14399, exactly 2400 samples or 50 ms.
            const bool inBurst = (t >= shortBurst[0] && t < shortBurst[1]) || (t >= longBurst[0] && t < longBurst[1]);
            const float x = inBurst ? burstDb : 0.0f;
            // The smoother has to see every sample, so this call stays ahead of the skip below;
            // otherwise its times would stretch 48-fold.
            const auto y = static_cast<float> (ballistics.process (x));

            // One point per millisecond is plenty at this width.
            if (i % 48 != 0)
                continue;

            const auto pe = axes.at (static_cast<float> (t), y), pt = axes.at (static_cast<float> (t), x);

            if (i == 0)
            {
                envelope.startNewSubPath (pe);
                target.startNewSubPath (pt);
            }
            else
            {
                envelope.lineTo (pe);
                target.lineTo (pt);
            }
        }

        return std::make_pair (target, envelope);
    };

    // A release of -1 selects the automatic release. The target is the same in both runs, so the
    // second call keeps only its envelope.
    const auto [target, automatic] = simulate (-1.0f);
    const auto fixed = simulate (0.3f).second;

    g.setColour (theme().dimText());
    strokeDashed (g, target, 1.5f);
    g.setColour (theme().label());
    g.strokePath (fixed, juce::PathStrokeType (1.5f));
    g.setColour (theme().accent());
    g.strokePath (automatic, juce::PathStrokeType (2.5f));

    // The three entries end at y = 132, just above the 8 dB target at y = 144, so the legend stays
    // clear of it.
    drawLegend (g, { axes.area.getRight() - 300.0f, axes.area.getY() + 16.0f },
                { { "automatic release", theme().accent(), false },
                  { "fixed release 0.3 s", theme().label(), false },
                  { "target (attack 1 ms)", theme().dimText(), true } });
    return image;
}
