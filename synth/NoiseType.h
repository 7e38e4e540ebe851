#pragma once

#include <cstdint>

namespace marlume::synth
{
/** The noise colours, in the order of the noise generator's type parameter. */
enum class NoiseType : std::int32_t
{
    white = 0,
    pink = 1,
    brown = 2,
    blue = 3,
    violet = 4,
    grey = 5,
    metallic = 6
};

inline constexpr int numNoiseTypes = 7;
} // namespace marlume::synth
