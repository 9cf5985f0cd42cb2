// The LV2 instance's run() under the allocation, lock and system-call watch of the host tests.

#include "Lv2TestHost.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

TEST (Lv2Realtime, RunAllocatesNothingLocksNothingAndCallsNoSystemCallForAnyLengthOrPortChange)
{
    if (!klamhost::RealtimeGuard::isWatching())
        GTEST_SKIP() << "the allocator is not replaced in this build";

    ::setenv ("LV2_PATH", KLAM_LV2_BUNDLE_PARENT, 1);
    // No block lengths stated: runs beyond the default piece are split inside run().
    Lv2TestHost host{ 48000.0, 4096, Lv2Host::BlockLengths::none };
    ASSERT_TRUE (host.instantiate (host.findPlugin ("urn:ferrule-works:klam")));

    const char* symbols[] = { "threshold", "ratio", "attack", "release", "makeup", "hpf", "mix" };
    float* controls[7]{};
    for (int i = 0; i < 7; ++i)
        ASSERT_NE (controls[i] = host.control (symbols[i]), nullptr);

    juce::AudioBuffer<float> audio (2, 20000);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, noise (random));

    // One block first, as hosts warm up; then every length, each after a port change, NaN included.
    host.process (audio, 64);
    klamhost::RealtimeGuard::reset();
    const int lengths[] = { 1, 333, 4096, 4097, 10000, 20000 };
    const float values[][7] = { { -30.0f, 2.0f, 0.0f, 1.0f, 4.0f, 120.0f, 70.0f },
                                { -30.04f, 1.6f, 9.0f, -1.0f, 99.0f, 0.4f, 35.4f },
                                { std::nanf (""), std::nanf (""), 3.0f, 4.0f, 0.0f, 300.0f, std::nanf ("") } };
    {
        const klamhost::RealtimeGuard::Scope audioThread;
        int n = 0;
        for (const auto length : lengths)
        {
            for (int i = 0; i < 7; ++i)
                *controls[i] = values[n % 3][i];
            ++n;
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, 0, length);
            host.process (block, length);
        }
    }

    const auto report = klamhost::RealtimeGuard::getReport();
    EXPECT_EQ (report.offences(), 0u) << report.firstOffence;
    EXPECT_GT (report.scopes, 0u);
}
