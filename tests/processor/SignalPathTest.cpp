/*
 * Checks the compressor's signal path, both directly and through KlamProcessor. ScalarSignalPath
 * works out the expected output one sample at a time, and the first test holds each kernel table
 * from everyCodePath to it within a small tolerance. The other tests set parameters on a
 * processor, push buffers through it in place, and judge the audio or the gain-reduction hold.
 * Some compare with decibel figures worked out by hand, others run two processors side by side and
 * demand identical bits. The SidechainFilter tests keep one processor through several runs,
 * because they are about state that outlives a change of setting.
 */
#include "processor/SignalPath.h"
#include "EveryCodePath.h"
#include "ProcessorHarness.h"
#include "processor/GainComputer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using ProcessorHarness::fillNoise;
using ProcessorHarness::processInBlocks;
using ProcessorHarness::set;

namespace
{
// The layout is set before prepareToPlay, so that preparation sees the final channel count. Tests
// set their parameters afterwards, which means the first block has to pick them up. The announced
// block size of 512 is not a limit here: some tests pass blocks of 8192 or 9000 samples.
std::unique_ptr<KlamProcessor> makeProcessor (double sampleRate, int numChannels = 2)
{
    auto processor = std::make_unique<KlamProcessor>();
    const auto channels = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor->setBusesLayout ({ { channels }, { channels } });
    processor->prepareToPlay (sampleRate, 512);
    return processor;
}

// Stricter than ==, since it tells 0 from -0, and it also accepts two NaNs that have the same
// bits.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// At the cutoff r is 1 and the result about -3.01 dB. For the 100 Hz tone used below it gives
// about -4.88 dB with a cutoff of 120 Hz and -1.49 dB with 80 Hz.
float magnitudeDb (double frequency, double cutoff)
{
    // Second-order Butterworth high-pass magnitude.
    const double r = frequency / cutoff;
    return static_cast<float> (20.0 * std::log10 (r * r / std::sqrt (1.0 + r * r * r * r)));
}

// The offset is the position of the buffer's first sample within the whole tone, so consecutive
// blocks join without a jump in phase.
void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, int offset)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i,
                              static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                            * (offset + i) / sampleRate)));
}

/** The signal path written out sample by sample from its formulas: the reference every code path of
    SignalPath must follow. */
struct ScalarSignalPath
{
    explicit ScalarSignalPath (double sampleRate) : rate (sampleRate) {}

    double rate;
    Ballistics ballistics;
    // One-pole coefficient for a 20 ms time constant: at 48 kHz it is exp(-1/960), about 0.99896,
    // which leaves some 37% of a step after 960 samples. It reads rate, so rate must stay declared
    // before it.
    float smoothingCoeff = static_cast<float> (std::exp (-1.0 / (rate * 0.02)));
    // For lastHpfHz, values below 1 mean that the filter is off; starting at -1 sends the first
    // call through the change branch even when the setting is 0.
    float thresholdDb = 0.0f, makeupDb = 0.0f, mix = 0.0f, lastHpfHz = -1.0f;
    bool firstBlock = true;
    Biquad filters[2];

