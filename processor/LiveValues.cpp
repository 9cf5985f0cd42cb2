#include "processor/LiveValues.h"

#include "processor/ParameterIds.h"

LiveValues::LiveValues (juce::AudioProcessorValueTreeState& parameters)
{
    for (size_t i = 0; i < rangedParameters.size(); ++i)
    {
        rangedParameters[i] = parameters.getParameter (ParameterIds::all[i]);
        rawValues[i] = parameters.getRawParameterValue (ParameterIds::all[i]);
    }

    for (size_t p = 0; p < builtInValues.size(); ++p)
        for (size_t i = 0; i < rangedParameters.size(); ++i)
            builtInValues[p][i] = rangedParameters[i]->convertFrom0to1 (
                rangedParameters[i]->convertTo0to1 (builtInPresetValue (static_cast<int> (p), static_cast<int> (i))));
}

LiveValues::RawValues LiveValues::over (int program) const noexcept
{
    const RawValues* base = program >= 0 ? &builtInValues[static_cast<size_t> (program)] : nullptr;
    RawValues raw{};

    for (size_t i = 0; i < raw.size(); ++i)
    {
        const auto& host = hostValues[i];
        if (host.written.load() != host.applied.load())
            raw[i] = host.plain.load();
        else
            raw[i] = base != nullptr ? (*base)[i] : rawValues[i]->load();
    }

    return raw;
}

void LiveValues::setHostValue (int index, float plainValue) noexcept
{
    if (index < 0 || index >= static_cast<int> (hostValues.size()))
        return;

    // The framework's own conversions, which neither allocate nor lock: the value the parameter will
    // hold once the timer has set it, so that the handover changes no sample.
    const auto* parameter = rangedParameters[static_cast<size_t> (index)];
    auto& host = hostValues[static_cast<size_t> (index)];
    host.plain.store (parameter->convertFrom0to1 (parameter->convertTo0to1 (plainValue)));
    host.written.fetch_add (1);
}

void LiveValues::applyHostValues()
{
    for (size_t i = 0; i < hostValues.size(); ++i)
    {
        auto& host = hostValues[i];
        // The count first: a value written after it keeps the override until the next tick.
        const auto written = host.written.load();

        if (written == host.applied.load())
            continue;

        auto* parameter = rangedParameters[i];
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (host.plain.load()));
        host.applied.store (written);
    }
}
