#pragma once

#include "RealtimeGuard.h"

#include <cstdint>
#include <string>
#include <vector>

namespace klamhost
{
/** How long and with which seed the torture driver hammers the loaded plug-in. */
struct TortureOptions
{
    double seconds = 3.0;
    uint64_t seed = 1;

    /** 0 picks a rate from 22.05 to 192 kHz for every session; otherwise every session uses this rate. */
    double sampleRate = 0.0;

    /** Prints a line of figures about every this many seconds; 0 prints nothing while running. */
    double progressSeconds = 0.0;
};

/** What a torture run did and found. */
struct TortureResult
{
    uint64_t hostCalls = 0;
    uint64_t processCalls = 0;
    uint64_t framesProcessed = 0;
    uint64_t sessions = 0;
    uint64_t stateRoundTrips = 0;
    uint64_t editorsOpened = 0;

    /** Editors whose window showed a picture when they closed. */
    uint64_t editorsDrawn = 0;
    double audioSeconds = 0.0;
    long rssAfterFirstSessionKb = 0;
    long finalRssKb = 0;
    long peakRssKb = 0;
    RealtimeGuard::Report realtime;
    std::vector<std::string> faults;
};

/** Loads the built plug-in and drives it with seeded random host calls and audio for the given time. */
TortureResult runTorture (const TortureOptions& options);

/** The resident set size of this process in kilobytes. */
long currentRssKb();

} // namespace klamhost
