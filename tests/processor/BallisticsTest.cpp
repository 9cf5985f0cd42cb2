/*
 * Tests the envelope smoother against closed formulas and against a literal second implementation.
 * The first tests check the coefficients and the exponential rise and fall, the next how long
 * automatic release holds a peak, and the last runs both implementations side by side on a jumping
 * target. The smoother keeps its state between samples, so the order and number of process calls
 * matter throughout.
 */
#include "processor/Ballistics.h"
#include "ConfiguredBallistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

/** The smoother written out literally, divisions and all: the reference the real one must track. */
struct LiteralBallistics
{
    Ballistics b;

    double process (double x)
    {
        double xe = x;

        if (b.autoRelease)
        {
            b.windowMax = std::max (x, b.windowMax);
            // The target is taken before the window closes below, so a window's last sample still
            // sees its own peak.
            xe = std::max (b.windowMax, b.heldMax);

            if (--b.windowCountdown <= 0)
            {
                b.windowPeaks[(size_t) b.windowIndex] = b.windowMax;
                b.windowMax = 0;
                b.windowIndex = (b.windowIndex + 1) % 20;
                b.windowCountdown = b.windowLength;
                b.heldMax = 0;
                // The index has just moved to the oldest slot, and j from 1 to 19 skips it. A peak
                // therefore counts for the rest of its own window and 19 more.
                for (int j = 1; j <= 19; ++j)
                    b.heldMax = std::max (b.heldMax, b.windowPeaks[(size_t) ((b.windowIndex + j) % 20)]);
            }
        }

        if (xe > b.envelopeDb)
            b.envelopeDb = (1 - b.attackCoeff) * xe + b.attackCoeff * b.envelopeDb;
        else if (!b.autoRelease)
            b.envelopeDb = (1 - b.releaseCoeff) * xe + b.releaseCoeff * b.envelopeDb;
        else
            b.envelopeDb = std::max (
                xe, b.envelopeDb + b.samplePeriod * ((xe - b.envelopeDb) / 0.043 - (b.envelopeDb - b.slowDb) / 0.35));

        b.slowDb = b.autoRelease ? b.slowDb + (b.envelopeDb - b.slowDb) * b.samplePeriod / 5.1 : 0.0;

        if (b.envelopeDb < 1e-7)
            b.envelopeDb = 0;

        return b.envelopeDb;
    }
};
} // namespace

TEST (Ballistics, CoefficientsFollowTheAttackReleaseAndRate)
{
    struct Case
    {
        float attackMs, releaseSeconds;
        double rate, attackCoeff, releaseCoeff;
        int windowLength;
    };

    // 0.1 ms at 48000 Hz is 4.8 samples, hence exp(-1/4.8). A negative release selects automatic
    // mode, with a release coefficient of 0. Windows last 1 ms in whole samples: 44 at 44100 Hz.
    const Case cases[] = {
        { 0.1f, 1.2f, 48000.0, std::exp (-1.0 / 4.8), std::exp (-1.0 / 57600.0), 48 },
        { 30.0f, 0.1f, 44100.0, std::exp (-1.0 / 1323.0), std::exp (-1.0 / 4410.0), 44 },
        { 0.01f, -1.0f, 96000.0, std::exp (-1.0 / 4.8), 0.0, 96 }, // attack floored at 0.05 ms
        { 1.0f, -1.0f, 500.0, std::exp (-1.0 / 0.5), 0.0, 1 },     // at least one sample per window
    };

    for (const auto& c : cases)
    {
        const auto b = configuredBallistics (c.attackMs, c.releaseSeconds, c.rate);
        // The times arrive as floats, so 0.1 ms is 0.1 to float precision.
        EXPECT_NEAR (b.attackCoeff, c.attackCoeff, 1e-8) << c.attackMs << " ms at " << c.rate;
        EXPECT_NEAR (b.releaseCoeff, c.releaseCoeff, 1e-8) << c.releaseSeconds << " s at " << c.rate;
        EXPECT_EQ (b.autoRelease, c.releaseSeconds < 0.0f);
        EXPECT_EQ (b.windowLength, c.windowLength);
        EXPECT_DOUBLE_EQ (b.samplePeriod, 1.0 / c.rate);
    }
}

