#pragma once

/** The parameters of one audio block in engineering units, as the signal path uses them.

    The member defaults are a record's starting values, not the parameters' defaults (those, -12.5 dB for the
    threshold among them, are in ParameterTable): the processor fills every field from its parameters for
    every block, so these are never played. */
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
