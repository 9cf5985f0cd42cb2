#pragma once

#include "presets/BuiltInPresets.h"
#include "processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The raw values a block plays, in host order: the parameters' own or a parked built-in preset's, with the
    values a shell set on the audio thread over them until the timer has made those the parameters' own. */
class LiveValues final
{
public:
    using RawValues = std::array<float, ParameterTable::size>;

    /** Takes the parameters of ParameterTable from `parameters`, which must outlive this object. */
    explicit LiveValues (juce::AudioProcessorValueTreeState& parameters);

    /** Built-in preset `program`'s values as its parameters hold them once applied, or the parameters' own when
        `program` is negative, with the pending host values over them. Any thread. */
    RawValues over (int program) const noexcept;

    /** Plays `plainValue` (in the parameter's own units) for parameter `index` (host order) from the next block
        on, snapped and clamped as the parameter would store it, until applyHostValues has made it the
        parameter's value. For shells whose hosts set values on the audio thread, which may neither lock nor
        notify listeners. Audio thread; a bad index is ignored. */
    void setHostValue (int index, float plainValue) noexcept;

    /** Makes the values set by setHostValue the parameters' own. Not on the audio thread. */
    void applyHostValues();

private:
    // One is played while its written count is ahead of its applied count. Only the audio thread writes a value
    // and its count; only applyHostValues writes the applied count.
    struct HostValue
    {
        std::atomic<float> plain{ 0.0f };
        std::atomic<uint32_t> written{ 0 };
        std::atomic<uint32_t> applied{ 0 };
    };

    std::array<HostValue, ParameterTable::size> hostValues;
    std::array<juce::RangedAudioParameter*, ParameterTable::size> rangedParameters{};
    std::array<std::atomic<float>*, ParameterTable::size> rawValues{};

    // So that a parked program change plays exactly what the timer will apply.
    std::array<RawValues, builtInPresets.size()> builtInValues{};

    JUCE_DECLARE_NON_COPYABLE (LiveValues)
};
