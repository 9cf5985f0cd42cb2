/*
 * Holds the chunk kernels of each code path to references worked out one sample at a time. The
 * kernels form a chain: detector peaks become decibels, then target reductions, a smoothed
 * envelope, mix factors and at last the scaled audio. Each test but the last takes one or two
 * links alone, and the last runs the chain both pass by pass and through runChunk. Smoother and
 * filter sections carry state from chunk to chunk, so a reference and the copy under test must
 * start equal and receive the same samples. Comparisons are exact except in the target and
 * envelope tests, where small tolerances apply.
 */
#include "processor/ChunkKernels.h"
#include "ConfiguredBallistics.h"
#include "EveryCodePath.h"
#include "processor/GainComputer.h"
#include "processor/KlamMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST (ChunkKernels, LevelsInDecibelsAreTheScalarFormulaBitForBit)
{
    // Every power of two from far below the floor to full scale and beyond, with values between.
    std::vector<float> values;
    // Steps of 1.37 percent give about 51 values to each doubling, on both sides of the 1e-9
    // floor.
    for (float v = 1e-12f; v < 1e6f; v *= 1.0137f)
        values.push_back (v);
    // These two must stay last and in this order, because the checks after the loop find them by
    // position from the end.
    values.push_back (0.0f);
    values.push_back (1.0f);

    for (const auto* kernels : everyCodePath())
    {
        // The kernel converts in place, so each path gets its own copy and the inputs stay
        // available for the formula.
        auto levels = values;
        kernels->convertToDecibels (levels.data(), static_cast<int> (levels.size()));

        // The formula in float with our own logarithm: a path may use wider vectors, never another rounding.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ (levels[i], 20.0f * KlamMaths::log10 (std::max (values[i], 1e-9f)))
                << kernels->name << " at " << values[i];
        // Zero is lifted to the floor, and 20 * log10 (1e-9) is -180 dB; full scale gives exactly
        // 0 dB.
        EXPECT_EQ (levels[values.size() - 2], -180.0f) << kernels->name;
        EXPECT_EQ (levels.back(), 0.0f) << kernels->name;
    }
}

TEST (ChunkKernels, SilenceNeverReachesTheLogarithmsErrorPath)
{
    // The floor must act before the logarithm: the maths library's handling of log10 (0) sets errno, and
    // on a silent chunk it runs for every sample.
    for (const auto* kernels : everyCodePath())
    {
        std::vector<float> levels (256, 0.0f);
        // Library functions never set errno back to 0, so it is cleared for each path, after the
        // allocation and right before the call.
        errno = 0;
        kernels->convertToDecibels (levels.data(), static_cast<int> (levels.size()));

        EXPECT_EQ (errno, 0) << kernels->name;
        EXPECT_EQ (levels.front(), -180.0f) << kernels->name;
    }
}

TEST (ChunkKernels, MixFactorsAreTheScalarFormulaBitForBitAndUnityGainIsExact)
{
    std::vector<float> envelopes, makeups, mixes;
    for (float db = -200.0f; db <= 40.0f; db += 0.0173f)
        for (const float mix : { 0.0f, 0.37f, 1.0f })
        {
            // The gain as make-up less the envelope, with both in use.
            envelopes.push_back (db < 0.0f ? -db * 0.75f : 0.0f);
            // The difference is db again on both sides of 0: at -100 the envelope is 75 and the
            // make-up -25, which gives -100; at 20 the envelope is 0 and the make-up carries all
            // of it.
            makeups.push_back (db < 0.0f ? db * 0.25f : db);
            mixes.push_back (mix);
        }

    for (const auto* kernels : everyCodePath())
    {
        std::vector<float> factors (envelopes.size());
        kernels->convertToMixFactors (envelopes.data(), makeups.data(), mixes.data(), factors.data(),
                                      static_cast<int> (factors.size()));

        for (size_t i = 0; i < factors.size(); ++i)
        {
            // The order of operations is part of the contract, as another order could round
            // differently. At -20 dB and a mix of 0.37 the gain is 0.1 and the factor (0.1 - 1) *
            // 0.37 + 1, about 0.667.
            const float expected = (KlamMaths::exp10 ((makeups[i] - envelopes[i]) / 20.0f) - 1.0f) * mixes[i] + 1.0f;
            ASSERT_EQ (factors[i], expected) << kernels->name << " at " << i;
            if (mixes[i] == 0.0f)
            {
                // A mix of 0 must leave the dry signal untouched. The gain here is finite, at most
                // about 100, so its product with 0 vanishes and exactly 1 remains.
                ASSERT_EQ (factors[i], 1.0f) << kernels->name;
            }
        }

        // With envelope and make-up both 0 the gain is exactly 1, and (1 - 1) * mix + 1 stays 1 at
        // any mix. The output starts at 0, so a sample the kernel skips would fail.
        float zero[5] = {}, anyMix[5] = { 0.0f, 0.1f, 0.5f, 0.99f, 1.0f }, unity[5] = {};
        kernels->convertToMixFactors (zero, zero, anyMix, unity, 5);
        for (const float f : unity)
            EXPECT_EQ (f, 1.0f) << kernels->name;
    }
}

