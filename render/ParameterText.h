#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Turns a command-line text into a parameter's raw value, using the parameter's own range, label and choices. */
struct ParameterText
{
    /** A raw value (choice index for a choice parameter), or the one-line reason the text was refused. */
    struct Result
    {
        float rawValue = 0.0f;
        juce::String error;
    };

    /** Accepts the parameter's own texts ("4:1", "10 ms", "Auto") and friendly forms ("4", "10ms", "auto",
        "-18dB", "off" for the side-chain filter); a number outside the range is refused with the range named. */
    static Result parse (const juce::RangedAudioParameter& parameter, const juce::String& text);

    /** The parameter's current value as it reads in the summary, e.g. "-18.0 dB", "4:1", "Auto". */
    static juce::String describe (const juce::RangedAudioParameter& parameter);
};
