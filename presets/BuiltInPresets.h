#pragma once

#include "processor/ParameterTable.h"

#include <array>
#include <cstddef>
#include <string_view>

/** One of the fixed starting points that hosts also see as programs. */
struct BuiltInPreset
{
    const char* name;
    float threshold; // dB
    int ratio;       // index into the ratio choices
    int attack;      // index into the attack choices
    int release;     // index into the release choices
    float makeup;    // dB
    float hpf;       // Hz, 0 = side-chain filter off
    float mix;       // percent
    float listenTargetDb;
    const char* description;
};

/** The five built-in presets; the position is the host program index. */
inline constexpr std::array<BuiltInPreset, 5> builtInPresets{ {
    { "DEFAULT", -12.5f, 0, 5, 4, 0.0f, 0.0f, 100.0f, 3.0f, "2:1, slow attack, Auto. A safe start." },
    { "MIX BUS KLAM", -12.5f, 0, 5, 4, 1.5f, 35.0f, 100.0f, 3.0f,
      "2:1, 30 ms, Auto, sidechain 35 Hz, 2-4 dB. The classic." },
    { "DRUM BUS PUNCH", -22.0f, 1, 4, 1, 3.0f, 90.0f, 100.0f, 5.0f,
      "4:1, 10 ms, 0.3 s, sidechain 90 Hz so the kick hits, 4-6 dB." },
    { "MASTER TOUCH", -9.0f, 0, 5, 4, 0.5f, 35.0f, 100.0f, 1.5f, "2:1, 30 ms, Auto, 1-2 dB. Barely there." },
    { "PARALLEL SMASH", -19.5f, 2, 0, 0, 6.0f, 0.0f, 35.0f, 10.0f, "10:1, fastest, crushed, blended in at 35%." },
} };

/** Built-in preset `presetIndex`'s value for parameter `parameterIndex` (host order), in the
    parameter's own units: a choice by its index. */
inline constexpr float builtInPresetValue (int presetIndex, int parameterIndex) noexcept
{
    const auto& preset = builtInPresets[static_cast<size_t> (presetIndex)];
    const std::string_view id = ParameterTable::all[static_cast<size_t> (parameterIndex)].id;

    // By identifier: the fields are named as the parameters they set.
    if (id == ParameterIds::threshold)
        return preset.threshold;
    if (id == ParameterIds::ratio)
        return static_cast<float> (preset.ratio);
    if (id == ParameterIds::attack)
        return static_cast<float> (preset.attack);
    if (id == ParameterIds::release)
        return static_cast<float> (preset.release);
    if (id == ParameterIds::makeup)
        return preset.makeup;
    if (id == ParameterIds::hpf)
        return preset.hpf;
    return preset.mix;
}
