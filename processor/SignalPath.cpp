#include "processor/SignalPath.h"

#include "processor/KlamMaths.h"

#include <algorithm>
#include <limits>

void SignalPath::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    ballistics = Ballistics{};
    smoothingCoeff = static_cast<float> (KlamMaths::expOfNonPositive (-1.0 / (sampleRate * 0.02)));
    configuredAttackMs = configuredReleaseSeconds = std::numeric_limits<float>::quiet_NaN();
    firstBlock = true;
    lastHpfHz = -1.0f;

    for (auto& filter : sidechainFilters)
        filter.reset();
}

void SignalPath::updateSidechainFilter (float hpfHz) noexcept
{
    if (lastHpfHz < filterOnFromHz && hpfHz >= filterOnFromHz)
        for (auto& filter : sidechainFilters)
            filter.reset();

    lastHpfHz = hpfHz;

    // Moving between two frequencies keeps the states; switching off leaves everything as it is.
    if (hpfHz >= filterOnFromHz)
        for (auto& filter : sidechainFilters)
            filter.setHighPass (hpfHz, sampleRate);
}

void SignalPath::beginBlock (const Settings& s) noexcept
{
    settings = s;

    if (firstBlock)
    {
        thresholdDb.value = s.thresholdDb;
        makeupDb.value = s.makeupDb;
        mix.value = s.mix;
        firstBlock = false;
    }

    if (s.hpfHz != lastHpfHz)
        updateSidechainFilter (s.hpfHz);

    // The coefficients depend on the rate and these two settings alone; a host's small blocks mostly
    // leave both as they were.
    if (!(s.attackMs == configuredAttackMs && s.releaseSeconds == configuredReleaseSeconds))
    {
        ballistics.configure (s, sampleRate);
        configuredAttackMs = s.attackMs;
        configuredReleaseSeconds = s.releaseSeconds;
    }

    inputPeak = outputPeak = gainReductionMaxDb = 0.0f;
}

void SignalPath::detectThroughFilters (float* const* channels, int numChannels, int start, int length) noexcept
{
    // The largest absolute sample over the channels after their side-chain filters. Non-finite samples
    // count as silence here, so one bad sample cannot wedge the envelope.
    float* const detector = levelDb.data();
    std::fill (detector, detector + length, 0.0f);
    int k = 0;

    for (; k + 1 < numChannels; k += 2)
        inputPeak = std::max (inputPeak, kernels->filterPairIntoDetector (sidechainFilters[static_cast<size_t> (k)],
                                                                          sidechainFilters[static_cast<size_t> (k + 1)],
                                                                          channels[k] + start, channels[k + 1] + start,
                                                                          detector, length));

    if (k < numChannels)
        inputPeak = std::max (inputPeak, kernels->filterIntoDetector (sidechainFilters[static_cast<size_t> (k)],
                                                                      channels[k] + start, detector, length));
}

void SignalPath::glide (Glide& g, float target, int length) const noexcept
{
    // The one-pole glide reaches its target exactly after a while and then stays there, which is
    // nearly always: the samples then hold the constant from an earlier chunk already.
    if (g.value == target)
    {
        if (!(g.heldEverywhere == target))
        {
            g.samples.fill (target);
            g.heldEverywhere = target;
        }

        return;
    }

    float value = g.value;

    for (int i = 0; i < length; ++i)
    {
        value = (value - target) * smoothingCoeff + target;
        g.samples[static_cast<size_t> (i)] = value;
    }

    g.value = value;
    g.heldEverywhere = std::numeric_limits<float>::quiet_NaN();
}

void SignalPath::processChunk (float* const* channels, int numChannels, int start, int length) noexcept
{
    // Without the filter the kernels read the detector from the channels themselves (non-finite samples
    // counting as silence there too).
    const bool unfiltered = lastHpfHz < filterOnFromHz;
    if (!unfiltered)
        detectThroughFilters (channels, numChannels, start, length);

    glide (thresholdDb, settings.thresholdDb, length);
    glide (makeupDb, settings.makeupDb, length);
    glide (mix, settings.mix, length);

    // The levels in dB, the targets, the envelope (the only step that depends on the previous sample), the
    // factors and the output, in one call.
    const ChunkKernels::ChunkWork work{ levelDb.data(),
                                        thresholdDb.samples.data(),
                                        static_cast<float> (settings.ratio),
                                        targetDb.data(),
                                        envelopeDb.data(),
                                        makeupDb.samples.data(),
                                        mix.samples.data(),
                                        factors.data(),
                                        channels,
                                        numChannels,
                                        start,
                                        length,
                                        unfiltered };
    gainReductionMaxDb = std::max (gainReductionMaxDb, kernels->runChunk (ballistics, work, inputPeak, outputPeak));
}
