#pragma once

#include "processor/Ballistics.h"

/** A fresh smoother configured for an attack and release (negative for automatic) at a rate. */
inline Ballistics configuredBallistics (float attackMs, float releaseSeconds, double sampleRate)
{
    Settings s;
    s.attackMs = attackMs;
    s.releaseSeconds = releaseSeconds;
    Ballistics b;
    b.configure (s, sampleRate);
    return b;
}
