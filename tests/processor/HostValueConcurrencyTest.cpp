#include "ProcessorProbe.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

TEST (HostValueConcurrency, ValuesAndProgramsSetOnTheAudioThreadWhileTheTimerAndAHostSaveRunEndAsTheLastOnesSet)
{
    KlamProcessor p;
    p.prepareToPlay (48000.0, 256);
    // The last values the audio thread sets, in the parameters' own units: every one off its default.
    const std::array<float, 7> last{ -31.0f, 2.0f, 1.0f, 3.0f, 6.0f, 150.0f, 45.0f };

    std::atomic<bool> stop{ false }, finite{ true };
    std::thread audio (
        [&]
        {
            // As an LV2 host's run(): ports and programs change between blocks, the blocks play at once.
            std::mt19937 random (3);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;

            for (int n = 0; !stop.load(); ++n)
            {
                for (int i = 0; i < 7; ++i)
                {
                    auto* parameter = p.parameters.getParameter (ParameterIds::all[i]);
                    ProcessorProbe::setHostValue (p, i, parameter->convertFrom0to1 (unit (random)));
                }
                if (n % 7 == 0)
                    p.setCurrentProgram (n % ProcessorProbe::numPrograms);

                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < block.getNumSamples(); ++s)
                        block.setSample (c, s, unit (random) * 1.8f - 0.9f);
                p.processBlock (block, midi);
                finite = finite && std::isfinite (block.getSample (0, 255)) && std::isfinite (block.getSample (1, 0));
            }

            for (int i = 0; i < 7; ++i)
                ProcessorProbe::setHostValue (p, i, last[(size_t) i]);
        });

    // The message thread: the timer's ticks, and a host saving the state meanwhile (as the LV2 shell does).
    juce::MemoryBlock blob;
    for (int tick = 0; tick < 40; ++tick)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ProcessorProbe::applyHostValues (p);
        p.getStateInformation (blob);
    }
    stop = true;
    audio.join();

    // Whatever the order, the next tick after the audio thread stops makes its last values the parameters'
    // own, over a program change still parked.
    p.timerCallback();
    for (size_t i = 0; i < last.size(); ++i)
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (ParameterIds::all[i])->load(), last[i])
            << ParameterIds::all[i];
    EXPECT_TRUE (finite.load());
}