    // Processes samples start to start + length in place with one set of settings. The smoothers,
    // filters and envelope carry over between calls, so ranges must be passed in order, and a
    // change of settings can only take effect where a call begins.
    void process (const Settings& s, std::vector<float>* channels, int start, int length)
    {
        // The first call begins at its targets; otherwise the audio would open with a glide from 0
        // in threshold, make-up and mix.
        if (firstBlock)
        {
            thresholdDb = s.thresholdDb;
            makeupDb = s.makeupDb;
            mix = s.mix;
            firstBlock = false;
        }

        if (s.hpfHz != lastHpfHz)
        {
            // Filter state is cleared only when going from off to on. Retuning from 80 to 120 Hz
            // keeps it, and switching off leaves it as it was until the next switch-on.
            if (lastHpfHz < 1.0f && s.hpfHz >= 1.0f)
                filters[0].reset(), filters[1].reset();
            lastHpfHz = s.hpfHz;
            if (s.hpfHz >= 1.0f)
                filters[0].setHighPass (s.hpfHz, rate), filters[1].setHighPass (s.hpfHz, rate);
        }

        ballistics.configure (s, rate);

        for (int i = start; i < start + length; ++i)
        {
            // The distance to the target shrinks by the coefficient once per sample, and the new
            // value already applies to this sample. Going from -24 to -12 dB at 48 kHz, the first
            // step gives about -23.9875.
            thresholdDb = (thresholdDb - s.thresholdDb) * smoothingCoeff + s.thresholdDb;
            makeupDb = (makeupDb - s.makeupDb) * smoothingCoeff + s.makeupDb;
            mix = (mix - s.mix) * smoothingCoeff + s.mix;

            // Both channels share one detector, the larger of the two magnitudes, so they receive
            // the same gain.
            float detector = 0.0f;
            for (int k = 0; k < 2; ++k)
            {
                // A non-finite sample is replaced for the detector only, which keeps it out of the
                // filter's recursive state. The output below still multiplies the sample as it
                // came in.
                const float x = std::isfinite (channels[k][(size_t) i]) ? channels[k][(size_t) i] : 0.0f;
                const float y = lastHpfHz >= 1.0f ? static_cast<float> (filters[k].process (x)) : x;
                detector = std::max (detector, std::abs (y));
            }

            // The floor keeps log10 away from zero, so digital silence reads as -180 dB.
            const float levelDb = 20.0f * std::log10 (std::max (detector, 1e-9f));
            const double envelope = ballistics.process (computeGainReduction (levelDb, thresholdDb, (float) s.ratio));
            // The envelope is a positive reduction in decibels, hence the subtraction: 6 dB with
            // no make-up gives a gain of about 0.501.
            const float gain = std::pow (10.0f, (makeupDb - static_cast<float> (envelope)) / 20.0f);
            // Blends dry and compressed signal in a single factor. A gain of 0.5 at mix 0.8 gives
            // 0.6, and mix 0 gives exactly 1 for a finite gain.
            for (int k = 0; k < 2; ++k)
                channels[k][(size_t) i] *= (gain - 1.0f) * mix + 1.0f;
        }
    }
};
} // namespace

TEST (SignalPath, EveryCodePathFollowsTheScalarFormulasHoweverTheHostSplitsTheBlocks)
{
    constexpr double rate = 48000.0;
    constexpr int length = 96000, change = 48000;
    const auto tables = everyCodePath();

    // Bursts of noise over a tone, well above the threshold at times and silent at others.
    std::vector<float> input[2];
    std::mt19937 random (21);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < length; ++i)
        {
            // Two decaying bursts and then a gap, each 6000 samples long; a burst has dropped to
            // about 0.018 of its start by its end. The quiet tone runs on through the gaps, at a
            // slightly different pitch in each channel.
            const float burst = (i / 6000) % 3 == 2 ? 0.0f : std::exp (-(float) (i % 6000) / 1500.0f);
            input[k].push_back (0.8f * burst * noise (random) + 0.1f * std::sin ((float) i * (0.01f + 0.004f * k)));
        }

    // Every setting moves half-way through, the filter and the release choice with them.
    Settings first, second;
    first.thresholdDb = -24.0f;
    first.ratio = 4;
    first.attackMs = 1.0f;
    first.releaseSeconds = -1.0f;
    first.makeupDb = 4.0f;
    first.mix = 0.8f;
    second = first;
    second.thresholdDb = -12.0f;
    second.ratio = 10;
    second.attackMs = 0.1f;
    second.makeupDb = -2.0f;
    second.mix = 0.3f;

    // The first case switches the filter on at the change and gives a new release value; the
    // second switches the filter off and keeps the release value.
    for (const auto& [hpfFirst, releaseSecond] : { std::pair{ 0.0f, 0.3f }, std::pair{ 80.0f, -1.0f } })
    {
        first.hpfHz = hpfFirst;
        second.hpfHz = hpfFirst > 0.0f ? 0.0f : 120.0f;
        second.releaseSeconds = releaseSecond;

        // The reference needs only two calls per case, and its result serves each table and block
        // size.
        ScalarSignalPath reference (rate);
        std::vector<float> expected[2] = { input[0], input[1] };
        reference.process (first, expected, 0, change);
        reference.process (second, expected, change, length - change);

        for (const auto* kernels : tables)
            for (const int blockSize : { 1, 64, 500, 0 }) // 0: blocks of changing length
            {
                SignalPath path;
                path.setKernels (*kernels);
                path.prepare (rate);
                std::vector<float> actual[2] = { input[0], input[1] };
                float* channels[2] = { actual[0].data(), actual[1].data() };

                for (int start = 0, n = 0; start < length; ++n)
                {
                    // The changing lengths lie between 1 and 700 and begin 1, 194, 387, 580, 73.
                    const int wanted = blockSize > 0 ? blockSize : 1 + (n * 193) % 700;
                    // A block is cut short at the change, because settings are handed over once
                    // per block and a block reaching across it would apply them at the wrong
                    // sample.
                    const int end = std::min (start + wanted, start < change ? change : length);
                    // Settings go in once for the host block, which is then passed on in pieces of
                    // at most chunkSize, the last one often shorter.
                    path.beginBlock (start < change ? first : second);
                    for (int chunk = start; chunk < end; chunk += SignalPath::chunkSize)
                        path.processChunk (channels, 2, chunk, std::min (SignalPath::chunkSize, end - chunk));
                    start = end;
                }

                // The error is absolute for expected values up to 1 and relative above that, so
                // loud samples are not held to a tighter bound than float precision allows.
                double worst = 0.0;
                for (int k = 0; k < 2; ++k)
                    for (size_t i = 0; i < (size_t) length; ++i)
                        worst = std::max (worst, std::abs ((double) actual[k][i] - expected[k][i])
                                                     / std::max (1.0, std::abs ((double) expected[k][i])));

                EXPECT_LT (worst, 1e-6) << kernels->name << ", blocks of " << blockSize << ", filter first at "
                                        << hpfFirst;
            }
    }
}

