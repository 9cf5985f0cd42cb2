#pragma once

/** The parameter identifiers. Hosts store automation under hashes of these: never change them. Their order
    and every other fact about them are in ParameterTable. */
namespace ParameterIds
{
inline constexpr const char* threshold = "threshold";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* makeup = "makeup";
inline constexpr const char* hpf = "hpf";
inline constexpr const char* mix = "mix";
} // namespace ParameterIds

// Last, so that the table sees the identifiers whichever of the two headers comes first; it defines
// ParameterIds::all.
#include "processor/ParameterTable.h"
