#include "ProcessorHarness.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace
{
float thresholdOf (KlamProcessor& p)
{
    return p.parameters.getRawParameterValue (ParameterIds::threshold)->load();
}

/** Processes `numSamples` of a steady level (in dB) in blocks of 512. */
void feedSteady (KlamProcessor& p, int numSamples, float levelDb)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples; done += block.getNumSamples())
    {
        block.setSize (2, juce::jmin (512, numSamples - done), false, false, true);

        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (block.getWritePointer (channel), std::pow (10.0f, levelDb / 20.0f),
                                               block.getNumSamples());

        p.processBlock (block, midi);
    }
}

bool pumpUntil (const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms && !done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return done();
}

bool listenIdle (KlamProcessor& p)
{
    return !p.listenRequested.load() && !p.listenCapturing.load() && !p.listenDone.load();
}
} // namespace

TEST (ListenConcurrency, PrepareToPlayOnAHostThreadWhileTheSolveRunsDropsItsResultAndListensAgain)
{
    KlamProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.startListen();
    feedSteady (p, 48000 * 6, -6.0f);
    p.timerCallback();

    // The host re-prepares from a thread of its own while the worker solves.
    std::thread host ([&] { p.prepareToPlay (96000.0, 512); });
    host.join();

    ASSERT_TRUE (pumpUntil ([&] { return !ProcessorProbe::isSolvingListen (p); }, 60000));
    p.timerCallback();
    EXPECT_FLOAT_EQ (thresholdOf (p), -12.5f);
    EXPECT_EQ (p.getListenMessage(), "");
    EXPECT_TRUE (p.listenRequested.load());

    // The audio thread records the new capture while the message thread waits for it.
    std::thread audio ([&] { feedSteady (p, 96000 * 6, -20.0f); });
    const bool finished = pumpUntil ([&] { return !p.listenRequested.load() && !p.listenCapturing.load(); }, 60000);
    audio.join();
    ASSERT_TRUE (finished);
    ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 60000));
    EXPECT_NEAR (thresholdOf (p), -26.0f, 0.1f);
}

TEST (ListenConcurrency, InstancesDestroyedWhileTheirSolveRunsStopItsThread)
{
    for (int i = 0; i < 4; ++i)
    {
        auto p = std::make_unique<KlamProcessor>();
        p->prepareToPlay (i % 2 == 0 ? 48000.0 : 96000.0, 512);
        p->setCurrentProgram (i % ProcessorProbe::numPrograms);
        p->startListen();
        feedSteady (*p, static_cast<int> (p->listenLength.load()), -10.0f);
        p->timerCallback();
        ASSERT_TRUE (p->listenDone.load());
        p.reset();
    }
}

TEST (ListenConcurrency, ListenPressedAtRandomWhileAHostPlaysAndReprepares)
{
    // The host thread plays audio and now and then stops to prepare at another rate, as hosts do;
    // the message thread presses LISTEN at odd moments and runs the timer. Whatever the order, no
    // data race, and the LISTEN comes to rest with a threshold in range.
    KlamProcessor p;
    p.prepareToPlay (44100.0, 512);
    std::atomic<bool> stop{ false };

    std::thread host (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            const double rates[] = { 44100.0, 48000.0, 22050.0 };

            for (int n = 0; !stop.load(); ++n)
            {
                if (n % 700 == 699)
                    p.prepareToPlay (rates[(n / 700) % 3], 512);

                ProcessorHarness::fillNoise (block, 0.5f, static_cast<unsigned> (n));
                p.processBlock (block, midi);
            }
        });

    const auto end = juce::Time::getMillisecondCounter() + 2000;

    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (7);

        if (i % 37 == 0)
            p.startListen();

        (void) p.getListenPeakDb();
        (void) ProcessorProbe::isSolvingListen (p);
    }

    stop = true;
    host.join();

    // With no audio any more the LISTEN either finishes its solve or gives up within two seconds.
    EXPECT_TRUE (pumpUntil ([&] { return listenIdle (p) && !ProcessorProbe::isSolvingListen (p); }, 60000));
    const float threshold = thresholdOf (p);
    EXPECT_TRUE (std::isfinite (threshold));
    EXPECT_GE (threshold, -40.0f);
    EXPECT_LE (threshold, 0.0f);
}
