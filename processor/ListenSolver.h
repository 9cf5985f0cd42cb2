#pragma once

#include "processor/Settings.h"

#include <atomic>

/** The loudest of the first `length` captured levels in dB, at least -120 (-120 when empty). */
float listenPeakDb (const float* levels, int length) noexcept;

/** The average, over the 1 ms blocks within 30 dB of the peak, of each block's largest smoothed
    gain reduction when the capture runs through the compressor at the trial threshold. */
float listenTrialDb (const float* levels, int length, float thresholdDb, const Settings& s, double sampleRate) noexcept;

/** The threshold, clamped to -40..0 dB, at which the capture gets `targetDb` of gain reduction:
    18 bisection steps over -60..0 dB, with the result of 18 calls of listenTrialDb. Once `abandon`
    (when given) reads true the solve stops within a few thousand samples and its result means nothing. */
float solveListenThresholdDb (const float* levels, int length, const Settings& s, double sampleRate, float targetDb,
                              const std::atomic<bool>* abandon = nullptr);
