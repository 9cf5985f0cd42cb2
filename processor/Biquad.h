#pragma once

#include "processor/KlamMaths.h"

/** One second-order section in transposed direct form II.

    Coefficients and state are double: a 1 Hz Butterworth high-pass has a stability margin of
    about w0 squared, which single precision cannot represent at high sample rates.
*/
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    /** Designs a second-order Butterworth high-pass (Q = 1/sqrt 2) at the given frequency. */
    void setHighPass (double frequencyHz, double sampleRate) noexcept
    {
        const double w0 = frequencyHz * 6.28318530717958 / sampleRate;
        // Our own sine and cosine: the C libraries round differently from one system to the next.
        double sw = 0.0, cw = 0.0;
        KlamMaths::sinCos (w0, sw, cw);
        const double alpha = sw / 1.41421356;
        const double a0 = 1.0 + alpha;
        b0 = (1.0 + cw) * 0.5 / a0;
        b1 = -(1.0 + cw) / a0;
        b2 = b0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void reset() noexcept { z1 = z2 = 0.0; }

    double process (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
