#pragma once

#include "processor/Ballistics.h"
#include "processor/Biquad.h"
#include "processor/ChunkKernels.h"
#include "processor/ParameterTable.h"
#include "processor/Settings.h"

#include <array>
#include <limits>

/** The compressor's signal path on plain sample arrays: detector, side-chain filter, gain computer,
    smoother, and the one factor per sample that folds in gain reduction, make-up and mix.

    A block is a call of beginBlock with the block's settings, then processChunk for consecutive
    pieces of at most chunkSize samples. The chunk runs as passes over all its samples; only the
    envelope recursion goes sample by sample.
*/
class SignalPath final
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int chunkSize = 256;

    /** Resets all audio state for a new sample rate; the filter coefficients and the smoothed values stay. */
    void prepare (double sampleRate) noexcept;

    /** Takes the settings of the next block and clears its meter values. */
    void beginBlock (const Settings& s) noexcept;

    /** Processes `length` (at most chunkSize) samples from `start` of each channel in place. */
    void processChunk (float* const* channels, int numChannels, int start, int length) noexcept;

    /** The detector level in dB of each sample of the last chunk. */
    const float* getChunkLevelsDb() const noexcept { return levelDb.data(); }

    /** The largest absolute input sample of the channels since beginBlock. */
    float getInputPeak() const noexcept { return inputPeak; }

    /** The largest absolute output sample since beginBlock. */
    float getOutputPeak() const noexcept { return outputPeak; }

    /** The largest smoothed gain reduction in dB since beginBlock. */
    float getGainReductionMaxDb() const noexcept { return gainReductionMaxDb; }

    /** Chooses the kernels' code path; the fastest the processor can run unless told otherwise. */
    void setKernels (const ChunkKernels::Table& table) noexcept { kernels = &table; }

private:
    /** A parameter's one-pole glide toward its setting, and its value at each sample of the chunk. */
    struct Glide
    {
        float value = 0.0f;
        float heldEverywhere = std::numeric_limits<float>::quiet_NaN(); // the value all of `samples` hold, or NaN
        alignas (32) std::array<float, chunkSize> samples{};
    };

    const ChunkKernels::Table* kernels = &ChunkKernels::fastest();
    double sampleRate = 44100.0;
    Settings settings;
    Ballistics ballistics;
    // The settings `ballistics` was last configured with; NaN until it is.
    float configuredAttackMs = std::numeric_limits<float>::quiet_NaN();
    float configuredReleaseSeconds = std::numeric_limits<float>::quiet_NaN();
    float smoothingCoeff = 0.999f;
    // The first block after prepare starts each glide at its target, so these starting values are never heard.
    Glide thresholdDb{ -10.0f }, makeupDb{ 0.0f }, mix{ 1.0f };
    // The side-chain filter runs from the frequency where the parameter's "off" ends.
    static constexpr float filterOnFromHz = ParameterTable::of (ParameterIds::hpf).offBelow;
    float lastHpfHz = -1.0f;
    bool firstBlock = true;
    std::array<Biquad, maxChannels> sidechainFilters{};

    float inputPeak = 0.0f, outputPeak = 0.0f, gainReductionMaxDb = 0.0f;

    // Per-chunk scratch, one value per sample.
    alignas (32) std::array<float, chunkSize> levelDb{};
    alignas (32) std::array<float, chunkSize> targetDb{};
    alignas (32) std::array<float, chunkSize> envelopeDb{};
    alignas (32) std::array<float, chunkSize> factors{};

    void updateSidechainFilter (float hpfHz) noexcept;
    void detectThroughFilters (float* const* channels, int numChannels, int start, int length) noexcept;
    void glide (Glide& glide, float target, int length) const noexcept;
};