TEST (ChunkKernels, TargetsAreTheGainComputersAtEveryRatio)
{
    std::vector<float> levels, thresholds;
    for (float over = -30.0f; over <= 30.0f; over += 0.0137f)
    {
        levels.push_back (-20.0f + over);
        // The threshold drifts with the level, from -20.3 to -19.7 dB, so a kernel that reads one
        // threshold for a whole vector is caught. The distance between the two still runs from
        // about -29.7 to 29.7 dB, through the knee and well past it on either side.
        thresholds.push_back (-20.0f + 0.01f * over);
    }

    for (const auto* kernels : everyCodePath())
        for (const float ratio : { 2.0f, 4.0f, 10.0f })
        {
            std::vector<float> targets (levels.size());
            kernels->computeTargets (levels.data(), thresholds.data(), ratio, targets.data(),
                                     static_cast<int> (targets.size()));

            // Only the largest error is kept, so a failure reports once per path and ratio instead
            // of once per sample.
            double worst = 0.0;
            for (size_t i = 0; i < levels.size(); ++i)
                worst = std::max (worst, std::abs (static_cast<double> (targets[i])
                                                   - computeGainReduction (levels[i], thresholds[i], ratio)));
            EXPECT_LT (worst, 1e-6) << kernels->name << ", ratio " << ratio;
        }
}

