#pragma once

#include <juce_graphics/juce_graphics.h>

class RenderTrace;
struct RenderReport;

/** Draws a finished render as a picture: the input waveform, the output waveform and the gain reduction
    over time, one above the other on a shared time axis, in the default theme's colours. */
struct RenderPlot
{
    static constexpr int width = 1200, height = 640;

    /** The picture of `trace`, titled from `report`; needs no display. */
    static juce::Image draw (const RenderTrace& trace, const RenderReport& report);
};
