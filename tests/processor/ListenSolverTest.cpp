/*
 * Holds the fast threshold solver and its worker thread to a plain bisection that runs each trial
 * in full. Synthetic captures, given as levels in dB per sample, go through both, and the results
 * must agree in every bit. A last test checks the shared trial function itself against a reduction
 * worked out by hand, since an error there would move both solvers alike.
 */
#include "processor/ListenSolver.h"
#include "processor/ListenWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
/** The bisection as written: 18 trials, one after another. */
float plainSolve (const std::vector<float>& levels, const Settings& s, double sampleRate, float targetDb)
{
    const int length = static_cast<int> (levels.size());
    // The answer stays between lo and hi. Each step halves the 60 dB span, so after 18 steps it is
    // 60 / 2^18, about 0.0002 dB.
    float lo = -60.0f, hi = 0.0f;

    for (int step = 0; step < 18; ++step)
    {
        const float mid = (hi + lo) * 0.5f;

        // Too much reduction means the threshold is too low, so the lower bound moves up;
        // otherwise the upper bound comes down.
        if (listenTrialDb (levels.data(), length, mid, s, sampleRate) > targetDb)
            lo = mid;
        else
            hi = mid;
    }

    // The search starts below the parameter's range, so the result is brought back to the -40 to 0
    // dB the threshold can hold.
    return std::clamp ((hi + lo) * 0.5f, -40.0f, 0.0f);
}

enum class Kind
{
    steady,
    bursts,
    swell,
    silenceThenNoise,
    silence,
    tiny
};

// Returns levels in dB, not samples. The noise starts from a fixed seed, so the same arguments
// give the same capture.
std::vector<float> makeCapture (Kind kind, double sampleRate, double seconds)
{
    // tiny ignores rate and duration, to cover a capture of just a few samples.
    const int length = kind == Kind::tiny ? 10 : static_cast<int> (sampleRate * seconds);
    std::vector<float> levels (static_cast<size_t> (length));
    std::uint32_t noise = 2024u;

    for (int i = 0; i < length; ++i)
    {
        // Unsigned arithmetic wraps at 32 bits by definition, so this sequence is the same on each
        // platform.
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^23, less 1, give values from -1 up to just below 1.
        const double white = static_cast<double> (noise >> 8) / 8388608.0 - 1.0;
        const double t = i / sampleRate;
        double x = 0.0;

        switch (kind)
        {
            case Kind::steady: x = 0.3; break;
            // 30 ms of loud noise in each 250 ms, with quiet noise between, so that both attack
            // and release are at work.
            case Kind::bursts: x = (std::fmod (t, 0.25) < 0.03 ? 0.9 : 0.02) * white; break;
            case Kind::swell: x = std::abs (std::sin (t * 5.0)) * white; break;
            case Kind::silenceThenNoise: x = t < seconds / 3.0 ? 0.0 : 0.5 * white; break;
            case Kind::silence: x = 0.0; break;
            case Kind::tiny: x = 0.5; break;
        }

        // The floor keeps log10 away from zero; a zero sample becomes -180 dB instead of minus
        // infinity.
        levels[static_cast<size_t> (i)] = 20.0f * std::log10 (std::max (static_cast<float> (std::abs (x)), 1e-9f));
    }

    if (kind == Kind::silence)
        std::fill (levels.begin(), levels.end(), -120.0f);

    return levels;
}

Settings settingsFor (int ratio, float attackMs, float releaseSeconds)
{
    Settings s;
    s.ratio = ratio;
    s.attackMs = attackMs;
    s.releaseSeconds = releaseSeconds;
    return s;
}
} // namespace