TEST (ChunkKernels, EnvelopeFollowsBallisticsInChunksOfAnyLength)
{
    // A target that jumps between heavy, light and no reduction, so that every branch of the
    // smoother and the peak hold's windows are crossed, fed in chunks of changing length.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> jump (0.0f, 20.0f);
    std::vector<float> targets (240000);
    float target = 0.0f;
    for (size_t i = 0; i < targets.size(); ++i)
    {
        // A new target comes every 700 samples, about 15 ms at 48 kHz. Each seventh one is 0, each
        // third of the others reaches up to 20 dB, and the rest stay below 4 dB: sample 700 starts
        // a light one, 2100 a heavy one and 4900 none.
        if (i % 700 == 0)
            target = i % 4900 == 0 ? 0.0f : jump (random) * (i % 2100 == 0 ? 1.0f : 0.2f);
        // The extra 0.5 dB on every third sample makes the target rise and fall within each
        // stretch too.
        targets[i] = target + (i % 3 == 0 ? 0.5f : 0.0f);
    }

    for (const auto* kernels : everyCodePath())
        for (const float releaseSeconds : { 0.3f, -1.0f })
            for (const float attackMs : { 0.1f, 30.0f })
            {
                // The chunked smoother is a copy taken before any sample, so both start with the
                // same coefficients and state. A release of -1 selects the automatic one.
                auto reference = configuredBallistics (attackMs, releaseSeconds, 48000.0);
                auto chunked = reference;
                double worst = 0.0, largestSeen = 0.0, largestReturned = 0.0;
                float envelopes[64];

                for (size_t start = 0, n = 0; start < targets.size(); ++n)
                {
                    // The lengths run 1, 38, 11, 48 and so on. As 37 and 64 share no factor, 64
                    // chunks in a row use each length from 1 to 64 once, and none exceeds the
                    // envelope array. The minimum makes the last chunk end with the targets.
                    const int length = static_cast<int> (std::min<size_t> (1 + (n * 37) % 64, targets.size() - start));
                    largestReturned = std::max (largestReturned, static_cast<double> (kernels->runEnvelope (
                                                                     chunked, &targets[start], envelopes, length)));

                    for (int i = 0; i < length; ++i)
                    {
                        // The reference has to be stepped once for every sample, in order, because
                        // each call moves its state on.
                        const double expected = reference.process (targets[start + static_cast<size_t> (i)]);
                        largestSeen = std::max (largestSeen, expected);
                        // The reference is rounded to float first, since the kernel stores floats.
                        // The error is absolute up to 1 dB and relative above it.
                        worst = std::max (worst, std::abs (envelopes[i] - static_cast<float> (expected))
                                                     / std::max (1.0, expected));
                        if (expected == 0.0)
                        {
                            ASSERT_EQ (envelopes[i], 0.0f) << kernels->name;
                        }
                    }
                    start += static_cast<size_t> (length);
                }

                // The fixed release is Ballistics' formula operation for operation; the automatic release
                // substitutes the slow average's update into the fall, a different rounding by 1e-16 dB.
                const double tolerance = releaseSeconds > 0.0f ? 0.0 : 1e-6;
                // With the fixed release the tolerance is 0, so this demands equal floats.
                EXPECT_LE (worst, tolerance)
                    << kernels->name << ", release " << releaseSeconds << ", attack " << attackMs;
                EXPECT_NEAR (largestReturned, largestSeen, 1e-5) << kernels->name;
                // The state left after the last chunk is held tighter than the output, to 1e-9 dB
                // with the automatic release and to equality with the fixed one, because an error
                // here would be carried into later chunks.
                EXPECT_NEAR (chunked.envelopeDb, reference.envelopeDb, tolerance * 1e-3) << kernels->name;
                EXPECT_NEAR (chunked.slowDb, reference.slowDb, tolerance * 1e-3) << kernels->name;
            }
}

TEST (ChunkKernels, FilteredDetectorFollowsTheSectionSampleBySample)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // The odd length leaves one sample over after any even vector width, so the remainder is
    // filtered as well.
    std::vector<float> left (4801), right (4801);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise (random);
        // The offset gives the right channel a steady part for the high-pass to remove, and sets
        // it apart from the left.
        right[i] = 0.5f * noise (random) + 0.3f;
    }

    for (const auto* kernels : everyCodePath())
        for (const double hz : { 1.0, 80.0, 300.0 })
        {
            Biquad referenceLeft, referenceRight;
            referenceLeft.setHighPass (hz, 48000.0);
            referenceRight = referenceLeft;
            // Each kernel gets its own section, copied before any sample has run, so that no call
            // disturbs the memory of another.
            auto pairLeft = referenceLeft, pairRight = referenceLeft, single = referenceLeft;

            std::vector<float> pairDetector (left.size(), 0.0f), singleDetector (left.size(), 0.0f);
            const int length = static_cast<int> (left.size());
            const float pairPeak = kernels->filterPairIntoDetector (pairLeft, pairRight, left.data(), right.data(),
                                                                    pairDetector.data(), length);
            const float singlePeak = kernels->filterIntoDetector (single, left.data(), singleDetector.data(), length);

            double worst = 0.0;
            float expectedPeak = 0.0f;
            for (size_t i = 0; i < left.size(); ++i)
            {
                const auto yl = static_cast<float> (std::abs (referenceLeft.process (left[i])));
                const auto yr = static_cast<float> (std::abs (referenceRight.process (right[i])));
                // The returned peak is that of the input before the filter, while the detector
                // receives the filtered magnitudes.
                expectedPeak = std::max ({ expectedPeak, std::abs (left[i]), std::abs (right[i]) });
                worst = std::max ({ worst, std::abs (static_cast<double> (pairDetector[i]) - std::max (yl, yr)),
                                    std::abs (static_cast<double> (singleDetector[i]) - yl) });
            }

            // The section's own order of operations on every path.
            EXPECT_EQ (worst, 0.0) << kernels->name << " at " << hz << " Hz";
            EXPECT_EQ (pairPeak, expectedPeak) << kernels->name;
            // The single-channel call hears only the left, so its peak can't exceed that of both
            // channels.
            EXPECT_LE (singlePeak, expectedPeak) << kernels->name;
            // The filter memory must agree too, because the next chunk would continue from it.
            EXPECT_EQ (pairRight.z1, referenceRight.z1) << kernels->name;
            EXPECT_EQ (single.z2, referenceLeft.z2) << kernels->name;
        }
}

