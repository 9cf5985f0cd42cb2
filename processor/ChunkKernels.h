#pragma once

/** The per-sample work of the signal path that does not depend on the previous sample, done for a
    whole chunk at once so that it vectorises. Each result matches the scalar formula named in its
    description to within a few float rounding steps.
*/
namespace ChunkKernels
{
/** Raises each detector value to the channel's absolute sample, non-finite samples counting as 0;
    returns the largest of those absolute values. */
float accumulateDetector (const float* samples, float* detector, int count) noexcept;

/** Replaces each detector value by its level in dB: 20 log10 (max (value, 1e-9)), so -180 dB at most below full scale.
 */
void convertToDecibels (float* values, int count) noexcept;

/** Replaces each gain in dB by the factor that applies it with its mix: (10^(dB / 20) - 1) mix + 1. */
void convertToMixFactors (float* gainDb, const float* mix, int count) noexcept;

/** Multiplies the samples by the factors; returns the largest finite absolute result. */
float applyFactors (float* samples, const float* factors, int count) noexcept;
} // namespace ChunkKernels
