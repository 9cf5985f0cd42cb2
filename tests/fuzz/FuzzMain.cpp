// One libFuzzer executable per target: KLAM_FUZZ_TARGET names the function of FuzzTargets.h.

#include "FuzzTargets.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Preset and settings files go to a home folder of the fuzzer's own, never the user's.
    static char home[] = "/tmp/klam-fuzz-home-XXXXXX";

    if (mkdtemp (home) == nullptr)
        std::abort();

    setenv ("HOME", home, 1);
    // Never shut down: at exit the framework's shutdown would run after some of its own statics are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    klamfuzz::KLAM_FUZZ_TARGET (data, size);
    return 0;
}
