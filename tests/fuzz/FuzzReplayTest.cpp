#include "CpuBudget.h"
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
using Target = void (*) (const uint8_t*, size_t);

struct FuzzTarget
{
    const char* name;
    Target function;
};

const FuzzTarget fuzzTargets[] = {
    { "state_blob", klamfuzz::fuzzStateBlob },
    { "user_preset", klamfuzz::fuzzUserPresetFile },
    { "shared_settings", klamfuzz::fuzzSharedSettingsFile },
    { "knob_text", klamfuzz::fuzzKnobText },
    { "wrapper_tree", klamfuzz::fuzzWrapperTree },
    { "render_options", klamfuzz::fuzzRenderOptions },
    { "audio_file", klamfuzz::fuzzAudioFile },
};

juce::File fuzzFolder()
{
    return juce::File (__FILE__).getParentDirectory();
}
} // namespace

// Processor time one committed input may take. In an optimised build every healthy input takes under a
// millisecond, and the slow inputs once found took from 0.7 s to minutes; sanitizers slow everything down
// about tenfold.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double cpuSecondsPerInput = 1.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double cpuSecondsPerInput = 1.0;
#else
constexpr double cpuSecondsPerInput = 0.05;
#endif
#else
constexpr double cpuSecondsPerInput = 0.05;
#endif

// Every committed seed and every input that once made a fuzzer fail runs through the same code in the
// normal suite, so a fixed fault stays fixed; one that is handled but slowly fails too.
TEST (FuzzReplay, EveryCommittedFuzzInputIsHandledWithoutAFaultWithinItsBudget)
{
    int replayed = 0;
    double slowestSeconds = 0.0;
    std::string slowest;

    for (const auto& target : fuzzTargets)
    {
        for (const char* kind : { "corpus", "regressions" })
        {
            const auto folder = fuzzFolder().getChildFile (kind).getChildFile (target.name);

            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
            {
                SCOPED_TRACE (file.getFullPathName().toStdString());
                juce::MemoryBlock bytes;
                ASSERT_TRUE (file.loadFileAsData (bytes));
                const auto start = klamfuzz::processCpuSeconds();
                target.function (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
                const auto seconds = klamfuzz::processCpuSeconds() - start;
                EXPECT_LT (seconds, cpuSecondsPerInput) << "processor time spent on this input";
                ++replayed;

                if (seconds > slowestSeconds)
                {
                    slowestSeconds = seconds;
                    slowest = file.getFullPathName().toStdString();
                }
            }
        }
    }

    EXPECT_GT (replayed, 0);
    std::printf ("%d inputs replayed; the slowest took %.4f s of processor time: %s\n", replayed, slowestSeconds,
                 slowest.c_str());
}
