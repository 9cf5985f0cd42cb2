// The LISTEN solve on its own, and what one whole LISTEN costs the message thread.

#include "processor/KlamProcessor.h"
#include "processor/ListenSolver.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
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

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// One LISTEN as the message thread sees it: startListen, the six seconds of audio (on this thread,
// not counted), then the processor's ticks until the threshold is set. Reports the longest single
// stretch the message thread spent in startListen or in one tick, and the time from the end of the
// capture to the threshold being set.
void listenOnTheMessageThread (benchmark::State& state)
{
    static const auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    const double sampleRate = static_cast<double> (state.range (0));
    const bool autoRelease = state.range (1) != 0;
    constexpr int blockSize = 512;

    KlamProcessor processor;
    auto* release = processor.parameters.getParameter (ParameterIds::release);
    release->setValueNotifyingHost (release->convertTo0to1 (autoRelease ? 4.0f : 1.0f));
    processor.prepareToPlay (sampleRate, blockSize);

    // The capture's levels played back as a signal: a level of L dB is a sample of 10^(L/20).
    const auto levels = makeCapture (sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    double longestMs = 0.0, startMs = 0.0, tickMs = 0.0, settleMs = 0.0;

    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        processor.startListen();
        startMs = std::max (startMs, millisecondsSince (start));

        for (size_t done = 0; done < levels.size() && !processor.listenDone.load(); done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float level = levels[std::min (levels.size() - 1, done + static_cast<size_t> (i))];
                const float x = std::pow (10.0f, level / 20.0f);
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }

            processor.processBlock (block, midi);
        }

        const auto captured = std::chrono::steady_clock::now();

        while (processor.listenDone.load())
        {
            start = std::chrono::steady_clock::now();
            processor.timerCallback();
            tickMs = std::max (tickMs, millisecondsSince (start));

            if (processor.listenDone.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        settleMs = std::max (settleMs, millisecondsSince (captured));
        longestMs = std::max ({ longestMs, startMs, tickMs });
    }

    state.counters["blockedMs"] = longestMs;
    state.counters["startListenMs"] = startMs;
    state.counters["longestTickMs"] = tickMs;
    state.counters["doneToSetMs"] = settleMs;
    state.counters["thresholdDb"] = processor.getSettings().thresholdDb;
    state.SetLabel (autoRelease ? "automatic release" : "fixed release");
}
} // namespace

BENCHMARK_TEMPLATE (solve, false)
    ->Name ("listenSolve")
    ->ArgNames ({ "rate", "auto" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK_TEMPLATE (solve, true)
    ->Name ("listenSolvePlain")
    ->ArgNames ({ "rate", "auto" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (listenOnTheMessageThread)
    ->ArgNames ({ "rate", "auto" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();
