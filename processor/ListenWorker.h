#pragma once

#include "processor/Settings.h"

#include <atomic>
#include <thread>
#include <vector>

/** Solves one finished LISTEN capture on a thread of its own, which owns the capture until it is done. */
class ListenWorker final
{
public:
    /** Takes the capture over and starts solving it for `targetDb` at the settings and rate given. */
    ListenWorker (std::vector<float> capture, const Settings& s, double sampleRate, float targetDb);

    /** Abandons an unfinished solve and waits for the thread, which stops within about a millisecond. */
    ~ListenWorker();

    /** True once the threshold is known; the capture has been freed by then. */
    bool isFinished() const noexcept { return finished.load(); }

    /** The threshold found, clamped to -40..0 dB; meaningful once isFinished is true. */
    float getThresholdDb() const noexcept { return thresholdDb; }

private:
    std::vector<float> levels;
    Settings settings;
    double rate;
    float target;
    float thresholdDb = 0.0f; // written by the worker before it sets finished
    std::atomic<bool> abandoned{ false };
    std::atomic<bool> finished{ false };
    std::thread worker;

    void run() noexcept;

    ListenWorker (const ListenWorker&) = delete;
    ListenWorker& operator= (const ListenWorker&) = delete;
};
