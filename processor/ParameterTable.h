#pragma once

#include "processor/ParameterIds.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

/** How a parameter's value reads as text: in the editor's knobs (upper case) and in klam-render. */
enum class ValueText
{
    decibels,       // one decimal, "+" above zero: "-12.5 dB", "+1.5 dB"
    wholeTruncated, // the whole-number part: "35 Hz"
    wholeRounded,   // rounded, halves away from zero: "35%"
    choice          // the choice's own text: "4:1", "30 ms", "Auto"
};

/** Everything that is true of one parameter. */
struct ParameterEntry
{
    static constexpr int maxChoices = 6;
    static constexpr float noOff = -std::numeric_limits<float>::infinity();

    const char* id;
    const char* name;
    float start, end, step, skew; // a choice: its indices, step 1
    float defaultValue;           // in the parameter's own units; a choice: its index
    const char* unit;             // the parameter's label; empty for a choice
    int numChoices;               // 0 for a number
    std::array<const char*, maxChoices> choices;
    std::array<float, maxChoices> choiceValues; // what each choice means to the signal path
    float divisor;                              // a number means its raw value divided by this
    float offBelow;                             // raw values below this mean "off" (0 Hz)
    ValueText text;

    constexpr bool isChoice() const noexcept { return numChoices > 0; }
};

/** The seven parameters in host order (the order hosts index them by, and the LV2 ports'): the one place
    where a parameter's identifier, name, range, step, skew, default, unit, choices and their meaning, and
    "off" rule are written. The parameters, the settings, the knobs' and klam-render's texts, klam-render's
    options and the LV2 ports and data files are all made from it. */
struct ParameterTable
{
    static constexpr std::array<ParameterEntry, 7> all{ {
        { ParameterIds::threshold,
          "Threshold",
          -40.0f,
          0.0f,
          0.1f,
          1.0f,
          -12.5f,
          "dB",
          0,
          {},
          {},
          1.0f,
          ParameterEntry::noOff,
          ValueText::decibels },
        { ParameterIds::ratio,
          "Ratio",
          0.0f,
          2.0f,
          1.0f,
          1.0f,
          0.0f,
          "",
          3,
          { "2:1", "4:1", "10:1" },
          { 2.0f, 4.0f, 10.0f },
          1.0f,
          ParameterEntry::noOff,
          ValueText::choice },
        { ParameterIds::attack,
          "Attack",
          0.0f,
          5.0f,
          1.0f,
          1.0f,
          5.0f,
          "",
          6,
          { "0.1 ms", "0.3 ms", "1 ms", "3 ms", "10 ms", "30 ms" },
          { 0.1f, 0.3f, 1.0f, 3.0f, 10.0f, 30.0f },
          1.0f,
          ParameterEntry::noOff,
          ValueText::choice },
        // -1 selects the automatic release.
        { ParameterIds::release,
          "Release",
          0.0f,
          4.0f,
          1.0f,
          1.0f,
          4.0f,
          "",
          5,
          { "0.1 s", "0.3 s", "0.6 s", "1.2 s", "Auto" },
          { 0.1f, 0.3f, 0.6f, 1.2f, -1.0f },
          1.0f,
          ParameterEntry::noOff,
          ValueText::choice },
        { ParameterIds::makeup,
          "Makeup",
          -5.0f,
          15.0f,
          0.1f,
          1.0f,
          0.0f,
          "dB",
          0,
          {},
          {},
          1.0f,
          ParameterEntry::noOff,
          ValueText::decibels },
        // Below 1 Hz the side-chain filter is off; the range starts at 0 so that the default is off.
        { ParameterIds::hpf,
          "Sidechain HPF",
          0.0f,
          300.0f,
          1.0f,
          0.6f,
          0.0f,
          "Hz",
          0,
          {},
          {},
          1.0f,
          1.0f,
          ValueText::wholeTruncated },
        // In percent; the signal path mixes by the fraction.
        { ParameterIds::mix,
          "Mix",
          0.0f,
          100.0f,
          1.0f,
          1.0f,
          100.0f,
          "%",
          0,
          {},
          {},
          100.0f,
          ParameterEntry::noOff,
          ValueText::wholeRounded },
    } };

    static constexpr int size = static_cast<int> (all.size());

    /** The host index of parameter `id`, or -1. */
    static constexpr int indexOf (std::string_view id) noexcept
    {
        for (int i = 0; i < size; ++i)
            if (id == all[static_cast<size_t> (i)].id)
                return i;
        return -1;
    }

    /** The parameter `id`, which must be one of the table's. */
    static constexpr const ParameterEntry& of (std::string_view id) noexcept
    {
        return all[static_cast<size_t> (indexOf (id) < 0 ? 0 : indexOf (id))];
    }

    /** What a raw value means to the signal path: a choice's meaning, a number divided by its divisor, 0 for
        "off". A value that is not a number (one NaN would make every later sample NaN) plays the default, and
        a choice index is truncated toward zero and clamped into the choices (NaN reads as the first). */
    static constexpr float meaning (const ParameterEntry& p, float raw) noexcept
    {
        if (p.isChoice())
        {
            // The clamp comes first, in float, so that no value reaches an undefined conversion.
            const auto last = static_cast<float> (p.numChoices - 1);
            const auto index = raw >= last ? static_cast<size_t> (p.numChoices - 1)
                                           : (raw > 0.0f ? static_cast<size_t> (raw) : size_t{ 0 });
            return p.choiceValues[index];
        }

        const bool finite = raw - raw == 0.0f; // false for NaN and both infinities
        const float value = finite ? raw : p.defaultValue;
        return (value < p.offBelow ? 0.0f : value) / p.divisor;
    }

    /** The identifiers in host order. */
    static constexpr std::array<const char*, all.size()> identifiers() noexcept
    {
        std::array<const char*, all.size()> ids{};
        for (size_t i = 0; i < all.size(); ++i)
            ids[i] = all[i].id;
        return ids;
    }
};

namespace ParameterIds
{
/** All seven in host order. */
inline constexpr auto all = ParameterTable::identifiers();
} // namespace ParameterIds
