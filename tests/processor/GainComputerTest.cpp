/*
 * Checks the decibels of reduction from computeGainReduction against points worked out by hand,
 * and looks for jumps where the soft knee begins and ends.
 */
#include "processor/GainComputer.h"

#include <gtest/gtest.h>

struct GainCase
{
    float overDb;
    float ratio;
    float expectedDb;
};

TEST (GainComputer, FollowsTheSoftKneeCurveFromTheory)
{
    // Past the knee the reduction is the overshoot times 1 - 1/R: 10 dB at 4:1 gives 7.5.
    const GainCase cases[] = {
        { 10.0f, 2.0f, 5.0f }, // linear region
        { 10.0f, 4.0f, 7.5f },   { 10.0f, 10.0f, 9.0f },
        { 0.0f, 2.0f, 0.625f }, // at the threshold: (1 - 1/R)(W/2)^2 / 2W
        { 0.0f, 4.0f, 0.5625f }, { 0.0f, 10.0f, 0.225f },
        { -5.01f, 2.0f, 0.0f }, // below the knee
        { -3.01f, 4.0f, 0.0f },  { -1.01f, 10.0f, 0.0f },
        { 5.0f, 2.0f, 2.5f }, // the upper knee edge joins the line
    };

    for (const auto& c : cases)
        EXPECT_NEAR (computeGainReduction (-20.0f + c.overDb, -20.0f, c.ratio), c.expectedDb, 1e-5f)
            << "over " << c.overDb << " dB at " << c.ratio << ":1";
}

TEST (GainComputer, IsContinuousAtBothKneeEdges)
{
    for (float ratio : { 2.0f, 4.0f, 10.0f })
    {
        // The knee narrows as the ratio rises, so at 4:1 the edges lie at -3 and 3 dB.
        const float knee = ratio <= 2.0f ? 10.0f : (ratio <= 4.0f ? 6.0f : 2.0f);
        for (float edge : { -knee / 2.0f, knee / 2.0f })
            EXPECT_NEAR (computeGainReduction (edge - 1e-4f, 0.0f, ratio),
                         computeGainReduction (edge + 1e-4f, 0.0f, ratio), 1e-3f);
    }
}
