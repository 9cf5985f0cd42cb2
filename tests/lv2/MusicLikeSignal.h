#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

/** A music-like stereo passage: a kick and a snare-like burst on a beat, a bass line and a chord that
    differ between left and right, peaking near -2 dB full scale so the default settings compress it. */
inline juce::AudioBuffer<float> makeMusicLikeSignal (double seconds, double sampleRate)
{
    const auto length = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto beat = static_cast<int> (sampleRate * 0.25);
    const double chord[] = { 220.0, 277.18, 329.63 };

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        const auto sinceBeat = (i % beat) / sampleRate;
        const auto isSnare = (i / beat) % 2 == 1;
        const auto hit = std::exp (-sinceBeat * (isSnare ? 30.0 : 12.0));
        const auto kick = isSnare ? 0.0 : std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 90.0 * hit) * t);
        const auto snare = isSnare ? noise (random) : 0.0f;
        const auto bass = 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        double pad = 0.0;
        for (auto f : chord)
            pad += 0.06 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t);

        const auto drums = 0.5 * hit * (kick + 0.8 * snare);
        audio.setSample (0, i, static_cast<float> (drums + bass + pad));
        audio.setSample (1, i, static_cast<float> (0.9 * drums + bass - 0.7 * pad));
    }
    return audio;
}
