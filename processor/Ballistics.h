#pragma once

#include "processor/KlamMaths.h"
#include "processor/Settings.h"

#include <algorithm>
#include <array>
#include <cmath>

/** Smooths a target gain reduction with the attack and a fixed or programme-dependent release. */
struct Ballistics
{
    static constexpr int numWindows = 20;

    double envelopeDb = 0.0;
    double slowDb = 0.0;
    double attackCoeff = 0.0;
    double releaseCoeff = 0.0;
    double samplePeriod = 0.0;
    bool autoRelease = true;
    std::array<double, numWindows> windowPeaks{};
    double windowMax = 0.0;
    double heldMax = 0.0;
    int windowLength = 48;
    int windowCountdown = 48;
    int windowIndex = 0;

    /** Sets the coefficients for a block; the window ring and the envelope keep their state. */
    void configure (const Settings& s, double sampleRate) noexcept
    {
        samplePeriod = 1.0 / sampleRate;
        autoRelease = s.releaseSeconds < 0.0f;
        windowLength = std::max (1, static_cast<int> (sampleRate * 0.02 / numWindows));
        // Our own exponential: the C libraries round differently from one system to the next.
        attackCoeff = KlamMaths::expOfNonPositive (
            -1.0 / (std::max (static_cast<double> (s.attackMs), 0.05) * 0.001 * sampleRate));
        releaseCoeff = autoRelease
                           ? 0.0
                           : KlamMaths::expOfNonPositive (-1.0 / (static_cast<double> (s.releaseSeconds) * sampleRate));
    }

    /** Advances one sample toward the target gain reduction in dB and returns the smoothed value. */
    double process (double targetDb) noexcept
    {
        double effectiveDb = targetDb;

        if (autoRelease)
        {
            // A peak hold over the last 20 one-millisecond windows keeps short peaks from pumping.
            windowMax = std::max (targetDb, windowMax);
            effectiveDb = std::max (windowMax, heldMax);

            if (--windowCountdown <= 0)
                closeWindow();
        }

        // Both candidates are computed and one is selected, so that a programme that keeps crossing
        // the envelope costs no mispredicted branches.
        const bool rising = effectiveDb > envelopeDb;

        if (autoRelease)
        {
            const double attacked = (1.0 - attackCoeff) * effectiveDb + attackCoeff * envelopeDb;
            // Falls toward the target in 43 ms while a 350 ms pull toward the slow average
            // lengthens the recovery after long, heavy compression.
            const double fall = (effectiveDb - envelopeDb) * (1.0 / 0.043) - (envelopeDb - slowDb) * (1.0 / 0.35);
            const double released = std::max (effectiveDb, envelopeDb + samplePeriod * fall);
            envelopeDb = rising ? attacked : released;
            slowDb += (envelopeDb - slowDb) * samplePeriod * (1.0 / 5.1);
        }
        else
        {
            const double coeff = rising ? attackCoeff : releaseCoeff;
            envelopeDb = (1.0 - coeff) * effectiveDb + coeff * envelopeDb;
            slowDb = 0.0;
        }

        envelopeDb = envelopeDb < 1e-7 ? 0.0 : envelopeDb;
        return envelopeDb;
    }

    /** Completes the running window: its maximum enters the ring and the hold, and a new window starts. */
    void closeWindow() noexcept
    {
        windowPeaks[static_cast<size_t> (windowIndex)] = windowMax;
        windowMax = 0.0;
        windowIndex = (windowIndex + 1) % numWindows;
        windowCountdown = windowLength;

        // Every slot but the one the next completed window overwrites; max is exact in any order.
        double held = 0.0;
        for (int j = 0; j < numWindows; ++j)
        {
            const double peak = j == windowIndex ? 0.0 : windowPeaks[static_cast<size_t> (j)];
            held = peak > held ? peak : held;
        }
        heldMax = held;
    }
};
