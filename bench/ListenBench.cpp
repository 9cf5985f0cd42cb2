// The LISTEN solve runs on the message thread and blocks the window while it runs.

#include "processor/ListenSolver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Six seconds of detector levels from a drum-bus-like signal: a kick every half second over a
// quieter bed of noise, with short gaps of near silence.
std::vector<float> makeCapture (double sampleRate)
{
    const int length = static_cast<int> (sampleRate * 6.0);
    std::vector<float> levels (static_cast<size_t> (length));
    std::uint32_t noise = 12345u;

    for (int i = 0; i < length; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double> (noise >> 8) / 8388608.0 - 1.0;
        const double t = i / sampleRate;
        const double sinceHit = std::fmod (t, 0.5);
        const double kick = 0.9 * std::exp (-sinceHit / 0.08) * std::sin (2.0 * 3.14159265358979 * 55.0 * sinceHit);
        const double bed = (std::fmod (t, 2.0) < 1.9 ? 0.15 : 0.001) * white;
        const double x = std::abs (kick + bed);
        levels[static_cast<size_t> (i)] = 20.0f * std::log10 (std::max (static_cast<float> (x), 1e-9f));
    }

    return levels;
}

/** The bisection as written, one trial after another: the reference the solve is measured against. */
float plainSolve (const std::vector<float>& levels, const Settings& s, double sampleRate, float targetDb)
{
    float lo = -60.0f, hi = 0.0f;

    for (int step = 0; step < 18; ++step)
    {
        const float mid = (hi + lo) * 0.5f;

        if (listenTrialDb (levels.data(), static_cast<int> (levels.size()), mid, s, sampleRate) > targetDb)
            lo = mid;
        else
            hi = mid;
    }

    return std::clamp ((hi + lo) * 0.5f, -40.0f, 0.0f);
}

template <bool plain>
void solve (benchmark::State& state)
{
    const double sampleRate = static_cast<double> (state.range (0));
    Settings s;
    s.ratio = 2;
    s.attackMs = 30.0f;
    s.releaseSeconds = state.range (1) != 0 ? -1.0f : 0.3f;

    const auto capture = makeCapture (sampleRate);

    float result = 0.0f;

    for (auto _ : state)
    {
        result = plain
                     ? plainSolve (capture, s, sampleRate, 3.0f)
                     : solveListenThresholdDb (capture.data(), static_cast<int> (capture.size()), s, sampleRate, 3.0f);
        benchmark::DoNotOptimize (result);
    }

    state.counters["thresholdDb"] = result;

    state.SetLabel (state.range (1) != 0 ? "automatic release" : "fixed release");
}
} // namespace

BENCHMARK_TEMPLATE (solve, false)
    ->Name ("listenSolve")
    ->ArgNames ({ "rate", "auto" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK_TEMPLATE (solve, true)
    ->Name ("listenSolvePlain")
    ->ArgNames ({ "rate", "auto" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);