TEST (ChunkKernels, DetectorAndOutputPeaksIgnoreNonFiniteSamplesAtAnyLength)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The NaN and the infinities sit in the middle, so the counts from 0 to 9 end before, among
    // and after them, and finite samples follow that must still be read correctly.
    const float samples[] = { 0.25f, -0.5f, nan, inf, -inf, 0.125f, -0.75f, 0.0f, -0.0625f };

    for (const auto* kernels : everyCodePath())
        for (int count = 0; count <= 9; ++count)
        {
            float detector[9];
            // A detector that already holds 0.3 shows that the kernel keeps the larger value: 0.25
            // and the NaN leave 0.3, and -0.5 raises it to 0.5.
            std::fill (std::begin (detector), std::end (detector), 0.3f);
            const float peak = kernels->accumulateDetector (samples, detector, count);

            // Through a section that passes everything unchanged, which the filtered detector must equal.
            Biquad through, throughRight;
            float filtered[9];
            std::fill (std::begin (filtered), std::end (filtered), 0.3f);
            // A NaN that entered the section's memory would spoil later outputs, yet the -0.75
            // after it must still read 0.75 here.
            const float filteredPeak =
                kernels->filterPairIntoDetector (through, throughRight, samples, samples, filtered, count);

            float expectedPeak = 0.0f;
            for (int i = 0; i < count; ++i)
            {
                const float a = std::isfinite (samples[i]) ? std::abs (samples[i]) : 0.0f;
                expectedPeak = std::max (expectedPeak, a);
                EXPECT_EQ (detector[i], std::max (0.3f, a)) << i << " of " << count;
                EXPECT_EQ (filtered[i], std::max (0.3f, a)) << i << " of " << count;
            }
            // Samples past the count belong to the caller and must keep their value.
            for (int i = count; i < 9; ++i)
                EXPECT_EQ (detector[i], 0.3f);
            EXPECT_EQ (peak, expectedPeak) << count;
            EXPECT_EQ (filteredPeak, expectedPeak) << count;

            float audio[9], factors[9];
            std::copy (std::begin (samples), std::end (samples), audio);
            std::fill (std::begin (factors), std::end (factors), 2.0f);
            const float outPeak = kernels->applyFactors (audio, factors, count);
            // Doubling a float of this size is exact, so equality can be asked for: seven samples
            // peak at 0.75 and give 1.5.
            EXPECT_EQ (outPeak, 2.0f * expectedPeak) << count;
            for (int i = 0; i < count; ++i)
            {
                if (std::isfinite (samples[i]))
                {
                    EXPECT_EQ (audio[i], 2.0f * samples[i]);
                }
            }
        }
}

