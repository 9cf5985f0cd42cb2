#pragma once

#include <atomic>

/** Counts a preset change as under way for as long as it lives. */
struct ScopedPresetChange final
{
    explicit ScopedPresetChange (std::atomic<int>& countToUse) noexcept : count (countToUse) { ++count; }
    ~ScopedPresetChange() { --count; }

    ScopedPresetChange (const ScopedPresetChange&) = delete;
    ScopedPresetChange& operator= (const ScopedPresetChange&) = delete;

private:
    std::atomic<int>& count;
};