// The level is -10 dB and the threshold -20 dB. At a ratio of R:1 the steady reduction is 10 * (1
// - 1/R), so the expected 5, 7.5 and 9 dB correspond to 2:1, 4:1 and 10:1.
TEST (SignalPath, SettlesAtTheSteadyGainReductionOfEachRatioAtEveryRateAndBlockSize)
{
    // A constant level 10 dB above the threshold sits in the linear region of every ratio.
    const std::pair<int, float> ratios[] = { { 0, 5.0f }, { 1, 7.5f }, { 2, 9.0f } };
    const float level = std::pow (10.0f, -10.0f / 20.0f);

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int blockSize : { 1, 64, 333, 8192 })
            for (const auto& [ratioIndex, expectedDb] : ratios)
            {
                auto processor = makeProcessor (rate);
                set (*processor, ParameterIds::threshold, -20.0f);
                set (*processor, ParameterIds::ratio, static_cast<float> (ratioIndex));
                set (*processor, ParameterIds::attack, 0.0f);

                // A quarter of a second leaves time to settle before the last sample is read. With
                // blocks of 8192 at 44.1 kHz that is one full block and one of 2833 samples.
                juce::AudioBuffer<float> audio (2, static_cast<int> (rate * 0.25));
                for (int channel = 0; channel < 2; ++channel)
                    juce::FloatVectorOperations::fill (audio.getWritePointer (channel), level, audio.getNumSamples());

                processInBlocks (*processor, audio, blockSize);
                // Input level minus output level equals the gain reduction only while make-up, mix
                // and filter add nothing. The test leaves those at their defaults, so a change of
                // defaults would shift this figure.
                const float outDb = 20.0f * std::log10 (audio.getSample (1, audio.getNumSamples() - 1));
                EXPECT_NEAR (-10.0f - outDb, expectedDb, 1e-3f)
                    << rate << " Hz, blocks of " << blockSize << ", ratio index " << ratioIndex;
            }
}

