#pragma once

/** The parameter identifiers. Hosts store automation under hashes of these: never change them. */
namespace ParameterIds
{
inline constexpr const char* threshold = "threshold";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* makeup = "makeup";
inline constexpr const char* hpf = "hpf";
inline constexpr const char* mix = "mix";

/** All seven in host order. */
inline constexpr const char* all[] = { threshold, ratio, attack, release, makeup, hpf, mix };
} // namespace ParameterIds
