#pragma once

#include <cstdint>

namespace marlume::arp
{
/** The 32-bit xorshift generator (13, 17, 5) of the source patterns: a few
    instructions per draw and the same sequence on every platform. */
class SeededRandom
{
public:
    explicit SeededRandom (std::uint32_t seed) noexcept
        : state (seed)
    {
    }

    /** The starting state of one of several independent streams drawn from
        one seed: the MurmurHash3 32-bit finaliser of (seed XOR tag) plus the
        golden-ratio constant, so that neighbouring seeds start far apart. */
    static constexpr std::uint32_t streamSeed (std::uint32_t seed, std::uint32_t tag) noexcept
    {
        auto h = (std::uint32_t) ((seed ^ tag) + 0x9E3779B9u);
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    }

    /** Advances the state and returns it. */
    std::uint32_t next() noexcept
    {
        state = step (state);
        return state;
    }

    /** Advances the state and returns a number in [0, 1). */
    float nextUnit() noexcept { return toUnit (next()); }

    static constexpr std::uint32_t step (std::uint32_t x) noexcept
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    /** The top 24 bits of a state as a number in [0, 1), exact in single precision. */
    static constexpr float toUnit (std::uint32_t x) noexcept { return (float)(x >> 8) * 0x1.0p-24f; }

    std::uint32_t getState() const noexcept { return state; }

private:
    std::uint32_t state;
};
} // namespace marlume::arp
