/*
 * Looks up the parameter's table entry by its identifier and leaves the reading and writing of
 * texts to ParameterFormat.
 */
#include "render/ParameterText.h"

#include "processor/ParameterFormat.h"

ParameterText::Result ParameterText::parse (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto parsed = ParameterFormat::parse (ParameterTable::of (parameter.getParameterID().toRawUTF8()), text);
    return { parsed.rawValue, parsed.error };
}

juce::String ParameterText::describe (const juce::RangedAudioParameter& parameter)
{
    // getValue() is normalised from 0 to 1, so it is converted first.
    return ParameterFormat::valueText (ParameterTable::of (parameter.getParameterID().toRawUTF8()),
                                       parameter.convertFrom0to1 (parameter.getValue()));
}
