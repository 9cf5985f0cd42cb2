/*
 * Turns typed text into a parameter value, and a parameter's current value back into text. parse
 * picks the path by the parameter's type: a choice yields the index of the matching entry,
 * anything else a number checked against its range. Both paths split the text with splitNumber and
 * report a refusal as a message in the Result. The parameter itself is not changed here.
 */
#include "render/ParameterText.h"

#include "processor/ParameterIds.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
/** A number followed by an optional unit, with or without a space between them. */
struct NumberWithUnit
{
    bool valid = false;
    double value = 0.0;
    juce::String unit;
};

NumberWithUnit splitNumber (const juce::String& text)
{
    NumberWithUnit result;
    const auto trimmed = text.trim();
    // start and end point into trimmed, which must therefore live until the unit has been copied
    // out.
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    result.value = std::strtod (start, &end);

    // strtod also reads "inf", "nan" and hexadecimal; only plain decimal numbers count here.
    const juce::String number (start, static_cast<size_t> (end - start));

    // This also refuses text without a leading number and values that overflow, such as "1e999".
    if (end == start || !std::isfinite (result.value) || !number.containsOnly ("0123456789.+-eE"))
        return result;

    result.unit = juce::String (juce::CharPointer_UTF8 (end)).trim();
    // The colon and the 1 let a ratio through: "4:1" splits into 4 and ":1".
    result.valid =
        result.unit.isEmpty() || result.unit.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%:1");
    return result;
}

/** The factor that turns a value in `unit` into one in `baseUnit`, or 0 when the two do not convert. */
double unitFactor (const juce::String& unit, const juce::String& baseUnit)
{
    // A bare number counts as being in the base unit already.
    if (unit.isEmpty() || unit.equalsIgnoreCase (baseUnit))
        return 1.0;

    if (unit.equalsIgnoreCase ("ms") && baseUnit.equalsIgnoreCase ("s"))
        return 0.001;

    if (unit.equalsIgnoreCase ("s") && baseUnit.equalsIgnoreCase ("ms"))
        return 1000.0;

    return 0.0;
}

juce::String formatNumber (double value)
{
    return juce::String (value, value == std::round (value) ? 0 : 1);
}

ParameterText::Result refuse (const juce::String& message)
{
    ParameterText::Result result;
    result.error = message;
    return result;
}

ParameterText::Result parseChoice (const juce::AudioParameterChoice& choice, const juce::String& text)
{
    const auto& choices = choice.choices;
    const auto trimmed = text.trim();

    // Names are tried before numbers, with or without their spaces, so choices that are plain
    // words match too. The result is the index, not the number in the name.
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].equalsIgnoreCase (trimmed) || choices[i].removeCharacters (" ").equalsIgnoreCase (trimmed))
            return { static_cast<float> (i), {} };

    // A number in a unit the choices use: "10ms" for "10 ms", "300ms" for "0.3 s", "4" for "4:1".
    const auto typed = splitNumber (trimmed);

    if (typed.valid)
    {
        for (int i = 0; i < choices.size(); ++i)
        {
            const auto option = splitNumber (choices[i]);

            if (!option.valid)
                continue;

            // A ratio accepts only a bare number; other choices convert between units, and a bare
            // number takes the unit of the choice it is compared with.
            const double factor =
                option.unit == ":1" ? (typed.unit.isEmpty() ? 1.0 : 0.0) : unitFactor (typed.unit, option.unit);

            // The relative tolerance absorbs rounding in the conversion: "300ms" becomes 300 *
            // 0.001 and still matches "0.3 s".
            if (factor != 0.0 && std::abs (typed.value * factor - option.value) <= 1e-9 * std::abs (option.value))
                return { static_cast<float> (i), {} };
        }
    }

    return refuse (choice.getName (64).toLowerCase() + " " + trimmed.quoted() + " is not one of "
                   + choices.joinIntoString (", "));
}

ParameterText::Result parseFloat (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto range = parameter.getNormalisableRange();
    const auto label = parameter.getLabel();
    const auto name = parameter.getName (64).toLowerCase();
    const auto rangeText = formatNumber (range.start) + " to " + formatNumber (range.end) + " " + label;
    const auto trimmed = text.trim();

    // The side-chain filter's range starts at "off".
    if (parameter.getParameterID() == ParameterIds::hpf && trimmed.equalsIgnoreCase ("off"))
        return { range.start, {} };

    const auto typed = splitNumber (trimmed);

    // Unlike a choice, a number is not converted between units: it must be bare or carry the
    // parameter's own label.
    if (!typed.valid || !(typed.unit.isEmpty() || typed.unit.equalsIgnoreCase (label)))
        return refuse (name + " " + trimmed.quoted() + " is not a number in " + label + " (range " + rangeText + ")");

    if (typed.value < range.start || typed.value > range.end)
        return refuse (name + " " + trimmed + " is outside its range " + rangeText);

    // The parameter snaps the value to its step when it is set.
    return { static_cast<float> (typed.value), {} };
}
} // namespace

ParameterText::Result ParameterText::parse (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return parseChoice (*choice, text);

    return parseFloat (parameter, text);
}

juce::String ParameterText::describe (const juce::RangedAudioParameter& parameter)
{
    const auto text = parameter.getCurrentValueAsText();

    // The text of a choice is returned as it stands, without a label added.
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return text;

    // getValue() is normalised to 0 to 1, so it is converted back before the comparison.
    if (parameter.getParameterID() == ParameterIds::hpf && parameter.convertFrom0to1 (parameter.getValue()) < 1.0f)
        return "off";

    return text + " " + parameter.getLabel();
}
