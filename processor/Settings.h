#pragma once

/** The parameters of one audio block in engineering units, as the signal path uses them. */
struct Settings
{
    float thresholdDb = -10.0f;
    int ratio = 2;
    float attackMs = 30.0f;
    float releaseSeconds = -1.0f; // -1 selects the automatic release
    float makeupDb = 0.0f;
    float hpfHz = 0.0f; // 0 switches the side-chain filter off
    float mix = 1.0f;   // 0 = dry, 1 = fully compressed
};