TEST (ChunkKernels, OneCallPerChunkGivesTheBitsOfThePassesOneByOneAtAnyLength)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> level (0.0f, 1.5f), setting (-30.0f, 6.0f), share (0.0f, 1.0f);

    for (const auto* kernels : everyCodePath())
        for (const float releaseSeconds : { 0.3f, -1.0f })
            for (const int numChannels : { 1, 2 })
            {
                // Smoothers and peaks live outside the loop over lengths, so each chunk continues
                // from the one before and a difference in state would show later.
                auto separate = configuredBallistics (1.0f, releaseSeconds, 44100.0);
                auto together = separate;
                float separatePeak = 0.0f, togetherPeak = 0.0f, separateInput = 0.0f, togetherInput = 0.0f;

                // Sixteen lengths, 1, 18, 35 and on up to exactly 256.
                for (int count = 1; count <= 256; count += 17)
                {
                    std::vector<float> detector (static_cast<size_t> (count)), thresholds (detector.size()),
                        makeups (detector.size()), mixes (detector.size());
                    // Three samples precede the chunk in each channel. They test the start offset,
                    // and the comparison of whole channels shows that they stay as they were.
                    std::vector<float> audio[2] = { std::vector<float> (detector.size() + 3),
                                                    std::vector<float> (detector.size() + 3) };
                    for (size_t i = 0; i < detector.size(); ++i)
                        detector[i] = level (random), thresholds[i] = setting (random), makeups[i] = setting (random),
                        mixes[i] = share (random);
                    for (auto& channel : audio)
                        for (auto& x : channel)
                            x = level (random) - 0.75f;
                    // Copied before the separate passes run, as those scale the audio in place.
                    auto audioTogether = audio[0], audioTogether1 = audio[1];

                    // The passes one by one, from the detector read off the channels.
                    auto levels = detector;
                    // The separate detector starts at 0, while the array given to runChunk still
                    // holds random values up to 1.5. The levels can match only if runChunk lets
                    // none of them through.
                    std::fill (levels.begin(), levels.end(), 0.0f);
                    for (int k = 0; k < numChannels; ++k)
                        separateInput = std::max (
                            separateInput, kernels->accumulateDetector (audio[k].data() + 3, levels.data(), count));
                    std::vector<float> targets (detector.size()), envelopes (detector.size()),
                        factors (detector.size());
                    kernels->convertToDecibels (levels.data(), count);
                    kernels->computeTargets (levels.data(), thresholds.data(), 4.0f, targets.data(), count);
                    const float largest = kernels->runEnvelope (separate, targets.data(), envelopes.data(), count);
                    kernels->convertToMixFactors (envelopes.data(), makeups.data(), mixes.data(), factors.data(),
                                                  count);
                    for (int k = 0; k < numChannels; ++k)
                        separatePeak =
                            std::max (separatePeak, kernels->applyFactors (audio[k].data() + 3, factors.data(), count));

                    // And in one call.
                    auto levelsTogether = detector;
                    std::vector<float> targetsTogether (detector.size()), envelopesTogether (detector.size()),
                        factorsTogether (detector.size());
                    float* channels[] = { audioTogether.data(), audioTogether1.data() };
                    // The 3 is the same start offset the separate passes add to their channel
                    // pointers.
                    const ChunkKernels::ChunkWork work{ levelsTogether.data(),
                                                        thresholds.data(),
                                                        4.0f,
                                                        targetsTogether.data(),
                                                        envelopesTogether.data(),
                                                        makeups.data(),
                                                        mixes.data(),
                                                        factorsTogether.data(),
                                                        channels,
                                                        numChannels,
                                                        3,
                                                        count,
                                                        true };
                    const float largestTogether = kernels->runChunk (together, work, togetherInput, togetherPeak);

                    ASSERT_EQ (largestTogether, largest) << kernels->name << ", " << count;
                    ASSERT_EQ (levelsTogether, levels) << kernels->name << ", " << count;
                    ASSERT_EQ (envelopesTogether, envelopes) << kernels->name << ", " << count;
                    ASSERT_EQ (audioTogether, audio[0]) << kernels->name << ", " << count;
                    // In the mono runs neither way may touch the second channel, so it must still
                    // equal its copy.
                    ASSERT_EQ (audioTogether1, audio[1]) << kernels->name << ", " << count;
                    ASSERT_EQ (togetherPeak, separatePeak) << kernels->name << ", " << count;
                    ASSERT_EQ (togetherInput, separateInput) << kernels->name << ", " << count;
                    ASSERT_EQ (together.envelopeDb, separate.envelopeDb) << kernels->name << ", " << count;
                }
            }
}
