#pragma once

/** The width of the soft knee in dB for a ratio: 10 dB at 2:1, 6 dB at 4:1, 2 dB at 10:1. */
inline constexpr float kneeWidthDb (float ratio) noexcept
{
    return ratio <= 2.0f ? 10.0f : (ratio <= 4.0f ? 6.0f : 2.0f);
}

/** Returns the gain reduction in dB for a detector level, with the knee width chosen by the ratio. */
inline float computeGainReduction (float levelDb, float thresholdDb, float ratio) noexcept
{
    const float kneeDb = kneeWidthDb (ratio);
    const float over = levelDb - thresholdDb;

    // All three pieces are computed and one is selected: music crosses the knee edges all the time,
    // and a mispredicted branch costs more than the arithmetic.
    const float linear = over - over / ratio;
    const float intoKnee = over + kneeDb / 2.0f;
    const float knee = (1.0f - 1.0f / ratio) * intoKnee * intoKnee / (2.0f * kneeDb);
    const float twiceOver = 2.0f * over;
    return twiceOver < -kneeDb ? 0.0f : (twiceOver > kneeDb ? linear : knee);
}
