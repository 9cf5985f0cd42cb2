#include "processor/ChunkKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
double relativeError (float actual, float expected)
{
    return std::abs (static_cast<double> (actual) - expected)
           / std::max (1e-3, std::abs (static_cast<double> (expected)));
}
} // namespace

TEST (ChunkKernels, LevelsInDecibelsMatchTheScalarFormula)
{
    // Every power of two from far below the floor to full scale and beyond, with values between.
    std::vector<float> values;
    for (float v = 1e-12f; v < 1e6f; v *= 1.0137f)
        values.push_back (v);
    values.push_back (0.0f);
    values.push_back (1.0f);

    auto levels = values;
    ChunkKernels::convertToDecibels (levels.data(), static_cast<int> (levels.size()));

    double worst = 0.0;
    for (size_t i = 0; i < values.size(); ++i)
        worst = std::max (worst, relativeError (levels[i], 20.0f * std::log10 (std::max (values[i], 1e-9f))));

    EXPECT_LT (worst, 1e-6);
    EXPECT_EQ (levels[values.size() - 2], -180.0f);
    EXPECT_EQ (levels.back(), 0.0f);
}

TEST (ChunkKernels, MixFactorsMatchTheScalarFormulaAndUnityGainIsExact)
{
    std::vector<float> gains, mixes;
    for (float db = -200.0f; db <= 40.0f; db += 0.0173f)
        for (const float mix : { 0.0f, 0.37f, 1.0f })
        {
            gains.push_back (db);
            mixes.push_back (mix);
        }

    auto factors = gains;
    ChunkKernels::convertToMixFactors (factors.data(), mixes.data(), static_cast<int> (factors.size()));

    double worst = 0.0;
    for (size_t i = 0; i < gains.size(); ++i)
    {
        const float expected = (std::pow (10.0f, gains[i] / 20.0f) - 1.0f) * mixes[i] + 1.0f;
        // The formula passes through g - 1, so its own rounding is about one float step of 1:
        // small factors are compared against 1.
        worst = std::max (worst, std::abs (static_cast<double> (factors[i]) - expected)
                                     / std::max (1.0, static_cast<double> (expected)));
        if (mixes[i] == 0.0f)
        {
            ASSERT_EQ (factors[i], 1.0f);
        }
    }
    EXPECT_LT (worst, 1e-6);

    float zeroDb[5] = {}, anyMix[5] = { 0.0f, 0.1f, 0.5f, 0.99f, 1.0f };
    ChunkKernels::convertToMixFactors (zeroDb, anyMix, 5);
    for (const float f : zeroDb)
        EXPECT_EQ (f, 1.0f);
}

TEST (ChunkKernels, DetectorAndOutputPeaksIgnoreNonFiniteSamplesAtAnyLength)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float samples[] = { 0.25f, -0.5f, nan, inf, -inf, 0.125f, -0.75f, 0.0f, -0.0625f };

    for (int count = 0; count <= 9; ++count)
    {
        float detector[9];
        std::fill (std::begin (detector), std::end (detector), 0.3f);
        const float peak = ChunkKernels::accumulateDetector (samples, detector, count);

        float expectedPeak = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            const float a = std::isfinite (samples[i]) ? std::abs (samples[i]) : 0.0f;
            expectedPeak = std::max (expectedPeak, a);
            EXPECT_EQ (detector[i], std::max (0.3f, a)) << i << " of " << count;
        }
        for (int i = count; i < 9; ++i)
            EXPECT_EQ (detector[i], 0.3f);
        EXPECT_EQ (peak, expectedPeak) << count;

        float audio[9], factors[9];
        std::copy (std::begin (samples), std::end (samples), audio);
        std::fill (std::begin (factors), std::end (factors), 2.0f);
        const float outPeak = ChunkKernels::applyFactors (audio, factors, count);
        EXPECT_EQ (outPeak, 2.0f * expectedPeak) << count;
        for (int i = 0; i < count; ++i)
        {
            if (std::isfinite (samples[i]))
            {
                EXPECT_EQ (audio[i], 2.0f * samples[i]);
            }
        }
    }
}
