// Resident memory per instance, one case per process: KlamInstanceMemory RATE INSTANCES.
// Prints one line: the resident growth per instance after creation, after prepareToPlay, after a
// second of compressed audio through every instance, and after LISTEN has been pressed on every one.

#include "processor/KlamProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** The process's resident set in KB, from /proc/self/status. */
long residentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);

    return -1;
}

/** A compressing signal: a decaying burst every quarter second over a quiet tone. */
void fillMusicLike (juce::AudioBuffer<float>& buffer, double sampleRate, int offset)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const int n = offset + i;
        const double sinceBeat = std::fmod (n / sampleRate, 0.25);
        const double x = 0.8 * std::exp (-sinceBeat / 0.05) * std::sin (6.2831853 * 60.0 * sinceBeat)
                         + 0.1 * std::sin (6.2831853 * 440.0 * n / sampleRate);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, static_cast<float> (x));
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s RATE INSTANCES\n", argv[0]);
        return 2;
    }

    const double sampleRate = std::atof (argv[1]);
    const int count = std::atoi (argv[2]);
    constexpr int blockSize = 512;

    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::unique_ptr<KlamProcessor>> instances;
    instances.reserve (static_cast<size_t> (count));
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    juce::MidiBuffer midi;

    const long before = residentKb();

    for (int i = 0; i < count; ++i)
        instances.push_back (std::make_unique<KlamProcessor>());

    const long created = residentKb();

    for (auto& instance : instances)
    {
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    const long prepared = residentKb();

    for (int start = 0; start < static_cast<int> (sampleRate); start += blockSize)
    {
        fillMusicLike (source, sampleRate, start);

        for (auto& instance : instances)
        {
            buffer.makeCopyOf (source, true);
            instance->processBlock (buffer, midi);
        }
    }

    const long processed = residentKb();

    for (auto& instance : instances)
        instance->startListen();

    const long listening = residentKb();

    const auto perInstance = [count] (long from, long to) { return static_cast<double> (to - from) / count; };
    std::printf ("%-6.0f %4d  created %7.1f  prepared %7.1f  processed %7.1f  listen pressed %7.1f  KB/instance\n",
                 sampleRate, count, perInstance (before, created), perInstance (before, prepared),
                 perInstance (before, processed), perInstance (before, listening));
    return 0;
}
