#pragma once

#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <random>

/** Small helpers that drive a KlamProcessor the way a host does. */
namespace ProcessorHarness
{
/** Sets a parameter to a value in its own units (choices by index), notifying as a host does. */
inline void set (KlamProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Fills every channel with seeded uniform noise of the given peak amplitude. */
inline void fillNoise (juce::AudioBuffer<float>& buffer, float amplitude, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-amplitude, amplitude);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, noise (random));
}

/** Processes a long buffer in host blocks of the given size; returns the largest gain-reduction hold. */
inline float processInBlocks (KlamProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    float largestHoldDb = 0.0f;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processor.processBlock (block, midi);
        largestHoldDb = juce::jmax (largestHoldDb, processor.gainReductionHoldDb.exchange (0.0f));
    }

    return largestHoldDb;
}
} // namespace ProcessorHarness
