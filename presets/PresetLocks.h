#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** The locks that keep a preset change whole against a state restore on a host thread, and the
    count of changes under way. None is ever taken on the audio thread. */
class PresetLocks final
{
public:
    /** Guards the preset name, program, echo flag and reference. Held only for plain reads and
        writes, never while calling out. */
    const juce::CriticalSection& forValues() const noexcept { return valuesLock; }

    /** Serialises whole preset changes (restore, built-in or user preset, preset and state saves) so
        that the name, the values and the reference always belong to one change. Held across
        parameter notifications; never taken by readers. */
    const juce::CriticalSection& forChanges() const noexcept { return changeLock; }

    /** True while a preset change is under way, when values and reference briefly disagree. */
    bool isChangeInFlight() const noexcept { return changesInFlight.load() > 0; }

    /** Holds the change lock and counts the change as under way for as long as it lives. */
    class ScopedChange final
    {
    public:
        explicit ScopedChange (PresetLocks& locks) noexcept : lock (locks.changeLock), count (locks.changesInFlight)
        {
            ++count;
        }

        ~ScopedChange() { --count; }

    private:
        const juce::ScopedLock lock;
        std::atomic<int>& count;

        JUCE_DECLARE_NON_COPYABLE (ScopedChange)
    };

private:
    juce::CriticalSection valuesLock;
    juce::CriticalSection changeLock;
    std::atomic<int> changesInFlight{ 0 };
};
