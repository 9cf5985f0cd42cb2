/*
 * Converts between parameter values and their text in both directions, by the rules of the
 * ParameterEntry passed in, and keeps no state between calls. Parsing branches on whether the
 * entry has choices; both branches trim the text and split off its unit with splitNumber. Refused
 * text comes back as a message in Parsed::error, not as an exception. Formatting and the listing
 * of allowed values branch the same way and apply the same "off" limit.
 */
#include "processor/ParameterFormat.h"

#include <cmath>
#include <cstdlib>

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
    // Both start and end point into trimmed's buffer, so trimmed must outlive their last use.
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    result.value = std::strtod (start, &end);

    // strtod also reads "inf", "nan" and hexadecimal; only plain decimal numbers count here.
    const juce::String number (start, static_cast<size_t> (end - start));

    // Empty text and "Auto" leave end at start; "1e999" overflows to infinity; "0x10" fails on its
    // x. All return with valid still false.
    if (end == start || !std::isfinite (result.value) || !number.containsOnly ("0123456789.+-eE"))
        return result;

    result.unit = juce::String (juce::CharPointer_UTF8 (end)).trim();
    // The colon and the 1 are allowed so that "4:1" splits into 4 and ":1".
    result.valid =
        result.unit.isEmpty() || result.unit.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%:1");
    return result;
}

/** The factor that turns a value in `unit` into one in `baseUnit`, or 0 when the two do not convert. */
double unitFactor (const juce::String& unit, const juce::String& baseUnit)
{
    // A bare number is taken to be in the base unit already.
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

juce::StringArray choicesOf (const ParameterEntry& p)
{
    juce::StringArray choices;
    // Stops at numChoices because the array has six slots: a ratio fills three, and the rest are
    // null pointers.
    for (int i = 0; i < p.numChoices; ++i)
        choices.add (p.choices[static_cast<size_t> (i)]);
    return choices;
}

juce::String withUnit (const juce::String& number, const ParameterEntry& p)
{
    // A symbol sits on the number; a unit of letters keeps its distance.
    const juce::String unit (p.unit);
    return unit == "%" ? number + unit : number + " " + unit;
}

juce::String rangeText (const ParameterEntry& p)
{
    return formatNumber (p.start) + " to " + formatNumber (p.end) + " " + p.unit;
}

ParameterFormat::Parsed refuse (const juce::String& message)
{
    // rawValue stays 0, which is also a valid value, so callers must test error to tell a refusal.
    ParameterFormat::Parsed result;
    result.error = message;
    return result;
}

ParameterFormat::Parsed parseChoice (const ParameterEntry& p, const juce::String& text)
{
    const auto choices = choicesOf (p);
    const auto trimmed = text.trim();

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

            // "Auto" has no number to compare with.
            if (!option.valid)
                continue;

            // A ratio accepts only a bare number here, so "4ms" gets factor 0 and matches nothing.
            const double factor =
                option.unit == ":1" ? (typed.unit.isEmpty() ? 1.0 : 0.0) : unitFactor (typed.unit, option.unit);

            // The tolerance is relative because 300 * 0.001 need not equal 0.3 exactly in binary.
            if (factor != 0.0 && std::abs (typed.value * factor - option.value) <= 1e-9 * std::abs (option.value))
                return { static_cast<float> (i), {} };
        }
    }

    return refuse (juce::String (p.name).toLowerCase() + " " + trimmed.quoted() + " is not one of "
                   + choices.joinIntoString (", "));
}

ParameterFormat::Parsed parseNumber (const ParameterEntry& p, const juce::String& text)
{
    const juce::String label (p.unit);
    const auto name = juce::String (p.name).toLowerCase();
    const auto trimmed = text.trim();

    // True only for entries with an "off": noOff is minus infinity, while the filter has 1 > 0.
    // The start value, 0, then lies below the limit and so means off.
    if (p.offBelow > p.start && trimmed.equalsIgnoreCase ("off"))
        return { p.start, {} };

    const auto typed = splitNumber (trimmed);

    // Units are not converted here: the text must carry the parameter's own label, in either case,
    // or none.
    if (!typed.valid || !(typed.unit.isEmpty() || typed.unit.equalsIgnoreCase (label)))
        return refuse (name + " " + trimmed.quoted() + " is not a number in " + label + " (range " + rangeText (p)
                       + ")");

    // Both ends of the range are allowed.
    if (typed.value < p.start || typed.value > p.end)
        return refuse (name + " " + trimmed + " is outside its range " + rangeText (p));

    // The parameter snaps the value to its step when it is set.
    return { static_cast<float> (typed.value), {} };
}
} // namespace

juce::String ParameterFormat::valueText (const ParameterEntry& p, double value)
{
    if (p.isChoice())
    {
        // The index is truncated, then clamped, so -1 reads as the first choice.
        const auto index = juce::jlimit (0, p.numChoices - 1, static_cast<int> (value));
        return p.choices[static_cast<size_t> (index)];
    }

    if (value < p.offBelow)
        return "off";

    switch (p.text)
    {
        // Truncation shows 35.9 as 35, where rounding would show 36.
        case ValueText::wholeTruncated: return withUnit (juce::String (static_cast<juce::int64> (value)), p);
        case ValueText::wholeRounded: return withUnit (juce::String (static_cast<juce::int64> (std::round (value))), p);
        case ValueText::decibels:
        case ValueText::choice: break;
    }

    // The sign and the digits are decided separately: 0.045 shows as +0.0.
    auto digits = juce::String (value, 1);
    // A value such as -0.04 rounds to zero but keeps its minus sign.
    if (digits == "-0.0")
        digits = "0.0";

    return withUnit ((value > 0.04 ? "+" : "") + digits, p);
}

ParameterFormat::Parsed ParameterFormat::parse (const ParameterEntry& p, const juce::String& text)
{
    return p.isChoice() ? parseChoice (p, text) : parseNumber (p, text);
}

juce::String ParameterFormat::allowedValues (const ParameterEntry& p)
{
    if (p.isChoice())
    {
        auto choices = choicesOf (p);
        // The last choice is taken off the list so that "or" can join it instead of a comma.
        const auto last = choices[choices.size() - 1];
        choices.remove (choices.size() - 1);
        return choices.joinIntoString (", ") + " or " + last;
    }

    // Names both ways to switch off, the word and the start value, then the range from offBelow
    // up.
    if (p.offBelow > p.start)
        return "off (or " + formatNumber (p.start) + ") or " + formatNumber (p.offBelow) + " to " + formatNumber (p.end)
               + " " + p.unit;

    return rangeText (p);
}
