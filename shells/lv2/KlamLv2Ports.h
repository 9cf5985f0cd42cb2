#pragma once

#include "processor/ParameterTable.h"

#include <cstdint>

/** The LV2 plug-in's port indices: stereo audio, one control input per parameter in host order
    (its symbol the parameter identifier), and the gain-reduction meter. */
namespace KlamLv2Ports
{
inline constexpr uint32_t audioInLeft = 0;
inline constexpr uint32_t audioInRight = 1;
inline constexpr uint32_t audioOutLeft = 2;
inline constexpr uint32_t audioOutRight = 3;
inline constexpr uint32_t firstParameter = 4;
inline constexpr uint32_t numParameters = static_cast<uint32_t> (ParameterTable::size);
inline constexpr uint32_t gainReduction = firstParameter + numParameters;
inline constexpr uint32_t count = gainReduction + 1;

/** The plug-in's URI, its UI's, and the state keys: the program, which the presets name, and the
    processor's state. The data files and the library must agree on each. */
inline constexpr const char* pluginUri = "urn:ferrule-works:klam";
inline constexpr const char* uiUri = "urn:ferrule-works:klam:UI";
inline constexpr const char* programKey = "urn:ferrule-works:klam:Program";
inline constexpr const char* stateKey = "urn:ferrule-works:klam:StateString";

/** The largest run handed to the processor in one piece when the host names no maximum. */
inline constexpr int defaultMaxBlock = 4096;
} // namespace KlamLv2Ports
