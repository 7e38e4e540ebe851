#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The SplitMix64 generator's increment (the 64-bit golden ratio) and its
    output mix, which the effects use to derive every random value from a
    slot's seed. */
struct SplitMix64
{
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;

    /** The output function without the increment. */
    static constexpr std::uint64_t mix (std::uint64_t z) noexcept
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    /** A draw as a double in [0, 1) from its top 53 bits. */
    static constexpr double toUnit (std::uint64_t z) noexcept { return static_cast<double> (z >> 11) * 0x1.0p-53; }
};
} // namespace marlume::fx