TEST (ListenSolver, GivesBitForBitTheResultOfThePlainBisection)
{
    const Kind kinds[] = { Kind::steady, Kind::bursts, Kind::swell, Kind::silenceThenNoise, Kind::silence, Kind::tiny };
    const Settings settings[] = {
        settingsFor (2, 30.0f, -1.0f), settingsFor (4, 10.0f, 0.3f),  settingsFor (10, 0.1f, 0.1f),
        settingsFor (2, 0.1f, -1.0f),  settingsFor (10, 1.0f, -1.0f),
    };
    // Paired with settings by index: the third entry asks for 10 dB at 10:1.
    const float targets[] = { 3.0f, 5.0f, 10.0f, 1.5f, 3.0f };

    for (const double rate : { 44100.0, 96000.0 })
        for (const auto kind : kinds)
        {
            const auto capture = makeCapture (kind, rate, 1.0);

            for (size_t k = 0; k < std::size (settings); ++k)
            {
                const float fast = solveListenThresholdDb (capture.data(), static_cast<int> (capture.size()),
                                                           settings[k], rate, targets[k]);
                const float plain = plainSolve (capture, settings[k], rate, targets[k]);
                // Comparing bytes allows no tolerance: a shortcut in the solver may save work but
                // may not change the rounding.
                EXPECT_EQ (std::memcmp (&fast, &plain, sizeof (float)), 0)
                    << "rate " << rate << " kind " << static_cast<int> (kind) << " settings " << k << ": " << fast
                    << " vs " << plain;
            }
        }
}

TEST (ListenSolver, MatchesThePlainBisectionOnAFullCapture)
{
    const auto capture = makeCapture (Kind::bursts, 48000.0, 6.0);
    const auto s = settingsFor (2, 30.0f, -1.0f);
    const float fast = solveListenThresholdDb (capture.data(), static_cast<int> (capture.size()), s, 48000.0, 3.0f);
    const float plain = plainSolve (capture, s, 48000.0, 3.0f);
    EXPECT_EQ (std::memcmp (&fast, &plain, sizeof (float)), 0) << fast << " vs " << plain;
}

TEST (ListenSolver, TheWorkerGivesThePlainBisectionsResultAndStopsWhenAbandoned)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        const auto capture = makeCapture (Kind::bursts, rate, 6.0);
        const auto s = settingsFor (4, 10.0f, -1.0f);
        const float plain = plainSolve (capture, s, rate, 5.0f);

        ListenWorker worker (capture, s, rate, 5.0f);
        while (!worker.isFinished())
            std::this_thread::yield();

        // Read after isFinished turned true, when the worker has its result.
        const float solved = worker.getThresholdDb();
        EXPECT_EQ (std::memcmp (&solved, &plain, sizeof (float)), 0) << rate << ": " << solved << " vs " << plain;

        // Abandoned at once: the destructor ends the solve early instead of waiting for it.
        ListenWorker abandoned (capture, s, rate, 5.0f);
    }

    // The flag is up before the solve begins, so the call returns 0.0 and not a solved threshold.
    const std::atomic<bool> abandon{ true };
    const auto capture = makeCapture (Kind::bursts, 48000.0, 6.0);
    EXPECT_EQ (solveListenThresholdDb (capture.data(), static_cast<int> (capture.size()), settingsFor (2, 30.0f, -1.0f),
                                       48000.0, 3.0f, &abandon),
               0.0f);
}

TEST (ListenSolver, TheTrialOfASteadyLevelApproachesTheSteadyReduction)
{
    // 10 dB over the threshold at 2:1 settles at 5 dB; the 30 ms attack at the start lowers the
    // average a little.
    const auto capture = makeCapture (Kind::steady, 48000.0, 6.0);
    // The level is constant at 20 * log10(0.3), about -10.5 dB, so the first entry stands for all
    // and the trial threshold is near -20.5 dB.
    const float levelDb = capture.front();
    const float trial = listenTrialDb (capture.data(), static_cast<int> (capture.size()), levelDb - 10.0f,
                                       settingsFor (2, 30.0f, -1.0f), 48000.0);
    EXPECT_LT (trial, 5.0f);
    EXPECT_GT (trial, 4.95f);
}
