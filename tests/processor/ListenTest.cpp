/*
 * Exercises LISTEN from press to result with synthetic signals. startListen() raises a request,
 * feed() pushes samples through processBlock until six seconds are captured and listenDone is set,
 * and the timer then has the capture solved and moves the threshold or leaves a message. No tick
 * happens until a test pumps the message loop or calls timerCallback() itself, and several tests
 * use that gap to press again, re-prepare or destroy the processor. For a steady signal the
 * expected threshold is the fed level minus 6 dB.
 */
#include "ProcessorProbe.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{
constexpr const char* tooQuiet = "TOO QUIET TO SET ANYTHING. PLAY THE LOUD PART, THEN LISTEN";
constexpr const char* pressPlay = "PRESS PLAY FIRST, THEN LISTEN";

float thresholdOf (KlamProcessor& p)
{
    return p.parameters.getRawParameterValue (ParameterIds::threshold)->load();
}

/** Feeds `numSamples` stereo samples of `sample (index)` through the processor in odd-sized blocks. */
void feed (KlamProcessor& p, int numSamples, const std::function<float (int)>& sample, int blockSize = 333)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples;)
    {
        const int length = std::min (blockSize, numSamples - done);
        // The last argument avoids reallocating, so a shorter final block reuses the memory. The
        // lengths add up to exactly numSamples, which the test that stops one sample short of the
        // capture's end depends on.
        buffer.setSize (2, length, false, false, true);

        for (int i = 0; i < length; ++i)
        {
            buffer.setSample (0, i, sample (done + i));
            buffer.setSample (1, i, sample (done + i));
        }

        p.processBlock (buffer, midi);
        done += length;
    }
}

// A constant signal, so its peak and its steady level are the same number: -20 dB gives 0.1 for
// any index.
std::function<float (int)> dc (float levelDb)
{
    const float amplitude = std::pow (10.0f, levelDb / 20.0f);
    return [amplitude] (int) { return amplitude; };
}

/** Runs the message loop (and so the processor's timer) until `done` holds or `ms` have passed. */
bool pumpUntil (const std::function<bool()>& done, int ms)
{
    // Checks before pumping, so a condition that already holds costs no time, and once more after
    // the last slice. The limit counts 20 ms slices, so 1000 allows up to 50 of them.
    for (int waited = 0; waited < ms; waited += 20)
    {
        if (done())
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    return done();
}

// All three flags must be down. listenDone stays up until the threshold is set, so after a
// finished capture idle means the result has been dealt with, not just that recording has stopped.
bool listenIdle (KlamProcessor& p)
{
    return !p.listenRequested.load() && !p.listenCapturing.load() && !p.listenDone.load();
}

/** Counts the change gestures on one parameter. */
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};
} // namespace

TEST (Listen, ASteadyLevelGivesTheThresholdThatReachesTheTarget)
{
    // 2:1, 30 ms, automatic release, target 3 dB: the steady reduction (L - T) / 2 is 3 dB at L - 6.
    KlamProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto* threshold = p.parameters.getParameter (ParameterIds::threshold);
    GestureCounter gestures;
    threshold->addListener (&gestures);

    p.startListen();
    // The 1000 samples past the six seconds check that the capture ends by itself.
    feed (p, 48000 * 6 + 1000, dc (-10.0f));
    ASSERT_TRUE (p.listenDone.load());
    ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 1000));

    EXPECT_NEAR (thresholdOf (p), -16.0f, 0.1f);
    EXPECT_EQ (p.getListenMessage(), "");
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    // gestures is destroyed before p, so without this the parameter would keep a pointer to a dead
    // listener.
    threshold->removeListener (&gestures);
}

TEST (Listen, NonFiniteSamplesCountAsSilenceAndTheSolveStaysFinite)
{
    struct Case
    {
        const char* what;
        std::function<float (int)> sample;
        bool solved;
    };

    const float loud = std::pow (10.0f, -10.0f / 20.0f);
    const Case cases[] = {
        { "a steady level with NaN and infinite samples among it",
          [loud] (int i)
          {
              return i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                 : (i % 101 == 0 ? std::numeric_limits<float>::infinity() : loud);
          },
          true },
        { "nothing but NaN", [] (int) { return std::numeric_limits<float>::quiet_NaN(); }, false },
    };

    for (const auto& c : cases)
    {
        KlamProcessor p;
        p.prepareToPlay (44100.0, 512);
        p.startListen();
        feed (p, 44100 * 6 + 500, c.sample);
        ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 1000)) << c.what;

        EXPECT_TRUE (std::isfinite (thresholdOf (p))) << c.what;
        EXPECT_EQ (p.getListenMessage(), c.solved ? "" : tooQuiet) << c.what;

        // About 2 percent of the samples (1 in 97 and 1 in 101) count as silence, which disturbs
        // the measured level; hence a tolerance of 0.3 dB where the undisturbed signal gets 0.1.
        if (c.solved)
            EXPECT_NEAR (thresholdOf (p), -16.0f, 0.3f) << c.what;
        else
            EXPECT_FLOAT_EQ (thresholdOf (p), -12.5f) << c.what;
    }
}

