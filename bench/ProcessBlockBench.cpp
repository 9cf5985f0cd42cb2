/*
 * Times KlamProcessor::processBlock over a grid of channel counts, sample rates, block sizes,
 * filter states and release modes. Each case builds a fresh processor, fixes its layout and
 * parameters, prepares it, and then feeds it successive blocks cut from a passage synthesised
 * beforehand. The passage loops for as long as the framework keeps iterating. Throughput is
 * reported against the audio's own duration, next to the mean gain reduction, which tells whether
 * the compressor had work to do.
 */
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double inputSeconds = 4.0;

/** A seeded mix of decaying noise bursts and tones, peaking near -3 dBFS: compressed by several dB. */
juce::AudioBuffer<float> makeMusicLikeInput (int numChannels, double sampleRate)
{
    const int length = static_cast<int> (sampleRate * inputSeconds);
    juce::AudioBuffer<float> input (numChannels, length);
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        float* out = input.getWritePointer (channel);
        double burst = 0.0;
        // Per-sample factor for an 80 ms time constant: at 48 kHz the burst falls to 1/e after
        // 3840 samples.
        const double burstDecay = std::exp (-1.0 / (0.08 * sampleRate));
        const int beat = static_cast<int> (sampleRate * 0.25);

        for (int i = 0; i < length; ++i)
        {
            // Every quarter second the envelope restarts at 0.4, 0.7 or 1.0 in turn, so successive
            // hits drive the compressor by different amounts.
            if (i % beat == 0)
                burst = 0.4 + 0.3 * ((i / beat) % 3);

            burst *= burstDecay;
            const double t = i / sampleRate;
            const double tones = 0.18 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                 + 0.12 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.2 * t + channel)
                                 + 0.06 * std::sin (2.0 * juce::MathConstants<double>::pi * 1661.0 * t);
            out[i] = static_cast<float> (burst * noise (random) + tones);
        }
    }

    return input;
}

// Takes the value in the parameter's own units; the host-facing setter expects 0 to 1, hence the
// conversion.
void setParameter (KlamProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Arguments: channels, sample rate, block size, side-chain filter on, automatic release.
void processBlockCost (benchmark::State& state)
{
    // Never destroyed: the framework's own statics may be gone by the time static destructors run.
    static const auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);

    const int numChannels = static_cast<int> (state.range (0));
    const double sampleRate = static_cast<double> (state.range (1));
    const int blockSize = static_cast<int> (state.range (2));
    const bool filterOn = state.range (3) != 0;
    const bool autoRelease = state.range (4) != 0;

    KlamProcessor processor;
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { set }, { set } });
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    setParameter (processor, ParameterIds::threshold, -14.0f);
    setParameter (processor, ParameterIds::ratio, 1.0f);  // 4:1
    setParameter (processor, ParameterIds::attack, 2.0f); // 1 ms
    setParameter (processor, ParameterIds::release, autoRelease ? 4.0f : 1.0f);
    setParameter (processor, ParameterIds::makeup, 6.0f);
    setParameter (processor, ParameterIds::hpf, filterOn ? 80.0f : 0.0f);
    setParameter (processor, ParameterIds::mix, 80.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto input = makeMusicLikeInput (numChannels, sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    double reductionSum = 0.0;

    for (auto _ : state)
    {
        // Wraps before a block would run past the end, dropping the tail: at 44.1 kHz with
        // 4096-frame blocks, 43 blocks fit in 176400 frames and the last 272 are not played.
        if (position + blockSize > input.getNumSamples())
            position = 0;

        // processBlock overwrites its buffer, so the input is copied in afresh; otherwise each
        // pass would compress the previous output. The copy lies inside the timed loop.
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, 0, input, channel, position, blockSize);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position += blockSize;
        // Reading and zeroing in one atomic step keeps one block's hold value from leaking into
        // the next.
        reductionSum += processor.gainReductionHoldDb.exchange (0.0f);
    }

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    // kIsRate divides by elapsed time: 1000 blocks of 512 at 48 kHz are 10.67 s of audio, so 0.1 s
    // of work shows about 107. Adding kInvert below turns frames per second into seconds per
    // frame.
    state.counters["xRealtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["perFrame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Shows that the input really is compressed: the mean of the block maxima of the gain reduction.
    state.counters["grDb"] = reductionSum / static_cast<double> (state.iterations());
}
} // namespace

// The order of these lists must match the range indices read in processBlockCost; the product
// gives 72 cases.
BENCHMARK (processBlockCost)
    ->ArgNames ({ "ch", "rate", "block", "hpf", "auto" })
    ->ArgsProduct ({ { 1, 2 }, { 44100, 48000, 96000 }, { 32, 512, 4096 }, { 0, 1 }, { 0, 1 } });
