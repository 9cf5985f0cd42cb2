#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klamhost
{
/** Watches the calling thread for allocations, locks and blocking system calls while a block is processed.

    The test executable that links RealtimeGuard.cpp with KLAM_RT_GUARD=1 replaces the allocator, the
    pthread lock and wait calls and a set of blocking system calls; each replacement counts a call made
    by a thread that is inside a `RealtimeGuard::Scope`. Without the interposition (sanitizer builds,
    whose runtime owns the allocator) nothing is counted and `isWatching` is false.
*/
class RealtimeGuard final
{
public:
    /** One offending call stack. */
    struct Site
    {
        std::string call;
        uint64_t count = 0;
        std::vector<std::string> frames;
        bool inKlamCode = false;
    };

    /** What happened on guarded threads since the last `reset`. */
    struct Report
    {
        uint64_t allocations = 0;
        uint64_t frees = 0;
        uint64_t mutexLocks = 0;
        uint64_t waits = 0;
        uint64_t systemCalls = 0;
        uint64_t scopes = 0;

        /** The first offending call: its name and the library and offset of its caller. */
        std::string firstOffence;

        /** Every offending call stack with its count. */
        std::vector<Site> sites;

        /** Offences with our own code on the call stack, as opposed to the framework's wrapper alone. */
        uint64_t klamCodeOffences = 0;

        uint64_t offences() const { return allocations + frees + mutexLocks + waits + systemCalls; }
    };

    /** Marks the calling thread as inside the audio callback for the scope's lifetime. */
    class Scope final
    {
    public:
        Scope() noexcept;
        ~Scope();
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;
    };

    /** True when the interposed calls are in this executable. */
    static bool isWatching() noexcept;

    /** The counts so far. */
    static Report getReport();

    /** Clears the counts and the first offence. */
    static void reset() noexcept;
};

} // namespace klamhost
