#pragma once

#include "processor/KlamProcessor.h"

/** The raw value of a parameter, in its own units. */
inline float raw (KlamProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Sets a parameter from a raw value, as a host or a control would. */
inline void setRaw (KlamProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