// An amplitude of 0.001 peaks at -60 dB, 50 dB below the -10 dB threshold of those cases.
TEST (SignalPath, MixZeroAndLevelsFarBelowTheThresholdGiveTheInputBackExactly)
{
    struct Case
    {
        float amplitude, thresholdDb, makeupDb, mixPercent;
    };

    // Mix 0 returns the input whatever the other settings; far below the threshold with make-up
    // 0 dB the gain is exactly 1 at any mix.
    const Case cases[] = { { 0.9f, -40.0f, 15.0f, 0.0f },
                           { 0.9f, -40.0f, -5.0f, 0.0f },
                           { 0.001f, -10.0f, 0.0f, 100.0f },
                           { 0.001f, -10.0f, 0.0f, 37.0f } };

    for (const auto& c : cases)
        for (const float hpf : { 0.0f, 120.0f })
        {
            auto processor = makeProcessor (48000.0);
            set (*processor, ParameterIds::threshold, c.thresholdDb);
            set (*processor, ParameterIds::makeup, c.makeupDb);
            set (*processor, ParameterIds::mix, c.mixPercent);
            // With the filter on, the output must still equal the input, which shows that filtered
            // samples feed the detector and never reach the output.
            set (*processor, ParameterIds::hpf, hpf);

            juce::AudioBuffer<float> audio (2, 24000);
            fillNoise (audio, c.amplitude, 3);
            // Copied beforehand because processing overwrites the buffer. The comparison starts at
            // the very first sample, so the settings must hold from there, with no glide away from
            // the defaults.
            juce::AudioBuffer<float> original (audio);
            processInBlocks (*processor, audio, 500);

            int differences = 0;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    differences += audio.getSample (channel, i) != original.getSample (channel, i);

            EXPECT_EQ (differences, 0) << "amplitude " << c.amplitude << ", mix " << c.mixPercent << ", hpf " << hpf;
        }
}

// Two processors get the same noise, except that where one receives NaN or infinity the other
// receives zero. If the bad values count as silence, the rest of the output agrees bit for bit,
// including the thousands of samples after the last bad one.
TEST (SignalPath, NonFiniteSamplesCountAsSilenceInTheDetectorAndLeaveLaterAudioUntouched)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int length = 48000;
    // Pairs of channel and position: both channels at once, then two in a row on channel 0, then
    // single ones on either channel much later.
    const std::pair<int, int> badSamples[] = { { 0, 1000 }, { 1, 1000 }, { 0, 1001 }, { 1, 20000 }, { 0, 20030 } };
    const float badValues[] = { nan, inf, -inf, nan, inf };

    for (const float hpf : { 0.0f, 80.0f })
        for (const float release : { 1.0f, 4.0f })
        {
            auto withBad = makeProcessor (48000.0);
            auto withSilence = makeProcessor (48000.0);

            for (auto* p : { withBad.get(), withSilence.get() })
            {
                set (*p, ParameterIds::threshold, -30.0f);
                set (*p, ParameterIds::attack, 1.0f);
                set (*p, ParameterIds::release, release);
                set (*p, ParameterIds::hpf, hpf);
            }

            juce::AudioBuffer<float> bad (2, length);
            fillNoise (bad, 0.5f, 11);
            juce::AudioBuffer<float> silent (bad);

            for (size_t n = 0; n < std::size (badSamples); ++n)
            {
                bad.setSample (badSamples[n].first, badSamples[n].second, badValues[n]);
                silent.setSample (badSamples[n].first, badSamples[n].second, 0.0f);
            }

            const float badHoldDb = processInBlocks (*withBad, bad, 480);
            processInBlocks (*withSilence, silent, 480);
            EXPECT_TRUE (std::isfinite (badHoldDb));

            int mismatches = 0;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                {
                    const bool wasBad = std::any_of (std::begin (badSamples), std::end (badSamples),
                                                     [&] (auto b) { return b.first == channel && b.second == i; });
                    // A bad sample must come out non-finite: it is passed on through the gain, not
                    // replaced with silence.
                    if (wasBad)
                        mismatches += std::isfinite (bad.getSample (channel, i));
                    else
                        mismatches += !sameBits (bad.getSample (channel, i), silent.getSample (channel, i));
                }

            EXPECT_EQ (mismatches, 0) << "hpf " << hpf << ", release index " << release;
        }
}

// At 1 Hz the filter's poles lie very close to the unit circle, the more so at high rates, where
// rounding errors can build up in a recursive filter. Three seconds of noise give such a drift
// time to show.
TEST (SignalPath, OneHertzFilterStaysStableOnNoiseAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto processor = makeProcessor (rate);
        set (*processor, ParameterIds::threshold, -20.0f);
        set (*processor, ParameterIds::hpf, 1.0f);

        juce::AudioBuffer<float> audio (2, static_cast<int> (rate * 3.0));
        fillNoise (audio, 0.5f, 5);
        const float largestHoldDb = processInBlocks (*processor, audio, 512);

        // Noise peaking at -6 dB, 14 dB over the threshold at 2:1: about 7 dB, never hundreds.
        EXPECT_LT (largestHoldDb, 12.0f) << rate;
        const int lastSecond = static_cast<int> (rate);
        // Guards the other side: uniform noise with peak 0.5 has an RMS of about 0.29, and 7 dB of
        // reduction leaves about 0.13. A detector that had run away would push the output far
        // below 0.1.
        EXPECT_GT (audio.getRMSLevel (0, audio.getNumSamples() - lastSecond, lastSecond), 0.1f) << rate;
    }
}

