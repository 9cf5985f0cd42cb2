#pragma once

/** Returns the gain reduction in dB for a detector level, with the knee width chosen by the ratio. */
inline float computeGainReduction (float levelDb, float thresholdDb, float ratio) noexcept
{
    const float kneeDb = ratio <= 2.0f ? 10.0f : (ratio <= 4.0f ? 6.0f : 2.0f);
    const float over = levelDb - thresholdDb;

    if (2.0f * over < -kneeDb)
        return 0.0f;

    if (2.0f * over > kneeDb)
        return over - over / ratio;

    const float intoKnee = over + kneeDb / 2.0f;
    return (1.0f - 1.0f / ratio) * intoKnee * intoKnee / (2.0f * kneeDb);
}
