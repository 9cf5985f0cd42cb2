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

    // The automatic release: the envelope falls toward the target with this time constant, while a pull
    // toward the slow average (itself an average over slowAverageSeconds) lengthens the recovery after
    // long, heavy compression. Seconds.
    static constexpr double fallSeconds = 0.043;
    static constexpr double slowPullSeconds = 0.35;
    static constexpr double slowAverageSeconds = 5.1;

    // An envelope below this many dB is exactly 0.
    static constexpr double floorDb = 1e-7;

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

            step<true> (effectiveDb, envelopeDb, slowDb, attackCoeff, releaseCoeff, samplePeriod);
        }
        else
        {
            step<false> (effectiveDb, envelopeDb, slowDb, attackCoeff, releaseCoeff, samplePeriod);
        }

        return envelopeDb;
    }

    /** The release law: one sample of the envelope toward the effective target (the target after the peak
        hold), for one value or for a vector of lanes that each follow it bit for bit. Both candidates are
        computed and one is selected, so that a programme that keeps crossing the envelope costs no
        mispredicted branches; std::max (a, b) is written (a < b ? b : a), which is what it is. Inlined
        always, so that a vector of lanes never crosses a call. */
    template <bool automatic, typename Lane>
    [[gnu::always_inline]] static inline void step (const Lane& effective, Lane& envelope, Lane& slow, double attack,
                                                    double release, double period) noexcept
    {
        const Lane zero{};
        Lane released;

        if constexpr (automatic)
        {
            const Lane fall = (effective - envelope) / fallSeconds - (envelope - slow) / slowPullSeconds;
            const Lane falling = envelope + period * fall;
            released = effective < falling ? falling : effective;
        }
        else
        {
            released = (1.0 - release) * effective + release * envelope;
        }

        const Lane attacked = (1.0 - attack) * effective + attack * envelope;
        Lane next = effective > envelope ? attacked : released;

        if constexpr (automatic)
            slow = slow + (next - slow) * period / slowAverageSeconds;
        else
            slow = zero;

        envelope = next < floorDb ? zero : next;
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
