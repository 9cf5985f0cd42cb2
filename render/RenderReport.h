#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The facts of one finished render, printed as the summary or as one JSON object. */
struct RenderReport
{
    juce::String inputPath, outputPath;
    double sampleRate = 0.0;
    int numChannels = 0;
    int inputBits = 0, outputBits = 0;
    double durationSeconds = 0.0;

    juce::String presetName;
    /** Parameter identifier and its value as text ("threshold", "-18.0 dB"), in host order. */
    std::vector<std::pair<juce::String, juce::String>> settings;

    bool listenRan = false;
    double listenStartSeconds = 0.0;
    double listenSeconds = 0.0; // of audio LISTEN heard; less than six when IN is shorter
    float listenThresholdDb = 0.0f;

    float inputPeak = 0.0f, outputPeak = 0.0f;
    double inputRms = 0.0, outputRms = 0.0;
    float largestGainReductionDb = 0.0f;
    double averageGainReductionDb = 0.0;

    bool inputCutShort = false; // IN ends before the audio its header promises
    juce::int64 nonFiniteInputSamples = 0;
    juce::int64 clippedOutputSamples = 0;

    double wallSeconds = 0.0;
    double processorSeconds = 0.0;

    /** The multiple of real time of the whole run, and of the processor's own share of it. */
    double realTimeFactor() const noexcept;
    double processorRealTimeFactor() const noexcept;

    /** The warnings of the render, one line each, for the summary and the JSON. */
    juce::StringArray warnings() const;

    /** The summary as lines of text for stdout. */
    juce::String toText() const;

    /** The same as one JSON object; levels of silence (minus infinity in dB) are null. */
    juce::String toJson() const;
};