//==============================================================================
class SidechainFilter : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    // 10 ms, exactly one cycle of the 100 Hz tone, so each block contains the tone's peaks.
    // Passing block / rate as the duration runs a single block.
    static constexpr int block = 480;
    // googletest builds a new fixture for each test, so no test inherits filter or envelope state
    // from another.
    std::unique_ptr<KlamProcessor> processor = makeProcessor (rate);
    // Samples of tone played so far, kept across calls of runTone so that the phase runs on
    // through a change of filter setting.
    int position = 0;

    void SetUp() override
    {
        set (*processor, ParameterIds::threshold, -30.0f);
        set (*processor, ParameterIds::attack, 0.0f);
        set (*processor, ParameterIds::release, 3.0f); // 1.2 s: little droop between the tone's peaks
    }

    /** Processes seconds of a constant level, returning the gain-reduction hold of the last block. */
    float runConstant (float level, double seconds)
    {
        // Reading the hold also resets it to zero, so the value returned covers the last block
        // alone and leaves out the transient at the start of a run.
        float lastHoldDb = 0.0f;
        for (int n = 0; n < static_cast<int> (seconds * rate / block); ++n)
        {
            juce::AudioBuffer<float> audio (2, block);
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (audio.getWritePointer (channel), level, block);
            lastHoldDb = processInBlocks (*processor, audio, block);
        }
        return lastHoldDb;
    }

    /** Processes seconds of a full-scale 100 Hz tone, returning the hold of the last block. */
    float runTone (double seconds)
    {
        float lastHoldDb = 0.0f;
        for (int n = 0; n < static_cast<int> (seconds * rate / block); ++n)
        {
            juce::AudioBuffer<float> audio (2, block);
            fillSine (audio, 100.0, rate, position);
            position += block;
            lastHoldDb = processInBlocks (*processor, audio, block);
        }
        return lastHoldDb;
    }
};

TEST_F (SidechainFilter, SwitchingOnClearsTheStateLeftFromBefore)
{
    // Settled on DC the filter's state holds about minus the input; switched off it keeps it.
    set (*processor, ParameterIds::release, 0.0f);
    set (*processor, ParameterIds::hpf, 80.0f);
    runConstant (0.5f, 1.0);
    set (*processor, ParameterIds::hpf, 0.0f);
    // Two seconds of silence with the filter off bring the envelope down to exactly 0, so a
    // reduction in the next block could only come from the filter's state.
    EXPECT_EQ (runConstant (0.0f, 2.0), 0.0f);

    // A stale state would make silence read about -6 dB and compress; a cleared one reads silence.
    set (*processor, ParameterIds::hpf, 80.0f);
    // A single block is enough, as the effect of stale state would appear at once: -6 dB is 24 dB
    // over the threshold, or about 12 dB of reduction at 2:1.
    EXPECT_EQ (runConstant (0.0f, block / rate), 0.0f);
}

TEST_F (SidechainFilter, RetuningKeepsTheStateAndUsesTheNewFrequency)
{
    set (*processor, ParameterIds::release, 0.0f);
    set (*processor, ParameterIds::hpf, 80.0f);
    const float settledDb = runConstant (0.5f, 0.7);
    EXPECT_LT (settledDb, 0.05f);

    // With the state kept, DC stays filtered out across the retune; a cleared state would let
    // the first samples through at -6 dB, about 12 dB of gain reduction.
    set (*processor, ParameterIds::hpf, 120.0f);
    EXPECT_LT (runConstant (0.5f, block / rate), settledDb + 0.01f);

    // A 100 Hz tone at full scale: the gain reduction at 2:1 is half of the filtered peak's
    // distance above the threshold. Going down in frequency raises it, so the attack settles it.
    set (*processor, ParameterIds::release, 3.0f);
    // The expected value is (-4.88 + 30) / 2, about 12.56 dB.
    EXPECT_NEAR (runTone (1.0), (magnitudeDb (100.0, 120.0) + 30.0f) / 2.0f, 0.1f);
    set (*processor, ParameterIds::hpf, 80.0f);
    // Now (-1.49 + 30) / 2, about 14.25 dB, reached within ten blocks.
    EXPECT_NEAR (runTone (0.1), (magnitudeDb (100.0, 80.0) + 30.0f) / 2.0f, 0.1f);
}

