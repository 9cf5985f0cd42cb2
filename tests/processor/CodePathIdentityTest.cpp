/*
 * Renders synthetic signals through SignalPath with the portable kernels and again with each other
 * table the processor supports, then compares the results. A Case names the signal, rate, block
 * length and a timeline of settings; run() builds the audio, plays it in blocks cut into chunks,
 * and gathers audio, levels and meters before solving the LISTEN threshold from the levels.
 * Nothing in a run depends on the clock or on an earlier run, so the kernel table is the only
 * thing that differs between two runs of a case.
 */
#include "processor/ListenSolver.h"
#include "processor/SignalPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Every code path of the signal path must give the same bits for the same input, settings and blocks:
// a project bounced on two computers has to null. Each case runs long enough for a difference in one
// decision of the automatic release to show, with settings changing while the music plays.
namespace
{
enum class Signal
{
    musicLike,
    noise,
    dcSteps,
    bursts,
    silence
};

std::vector<float> makeSignal (Signal kind, double rate, int length, int channel)
{
    std::vector<float> out (static_cast<size_t> (length));
    // A fixed seed per channel gives every run of a case the same input, while the two channels
    // get different noise.
    std::mt19937 random (77u + static_cast<unsigned> (channel));
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double pi = 3.14159265358979323846;
    double burst = 0.0;
    // A beat lasts 0.3 s, 14400 samples at 48 kHz.
    const int beat = static_cast<int> (rate * 0.3);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        float x = 0.0f;

        switch (kind)
        {
            case Signal::musicLike:
                if (i % beat == 0)
                    burst = 0.5 + 0.2 * ((i / beat) % 3);
                // The burst starts at 0.5, 0.7 or 0.9 in turn and decays with a time constant of
                // 70 ms, so little more than 1 percent is left at the next beat. This gives the
                // release both peaks and gaps to work on.
                burst *= std::exp (-1.0 / (0.07 * rate));
                x = static_cast<float> (burst * noise (random) + 0.2 * std::sin (2.0 * pi * 110.0 * t + channel)
                                        + 0.1 * std::sin (2.0 * pi * 1320.0 * t) * std::sin (2.0 * pi * 0.7 * t));
                break;
            case Signal::noise: x = 0.7f * noise (random); break;
            case Signal::dcSteps:
                // Each step is 3 dB below the last, from 1.0 down to about 0.25, and then the
                // cycle starts again. The second channel is inverted at half the level. The length
                // must be at least 9 samples, or the division by the step length would be by 0.
                x = static_cast<float> (std::pow (10.0, -0.15 * ((i / (length / 9)) % 5))
                                        * (channel == 0 ? 1.0 : -0.5));
                break;
            case Signal::bursts:
                // Noise for 0.11 s, then silence for 0.33 s.
                x = (i / static_cast<int> (rate * 0.11)) % 4 == 0 ? 0.9f * noise (random) : 0.0f;
                break;
            case Signal::silence: break;
        }

        out[static_cast<size_t> (i)] = x;
    }

    return out;
}

struct Change
{
    // The settings hold from this time until the next change. Times must ascend, because run()
    // only ever moves forward through the list.
    double seconds;
    Settings settings;
};

/** Every setting moving, one after another and then all at once, the filter and the release choice with them. */
std::vector<Change> everySettingMoving()
{
    Settings s;
    s.thresholdDb = -24.0f;
    s.ratio = 4;
    s.attackMs = 1.0f;
    s.releaseSeconds = -1.0f;
    s.makeupDb = 3.0f;
    s.hpfHz = 0.0f;
    s.mix = 1.0f;
    std::vector<Change> changes{ { 0.0, s } };
    // Edits add up, since s is captured by reference and a copy of it is stored: the threshold set
    // at 0.4 s still holds at 3.2 s. The last change comes at 3.6 s, so a case has to run longer
    // than that to hear them all.
    const auto next = [&] (double seconds, auto edit)
    {
        edit (s);
        changes.push_back ({ seconds, s });
    };
    next (0.4, [] (Settings& x) { x.thresholdDb = -12.0f; });
    next (0.8, [] (Settings& x) { x.ratio = 10; });
    next (1.2, [] (Settings& x) { x.attackMs = 0.1f; });
    next (1.6, [] (Settings& x) { x.releaseSeconds = 0.3f; });
    next (2.0, [] (Settings& x) { x.hpfHz = 80.0f; });
    next (2.4, [] (Settings& x) { x.makeupDb = -4.0f; });
    next (2.8, [] (Settings& x) { x.mix = 0.4f; });
    next (3.2, [] (Settings& x) { x.hpfHz = 200.0f, x.releaseSeconds = -1.0f, x.ratio = 2; });
    next (3.6, [] (Settings& x) { x.hpfHz = 0.0f, x.thresholdDb = -30.0f, x.attackMs = 30.0f, x.mix = 1.0f; });
    return changes;
}

/** The case that once set the paths apart: the threshold moved, then the side-chain filter switched on. */
std::vector<Change> thresholdThenFilter()
{
    Settings s;
    s.thresholdDb = -22.0f;
    s.ratio = 4;
    s.attackMs = 0.3f;
    s.releaseSeconds = -1.0f;
    s.makeupDb = 0.0f;
    s.mix = 1.0f;
    std::vector<Change> changes{ { 0.0, s } };
    s.thresholdDb = -15.0f;
    changes.push_back ({ 1.0, s });
    s.hpfHz = 50.0f;
    changes.push_back ({ 1.5, s });
    return changes;
}