TEST (Listen, TheSolveHereAndNowSetsWhatTheTimerSetsWithItsMessages)
{
    // klam-render solves on its own thread, with no message loop; it must set what the timer would set.
    struct Case
    {
        const char* what;
        std::function<float (int)> sample;
        const char* message;
    };

    const Case cases[] = {
        { "a varying level", [] (int i) { return 0.4f * std::sin (0.001f * static_cast<float> (i)); }, "" },
        { "silence", [] (int) { return 0.0f; }, tooQuiet },
    };

    for (const auto& c : cases)
    {
        KlamProcessor viaTimer, here;

        for (auto* p : { &viaTimer, &here })
        {
            p->prepareToPlay (44100.0, 512);
            p->startListen();
            feed (*p, 44100 * 6 + 100, c.sample);
            ASSERT_TRUE (p->listenDone.load()) << c.what;
        }

        ASSERT_TRUE (pumpUntil ([&] { return listenIdle (viaTimer); }, 5000)) << c.what;
        ProcessorProbe::solveListenNow (here);

        EXPECT_TRUE (listenIdle (here)) << c.what;
        EXPECT_EQ (here.getListenMessage(), c.message) << c.what;
        EXPECT_EQ (viaTimer.getListenMessage(), c.message) << c.what;
        // No tolerance here: the same input must lead to the identical threshold by either route.
        EXPECT_EQ (thresholdOf (here), thresholdOf (viaTimer)) << c.what;
    }
}

TEST (Listen, SilenceEndsWithTheTooQuietMessageAndKeepsTheThreshold)
{
    KlamProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.startListen();
    feed (p, 48000 * 6, [] (int) { return 0.0f; });
    ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 1000));

    EXPECT_EQ (p.getListenMessage(), tooQuiet);
    EXPECT_FLOAT_EQ (thresholdOf (p), -12.5f);
    // Silence has no finite level in dB, so the peak reads a floor of -120.
    EXPECT_FLOAT_EQ (p.getListenPeakDb(), -120.0f);

    // The message stays until the next LISTEN.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
    EXPECT_EQ (p.getListenMessage(), tooQuiet);
    p.startListen();
    EXPECT_EQ (p.getListenMessage(), "");
}

TEST (Listen, WithoutAudioItGivesUpAfterAboutTwoSeconds)
{
    KlamProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.startListen();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The wait is longer than the 3000 ms allowed below, so a slightly late message fails on its
    // time and not as missing. No block is processed, so the request is never picked up.
    ASSERT_TRUE (pumpUntil ([&] { return p.getListenMessage().isNotEmpty(); }, 3500));
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (p.getListenMessage(), pressPlay);
    EXPECT_FALSE (p.listenRequested.load());
    EXPECT_FALSE (p.listenCapturing.load());
    EXPECT_GT (elapsedMs, 1900.0);
    EXPECT_LT (elapsedMs, 3000.0);
}

TEST (Listen, PressingAgainDuringACaptureStartsItOver)
{
    KlamProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.startListen();
    feed (p, 48000 * 3, dc (-6.0f));

    p.startListen();
    feed (p, 48000 * 3, dc (-20.0f));
    EXPECT_TRUE (p.listenCapturing.load());
    EXPECT_FALSE (p.listenDone.load());
    // Counts from the second press: had the first three seconds been kept, the position would be
    // 288000 and the capture done.
    EXPECT_EQ (p.listenPosition.load(), 48000 * 3);

    feed (p, 48000 * 3, dc (-20.0f));
    ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 1000));

    // The loud first capture left nothing behind: peak and result belong to the -20 dB part.
    EXPECT_NEAR (p.getListenPeakDb(), -20.0f, 0.01f);
    EXPECT_NEAR (thresholdOf (p), -26.0f, 0.1f);
}

