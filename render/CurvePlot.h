#pragma once

#include <juce_graphics/juce_graphics.h>

/** Pictures of the compressor's own building blocks for the documentation, drawn from the real gain computer
    and the real gain-reduction smoother. */
struct CurvePlot
{
    /** Output level against input level for the three ratios, with their soft knees around one threshold. */
    static juce::Image drawStaticCurves();

    /** The automatic release after a short and after a long burst, beside a fixed release. */
    static juce::Image drawReleaseResponse();
};