struct Case
{
    const char* name;
    Signal signal;
    double rate;
    int channels;
    int blockSize; // 0: blocks of changing length
    std::vector<Change> changes;
    double seconds;
};

/** What a run gives: the audio, the detector level of each sample, the meters of each block and the threshold
    LISTEN finds in the levels. */
struct Run
{
    // The second channel stays empty in a mono case.
    std::vector<float> audio[2];
    std::vector<float> levels, meters;
    float listenThresholdDb = 0.0f;
};

Run run (const ChunkKernels::Table& table, const Case& c)
{
    const int length = static_cast<int> (c.rate * c.seconds);
    Run result;
    std::vector<float*> channels;
    for (int k = 0; k < c.channels; ++k)
    {
        result.audio[k] = makeSignal (c.signal, c.rate, length, k);
        // The path works in place through these pointers, so the vectors must not be resized until
        // the run is over.
        channels.push_back (result.audio[k].data());
    }

    SignalPath path;
    path.setKernels (table);
    path.prepare (c.rate);
    size_t change = 0;

    for (int start = 0, n = 0; start < length; ++n)
    {
        // A change takes effect at the first block that starts at or after its time. With blocks
        // of 4096 at 48 kHz, the one at 0.4 s falls on sample 19200 and is heard from 20480. The
        // loop steps over several changes if one block spans them.
        while (change + 1 < c.changes.size() && c.changes[change + 1].seconds * c.rate <= start)
            ++change;
        // The changing lengths run 1, 194, 387, 580, 73 and so on, never above 700.
        const int wanted = c.blockSize > 0 ? c.blockSize : 1 + (n * 193) % 700;
        const int end = std::min (start + wanted, length);

        path.beginBlock (c.changes[change].settings);
        for (int chunk = start; chunk < end; chunk += SignalPath::chunkSize)
        {
            const int chunkLength = std::min (SignalPath::chunkSize, end - chunk);
            path.processChunk (channels.data(), c.channels, chunk, chunkLength);
            // Copied after each chunk, so that the levels line up with the audio, one per sample.
            result.levels.insert (result.levels.end(), path.getChunkLevelsDb(), path.getChunkLevelsDb() + chunkLength);
        }

        // Three values per block, so a differing index divided by 3 gives the block and the
        // remainder the meter: 0 for input, 1 for output, 2 for gain reduction.
        result.meters.push_back (path.getInputPeak());
        result.meters.push_back (path.getOutputPeak());
        result.meters.push_back (path.getGainReductionMaxDb());
        start = end;
    }

    result.listenThresholdDb = solveListenThresholdDb (result.levels.data(), static_cast<int> (result.levels.size()),
                                                       c.changes.front().settings, c.rate, 6.0f);
    return result;
}

/** The first index at which two arrays differ in their bits, or -1. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // Different lengths count as a difference at 0, never as a match.
    if (a.size() != b.size())
        return 0;
    // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and it lets NaNs
    // with the same bits match.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return static_cast<long> (i);
    return -1;
}
} // namespace

TEST (CodePaths, EveryPathGivesTheSameBitsForAudioLevelsMetersAndListenThresholds)
{
    std::vector<const ChunkKernels::Table*> others;
    if (const auto* v3 = ChunkKernels::x86_64_v3())
        others.push_back (v3);
    // With no second path there is nothing to compare, so the test reports itself skipped instead
    // of passing.
    if (others.empty())
        GTEST_SKIP() << "this processor runs the portable path only";

    // Block lengths go from a single sample to 4096, with 0 for changing ones, so that block and
    // chunk boundaries fall in many places.
    const Case cases[] = {
        { "music-like, mono, 44.1 kHz, threshold then filter", Signal::musicLike, 44100.0, 1, 64, thresholdThenFilter(),
          5.0 },
        { "music-like, stereo, 44.1 kHz", Signal::musicLike, 44100.0, 2, 0, everySettingMoving(), 4.5 },
        { "music-like, stereo, 48 kHz", Signal::musicLike, 48000.0, 2, 512, everySettingMoving(), 4.5 },
        { "noise, stereo, 96 kHz", Signal::noise, 96000.0, 2, 32, everySettingMoving(), 4.0 },
        { "dc steps, stereo, 192 kHz", Signal::dcSteps, 192000.0, 2, 0, everySettingMoving(), 4.0 },
        { "bursts, mono, 88.2 kHz", Signal::bursts, 88200.0, 1, 1, everySettingMoving(), 4.0 },
        { "silence, stereo, 48 kHz", Signal::silence, 48000.0, 2, 4096, everySettingMoving(), 4.0 },
    };

    for (const auto& c : cases)
    {
        const auto reference = run (ChunkKernels::portable(), c);

        for (const auto* table : others)
        {
            const auto other = run (*table, c);
            for (int k = 0; k < c.channels; ++k)
                EXPECT_EQ (firstDifference (reference.audio[k], other.audio[k]), -1)
                    << c.name << ": " << table->name << " audio of channel " << k;
            EXPECT_EQ (firstDifference (reference.levels, other.levels), -1)
                << c.name << ": " << table->name << " levels";
            EXPECT_EQ (firstDifference (reference.meters, other.meters), -1)
                << c.name << ": " << table->name << " meters";
            EXPECT_EQ (std::memcmp (&reference.listenThresholdDb, &other.listenThresholdDb, sizeof (float)), 0)
                << c.name << ": " << table->name << " LISTEN threshold " << other.listenThresholdDb << " against "
                << reference.listenThresholdDb;
        }
    }
}