TEST (Listen, TheCaptureIsSixSecondsAtEveryRate)
{
    KlamProcessor p;

    for (const double rate : { 44100.0, 48000.0, 96000.0, 22050.0 })
    {
        p.prepareToPlay (rate, 512);
        const int length = static_cast<int> (rate * 6.0);
        EXPECT_EQ (p.listenLength.load(), length) << rate;

        p.startListen();
        // One sample short of the end, then exactly one more, pins the moment the flags change: at
        // 22050 Hz the capture still runs after 132299 samples and is done after 132300.
        feed (p, length - 1, dc (-10.0f), 509);
        EXPECT_TRUE (p.listenCapturing.load()) << rate;
        EXPECT_FALSE (p.listenDone.load()) << rate;

        feed (p, 1, dc (-10.0f));
        EXPECT_FALSE (p.listenCapturing.load()) << rate;
        EXPECT_TRUE (p.listenDone.load()) << rate;
        EXPECT_EQ (p.listenPosition.load(), length) << rate;

        // A new rate stops a running capture silently.
        p.startListen();
        feed (p, 100, dc (-10.0f));
        // The rate is the same as before, so it is the call itself that drops an unfinished
        // capture. A finished one is treated differently: the next test expects it to be requested
        // again.
        p.prepareToPlay (rate, 512);
        EXPECT_TRUE (listenIdle (p)) << rate;
    }
}

TEST (Listen, ACaptureThrownAwayByPrepareToPlayStartsOverInsteadOfReadingAsTooQuiet)
{
    // Before the tick that would solve it, and while its solve runs: either way the loud capture is
    // gone, and the LISTEN records again at the new rate rather than solve a silent buffer.
    for (const bool solveUnderWay : { false, true })
    {
        KlamProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.startListen();
        feed (p, 48000 * 6, dc (-6.0f));
        ASSERT_TRUE (p.listenDone.load()) << solveUnderWay;

        if (solveUnderWay)
        {
            // Calling the tick directly starts the solve without running the message loop, so no
            // later tick can apply the result before prepareToPlay.
            p.timerCallback();
            EXPECT_TRUE (p.listenDone.load()) << "done until the threshold is set";
        }

        p.prepareToPlay (44100.0, 512);
        EXPECT_TRUE (p.listenRequested.load()) << solveUnderWay;
        EXPECT_FALSE (p.listenDone.load()) << solveUnderWay;

        // The ticks that follow neither report silence nor apply the thrown-away result.
        ASSERT_TRUE (pumpUntil ([&] { return !ProcessorProbe::isSolvingListen (p); }, 5000)) << solveUnderWay;
        p.timerCallback();
        EXPECT_EQ (p.getListenMessage(), "") << solveUnderWay;
        // Applied by mistake, the -6 dB capture would give about -12, only half a decibel from the
        // default, so a loose tolerance could hide it.
        EXPECT_FLOAT_EQ (thresholdOf (p), -12.5f) << solveUnderWay;
        EXPECT_TRUE (p.listenRequested.load()) << solveUnderWay;

        feed (p, 44100 * 6, dc (-20.0f));
        ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 5000)) << solveUnderWay;
        EXPECT_EQ (p.getListenMessage(), "") << solveUnderWay;
        EXPECT_NEAR (thresholdOf (p), -26.0f, 0.1f) << solveUnderWay;
    }
}

TEST (Listen, PressingAgainWhileASolveRunsDropsItsResult)
{
    KlamProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.startListen();
    feed (p, 48000 * 6, dc (-6.0f));
    p.timerCallback();

    // Pressed while the solve started by the tick above may still be running. Its result must be
    // dropped, and the new request must survive the ticks that follow.
    p.startListen();
    ASSERT_TRUE (pumpUntil ([&] { return !ProcessorProbe::isSolvingListen (p); }, 5000));
    p.timerCallback();
    EXPECT_FLOAT_EQ (thresholdOf (p), -12.5f);
    EXPECT_TRUE (p.listenRequested.load());

    feed (p, 48000 * 6, dc (-20.0f));
    ASSERT_TRUE (pumpUntil ([&] { return listenIdle (p); }, 5000));
    EXPECT_NEAR (thresholdOf (p), -26.0f, 0.1f);
}

TEST (Listen, AnInstanceDestroyedWhileItsSolveRunsLeavesNothingBehind)
{
    // 192 kHz gives four times the samples, 1152000 against 288000, and so more work for the
    // destruction to interrupt.
    for (const double rate : { 48000.0, 192000.0 })
    {
        auto p = std::make_unique<KlamProcessor>();
        p->prepareToPlay (rate, 512);
        p->startListen();
        feed (*p, static_cast<int> (rate * 6.0), dc (-6.0f), 4096);
        p->timerCallback();
        ASSERT_TRUE (p->listenDone.load()) << rate;
        // Nothing is checked after this: the destructor has to deal with a solve that may still be
        // running, and a failure would show as a crash or a hang.
        p.reset();
    }
}
