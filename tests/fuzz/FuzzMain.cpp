// One libFuzzer executable per target: KLAM_FUZZ_TARGET names the function of FuzzTargets.h.

#include "CpuBudget.h"
#include "FuzzTargets.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Processor time one input may take before it counts as a fault (KLAM_FUZZ_CPU_BUDGET, in seconds; 0 for
// none). Measured in processor time, not on the wall clock, so that a loaded or slow machine gives the same
// verdict on the same inputs; libFuzzer's own -timeout then only guards against a hang.
double cpuBudgetSeconds = 0.0;
double slowestSeconds = 0.0;

void reportSlowest()
{
    std::fprintf (stderr, "klam: the slowest input took %.3f s of processor time\n", slowestSeconds);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Preset and settings files go to a home folder of the fuzzer's own, never the user's: KLAM_FUZZ_HOME
    // (its path is compared with and so steers the inputs tried, so a repeatable run names one), or else a
    // new temporary one.
    static char home[] = "/tmp/klam-fuzz-home-XXXXXX";

    if (const char* given = std::getenv ("KLAM_FUZZ_HOME"))
    {
        if (mkdir (given, 0700) != 0 && errno != EEXIST)
            std::abort();

        setenv ("HOME", given, 1);
    }
    else if (mkdtemp (home) != nullptr)
        setenv ("HOME", home, 1);
    else
        std::abort();

    if (const char* budget = std::getenv ("KLAM_FUZZ_CPU_BUDGET"))
        cpuBudgetSeconds = std::atof (budget);

    std::atexit (reportSlowest);
    // Never shut down: at exit the framework's shutdown would run after some of its own statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto start = klamfuzz::processCpuSeconds();
    klamfuzz::KLAM_FUZZ_TARGET (data, size);
    const auto seconds = klamfuzz::processCpuSeconds() - start;

    if (seconds > slowestSeconds)
        slowestSeconds = seconds;

    if (cpuBudgetSeconds > 0.0 && seconds > cpuBudgetSeconds)
    {
        // An abort makes libFuzzer keep this input as a crash artifact, with the rest of the run's report.
        std::fprintf (stderr, "klam: an input of %zu bytes took %.3f s of processor time, over the budget of %.3f s\n",
                      size, seconds, cpuBudgetSeconds);
        std::abort();
    }

    return 0;
}
