#pragma once

#include "processor/ParameterTable.h"

#include <juce_core/juce_core.h>

/** A parameter's value as text and text as a value, by the rules of its table entry: one home for the texts
    that the knobs show (upper-cased) and that klam-render reads, prints and lists in --help. */
struct ParameterFormat
{
    /** The value as it reads to the user: "-12.5 dB", "+1.5 dB", "off", "35 Hz", "100%", "4:1", "Auto". */
    static juce::String valueText (const ParameterEntry& parameter, double value);

    /** A raw value (a choice's index), or the one-line reason the text was refused. */
    struct Parsed
    {
        float rawValue = 0.0f;
        juce::String error;
    };

    /** Reads the value's own texts ("4:1", "10 ms", "Auto") and friendly forms ("4", "10ms", "auto", "-18dB",
        "off" where the parameter has an "off"); a number outside the range is refused with the range named. */
    static Parsed parse (const ParameterEntry& parameter, const juce::String& text);

    /** What the parameter takes, as --help lists it: "-40 to 0 dB", "2:1, 4:1 or 10:1", "off (or 0) or 1 to 300 Hz". */
    static juce::String allowedValues (const ParameterEntry& parameter);
};
