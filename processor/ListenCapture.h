#pragma once

#include "processor/Settings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

class ListenWorker;

/** LISTEN's machinery behind the processor's capture members: the capture's handover to the audio
    thread, the lock the capture is guarded by, the rate and peak it was taken at, and the solve on
    its worker thread. */
class ListenCapture final
{
public:
    ListenCapture();

    /** Abandons a solve under way; its thread stops within about a millisecond. */
    ~ListenCapture();

    /** Guards the processor's capture and its length together with this object's rate, peak and
        stale flag, between the message thread and a prepareToPlay on a host thread. Never taken on
        the audio thread. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    /** Starts over at a new rate: the peak is forgotten and a solve under way no longer counts. Under the lock. */
    void prepare (double sampleRate) noexcept;

    /** The rate the capture was sized for. Under the lock. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Hands `levels` to the audio thread for its next request, or takes them back when null. Under the lock. */
    void handOver (float* levels) noexcept { handedLevels.store (levels); }

    /** The loudest level of the last complete capture once taken; -120 after prepare. Under the lock. */
    float getPeakAfterCapture() const noexcept { return peakAfterCapture; }
    void setPeakAfterCapture (float peakDb) noexcept { peakAfterCapture = peakDb; }

    /** Marks a solve under way as belonging to a LISTEN that no longer counts (set under the lock). */
    void markStale() noexcept { solveStale.store (true); }
    void clearStale() noexcept { solveStale.store (false); }
    bool isStale() const noexcept { return solveStale.load(); }

    //==============================================================================
    /** Takes over the capture handed over last, `length` levels long (none when nothing was handed
        over), for the audio thread to record into. Audio thread. */
    void beginRecording (int length) noexcept;

    /** The length of the capture being recorded. Audio thread. */
    int getRecordingLength() const noexcept { return recordingLength; }

    /** Stores `count` levels at `position` of the capture being recorded. Audio thread. */
    void record (const float* levelsDb, int position, int count) noexcept;

    //==============================================================================
    /** Solves `capture` on a worker thread for `targetDb` at the settings and rate given. Message thread. */
    void startSolve (std::vector<float> capture, const Settings& s, double rate, float targetDb);

    /** True while a solve has been started and not yet taken. Message thread. */
    bool hasSolve() const noexcept { return worker != nullptr; }

    /** True while a started solve is still running. Message thread. */
    bool isSolving() const noexcept;

    /** True once a started solve has its threshold, waiting to be taken. Message thread. */
    bool isSolveFinished() const noexcept;

    /** The threshold of a finished solve, which is then let go. Message thread. */
    float takeSolvedThresholdDb();

private:
    juce::CriticalSection lock;

    double sampleRate = 44100.0;
    float peakAfterCapture = -120.0f;

    // Set by a new LISTEN and by prepare: a solve under way belongs to a LISTEN that no longer
    // counts, and its result is dropped.
    std::atomic<bool> solveStale{ false };

    // The capture handed to the audio thread; it takes the pointer with the request.
    std::atomic<float*> handedLevels{ nullptr };

    // The audio thread's own copy of the capture it is recording into.
    float* recordingLevels = nullptr;
    int recordingLength = 0;

    // The solve under way, if any; nothing exists (and no thread runs) until a capture is done.
    std::unique_ptr<ListenWorker> worker;

    JUCE_DECLARE_NON_COPYABLE (ListenCapture)
};