TEST_F (SidechainFilter, SwitchingOffUsesTheRawSamplesFromTheNextBlock)
{
    set (*processor, ParameterIds::hpf, 120.0f);
    EXPECT_NEAR (runTone (1.0), (magnitudeDb (100.0, 120.0) + 30.0f) / 2.0f, 0.1f);
    set (*processor, ParameterIds::hpf, 0.0f);
    // The raw tone peaks at 0 dB, so the reduction is 30 / 2 = 15 dB. Only one block is run, so a
    // switch-off that took effect any later would miss this figure.
    EXPECT_NEAR (runTone (block / rate), 15.0f, 0.1f);
}

//==============================================================================
TEST (SignalPath, ZeroSampleBlocksChangeNothing)
{
    // The second processor gets an empty block ahead of each real one. If an empty block moved a
    // smoother, the filter or the envelope, the two outputs would drift apart.
    auto plain = makeProcessor (48000.0);
    auto interrupted = makeProcessor (48000.0);
    juce::AudioBuffer<float> a (2, 4096);
    fillNoise (a, 0.7f, 9);
    juce::AudioBuffer<float> b (a);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);

    for (int start = 0; start < 4096; start += 512)
    {
        juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), 2, start, 512);
        juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), 2, start, 512);
        plain->processBlock (blockA, midi);
        interrupted->processBlock (empty, midi);
        interrupted->processBlock (blockB, midi);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4096; ++i)
            ASSERT_TRUE (sameBits (a.getSample (channel, i), b.getSample (channel, i))) << i;
}

// The first processor gets neither a layout nor a prepareToPlay call, yet must match a stereo one
// prepared at 44.1 kHz bit for bit. The whole buffer goes in as one block of 9000 samples.
TEST (SignalPath, BeforePrepareToPlayItProcessesAsIfPreparedAtTheDefaultRate)
{
    KlamProcessor unprepared;
    auto prepared = makeProcessor (44100.0);

    for (auto* p : { &unprepared, prepared.get() })
        set (*p, ParameterIds::threshold, -30.0f);

    juce::AudioBuffer<float> a (2, 9000);
    fillNoise (a, 0.8f, 13);
    juce::AudioBuffer<float> b (a);
    processInBlocks (unprepared, a, 9000);
    processInBlocks (*prepared, b, 9000);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_TRUE (sameBits (a.getSample (channel, i), b.getSample (channel, i))) << i;
}

TEST (SignalPath, ChannelsBeyondTheLayoutAreLeftAlone)
{
    for (const int layoutChannels : { 1, 2 })
    {
        // One processor gets all ten channels, the other only as many as its layout has. Their
        // shared channels can match only if the noise in the surplus ones stays out of the
        // detector.
        auto wide = makeProcessor (48000.0, layoutChannels);
        auto exact = makeProcessor (48000.0, layoutChannels);
        juce::AudioBuffer<float> audio (10, 2048);
        fillNoise (audio, 0.9f, 17);
        const juce::AudioBuffer<float> original (audio);
        juce::AudioBuffer<float> reference (layoutChannels, 2048);
        for (int channel = 0; channel < layoutChannels; ++channel)
            reference.copyFrom (channel, 0, original, channel, 0, 2048);

        processInBlocks (*wide, audio, 512);
        processInBlocks (*exact, reference, 512);

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            // With a mono layout, channel 0 is compared with the processed reference and channels
            // 1 to 9 with the untouched input.
            const auto& expected = channel < layoutChannels ? reference : original;
            for (int i = 0; i < 2048; ++i)
                ASSERT_TRUE (sameBits (audio.getSample (channel, i), expected.getSample (channel, i)))
                    << "channel " << channel << " of a " << layoutChannels << "-channel layout";
        }
    }
}