TEST (Ballistics, FixedReleaseEnvelopeMovesOneTimeConstantToOneOverE)
{
    auto b = configuredBallistics (10.0f, 0.1f, 48000.0);
    const int attackSamples = 480, releaseSamples = 4800;

    for (int i = 0; i < attackSamples; ++i)
        b.process (10.0);
    EXPECT_NEAR (b.envelopeDb, 10.0 * (1.0 - std::exp (-1.0)), 1e-3);

    for (int i = 0; i < 20 * attackSamples; ++i)
        b.process (10.0);
    // Twenty more time constants bring the envelope almost to 10; the value reached is read back
    // so the fall is measured from it.
    const double top = b.envelopeDb;

    for (int i = 0; i < releaseSamples; ++i)
        b.process (0.0);
    EXPECT_NEAR (b.envelopeDb, top * std::exp (-1.0), 1e-3);

    // Long after, the tiny remainder reads exactly zero, never negative.
    for (int i = 0; i < 200 * releaseSamples && b.envelopeDb > 0.0; ++i)
        b.process (0.0);
    EXPECT_EQ (b.envelopeDb, 0.0);
}

TEST (Ballistics, AutomaticReleaseHoldsASinglePeakForNineteenToTwentyWindowsThenFalls)
{
    const double rate = 48000.0;
    const int window = 48;

    for (const int offset : { 0, 24, 47 }) // where in its window the peak lands
    {
        auto b = configuredBallistics (0.1f, -1.0f, rate);

        for (int i = 0; i < offset; ++i)
            b.process (0.0);

        int heldFor = 0;
        double previous = -1.0;

        for (int i = 0; i < 40 * window; ++i)
        {
            const double env = b.process (i == 0 ? 10.0 : 0.0);

            if (env < previous - 1e-9)
                break;

            previous = env;
            ++heldFor;
        }

        // At offset 0 the peak lasts its full window plus 19, or 960 samples; at offset 47 one
        // sample plus 19 windows, or 913.
        EXPECT_GE (heldFor, 19 * window) << "offset " << offset;
        EXPECT_LE (heldFor, 20 * window) << "offset " << offset;
        EXPECT_NEAR (previous, 10.0, 1e-6);

        // The fall: 43 ms toward the target plus the 350 ms pull toward a slow average near 0,
        // so one combined time constant 1 / (1/0.043 + 1/0.35) later the envelope is down to 1/e.
        const double tau = 1.0 / (1.0 / 0.043 + 1.0 / 0.35);
        // Starts at 1 because the sample that ended the hold was already the first of the fall.
        // The time constant is about 38.3 ms, or 1838 samples.
        for (int i = 1; i < static_cast<int> (tau * rate); ++i)
            b.process (0.0);
        EXPECT_NEAR (b.envelopeDb / previous, std::exp (-1.0), 0.02) << "offset " << offset;
    }
}

TEST (Ballistics, TracksTheLiteralFormulasOnAMovingTarget)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<double> jump (0.0, 20.0);

    for (const float releaseSeconds : { 0.3f, -1.0f })
    {
        LiteralBallistics reference{ configuredBallistics (1.0f, releaseSeconds, 48000.0) };
        // Copied before the first sample, so both start from the same state.
        auto b = reference.b;
        double target = 0.0, worst = 0.0;

        for (int i = 0; i < 480000; ++i)
        {
            // The target jumps every 700 samples. Every third jump may reach 20 and the others at
            // most 4, which gives both steep rises and long falls.
            if (i % 700 == 0)
                target = jump (random) * (i % 2100 == 0 ? 1.0 : 0.2);

            const double expected = reference.process (target);
            const double actual = b.process (target);
            // The error is relative above 1 and absolute below it, so an envelope near zero does
            // not inflate it.
            worst = std::max (worst, std::abs (actual - expected) / std::max (1.0, expected));
        }

        EXPECT_LT (worst, 1e-9) << "release " << releaseSeconds;
    }
}
