#pragma once

#include "processor/Ballistics.h"
#include "processor/Biquad.h"

/** The per-sample work of the signal path for a whole chunk at once: vector passes for everything
    that does not depend on the previous sample, and the envelope recursion as one short serial
    loop. Every table gives the same bits for the same input: a path may use wider vectors but rounds
    every operation as the portable one does, and the logarithm and power are KlamMaths' own.
*/
namespace ChunkKernels
{
/** One chunk's work: its detector levels (replaced by their dB), the per-sample settings, the work arrays and the
    channels, which the detector reads first when `detect` is set (no side-chain filter) and the factors apply to. */
struct ChunkWork
{
    float* levelDb;
    const float* thresholdDb;
    float ratio;
    float* targetDb;
    float* envelopeDb;
    const float* makeupDb;
    const float* mix;
    float* factors;
    float* const* channels;
    int numChannels, start, count;
    bool detect;
};

/** One code path's kernels. */
struct Table
{
    /** The instruction set the kernels are compiled for. */
    const char* name;

    /** Raises each detector value to the channel's absolute sample, non-finite samples counting as 0;
        returns the largest of those absolute values. */
    float (*accumulateDetector) (const float* samples, float* detector, int count) noexcept;

    /** As accumulateDetector for two channels, each first through its own side-chain section (the
        samples themselves are not changed). */
    float (*filterPairIntoDetector) (Biquad& leftFilter, Biquad& rightFilter, const float* left, const float* right,
                                     float* detector, int count) noexcept;

    /** As accumulateDetector for one channel through its side-chain section. */
    float (*filterIntoDetector) (Biquad& filter, const float* samples, float* detector, int count) noexcept;

    /** Replaces each detector value by its level in dB: 20 log10 (max (value, 1e-9)), so -180 dB at most
        below full scale; the logarithm is KlamMaths::log10. */
    void (*convertToDecibels) (float* values, int count) noexcept;

    /** The target gain reduction of each level: computeGainReduction (levelDb, thresholdDb, ratio). */
    void (*computeTargets) (const float* levelDb, const float* thresholdDb, float ratio, float* targetDb,
                            int count) noexcept;

    /** Runs the smoother over the targets as Ballistics::process would, writing each smoothed value;
        returns the largest. */
    float (*runEnvelope) (Ballistics& ballistics, const float* targetDb, float* envelopeDb, int count) noexcept;

    /** The factor of each sample that applies the gain with its mix: (10^((makeup - envelope) / 20) - 1) mix + 1,
        the power being KlamMaths::exp10. */
    void (*convertToMixFactors) (const float* envelopeDb, const float* makeupDb, const float* mix, float* factors,
                                 int count) noexcept;

    /** Multiplies the samples by the factors; returns the largest finite absolute result. */
    float (*applyFactors) (float* samples, const float* factors, int count) noexcept;

    /** With `detect`, the detector levels set to 0 and accumulateDetector on every channel (raising inputPeak); then
        convertToDecibels, computeTargets, runEnvelope, convertToMixFactors and applyFactors on every channel
        (raising outputPeak), in that order, in one call: a small block pays for one call's set-up rather than
        seven. Returns runEnvelope's result. */
    float (*runChunk) (Ballistics& ballistics, const ChunkWork& work, float& inputPeak, float& outputPeak) noexcept;

    /** KlamMaths::log10 of each value (in and out may be the same array). */
    void (*log10) (const float* in, float* out, int count) noexcept;

    /** KlamMaths::exp10 of each value (in and out may be the same array). */
    void (*exp10) (const float* in, float* out, int count) noexcept;
};

/** The kernels for any x86-64 (or other) processor. */
const Table& portable() noexcept;

/** The kernels for x86-64-v3 (AVX2 and FMA), or nullptr when this processor lacks them. */
const Table* x86_64_v3() noexcept;

/** The fastest table this processor can run, or the portable one when the environment variable
    KLAM_CODE_PATH is "portable" (read once per process), so that a whole build can be compared
    with another path. */
const Table& fastest() noexcept;
} // namespace ChunkKernels
