// klam-host-torture [--seconds N] [--seed S] [--rate HZ] [--progress SECONDS]
// Drives the built Klam.vst3 through the VST3 interfaces with seeded random host calls and audio and
// exits non-zero on any fault, including an allocation, lock or blocking call on the audio thread.

#include "HostTorture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mutex>

// The guard must see what it is meant to catch, or a clean report would prove nothing.
static bool guardSeesOffences()
{
    static void* volatile block = nullptr;
    static std::mutex mutex;

    {
        const klamhost::RealtimeGuard::Scope audioCallback;
        block = std::malloc (16);
        const std::lock_guard<std::mutex> lock (mutex);
    }

    std::free (block);
    const auto report = klamhost::RealtimeGuard::getReport();
    klamhost::RealtimeGuard::reset();
    return report.allocations >= 1 && report.mutexLocks >= 1;
}

static bool isHeapCall (const std::string& call)
{
    for (const char* name : { "malloc", "calloc", "realloc", "free", "memalign", "aligned_alloc", "posix_memalign" })
        if (call == name)
            return true;

    return false;
}

int main (int argc, char** argv)
{
    klamhost::TortureOptions options;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const char* value = argv[i + 1];

        if (option == "--seconds")
            options.seconds = std::atof (value);
        else if (option == "--seed")
            options.seed = std::strtoull (value, nullptr, 10);
        else if (option == "--rate")
            options.sampleRate = std::atof (value);
        else if (option == "--progress")
            options.progressSeconds = std::atof (value);
        else
        {
            std::fprintf (stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    if (klamhost::RealtimeGuard::isWatching() && !guardSeesOffences())
    {
        std::printf ("FAULT: the audio-thread guard does not see allocations and locks\n0 passed, 1 failed\n");
        return 1;
    }

    const auto result = klamhost::runTorture (options);
    const auto& rt = result.realtime;

    std::printf ("seed %llu: %llu sessions, %llu host calls, %llu process calls, %llu frames (%.1f s of audio), "
                 "%llu state round trips, %llu editors opened (%llu seen drawn)\n",
                 (unsigned long long) options.seed, (unsigned long long) result.sessions,
                 (unsigned long long) result.hostCalls, (unsigned long long) result.processCalls,
                 (unsigned long long) result.framesProcessed, result.audioSeconds,
                 (unsigned long long) result.stateRoundTrips, (unsigned long long) result.editorsOpened,
                 (unsigned long long) result.editorsDrawn);
    std::printf ("memory: %ld kB after the first session, %ld kB peak, %ld kB at the end\n",
                 result.rssAfterFirstSessionKb, result.peakRssKb, result.finalRssKb);

    int failures = (int) result.faults.size();

    for (const auto& fault : result.faults)
        std::printf ("FAULT: %s\n", fault.c_str());

    if (klamhost::RealtimeGuard::isWatching())
    {
        std::printf ("audio thread, %llu guarded process calls: %llu allocations, %llu frees, %llu locks, "
                     "%llu waits, %llu blocking system calls\n",
                     (unsigned long long) rt.scopes, (unsigned long long) rt.allocations, (unsigned long long) rt.frees,
                     (unsigned long long) rt.mutexLocks, (unsigned long long) rt.waits,
                     (unsigned long long) rt.systemCalls);

        // Any allocation there fails the run, whoever makes it. The framework's VST3 wrapper still locks (and
        // posts to the message queue) around our processBlock; those stacks are listed, and fail the run only
        // through our own code.
        for (const auto& site : rt.sites)
        {
            const bool fault = site.inKlamCode || isHeapCall (site.call);
            std::printf ("  %s %llu x %s\n", fault ? "FAULT" : "framework:", (unsigned long long) site.count,
                         site.call.c_str());

            for (size_t f = 0; f < site.frames.size() && f < 4; ++f)
                std::printf ("      %s\n", site.frames[f].c_str());
        }

        if (rt.allocations + rt.frees > 0)
        {
            std::printf ("FAULT: %llu allocations and %llu frees on the audio thread\n",
                         (unsigned long long) rt.allocations, (unsigned long long) rt.frees);
            ++failures;
        }

        if (rt.klamCodeOffences > 0)
        {
            std::printf ("FAULT: %llu calls on the audio thread from Klam's own code\n",
                         (unsigned long long) rt.klamCodeOffences);
            ++failures;
        }
    }
    else
    {
        std::printf ("audio thread: not watched in this build\n");
    }

    std::printf ("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
