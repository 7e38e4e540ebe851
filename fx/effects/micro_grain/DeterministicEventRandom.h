#pragma once

#include <cstdint>

namespace marlume::fx
{
/**
    The keyed draws with which the micro-grain engines decide. A draw is a
    pure function of the key and a 64-bit salt naming the decision, so the
    order of draws never matters and one event always makes the same
    decisions. The mix is SplitMix64's output function; all arithmetic wraps
    at 64 bits. Any thread.
*/
struct DeterministicEventRandom
{
    std::uint64_t key = 0;

    static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

    static constexpr std::uint64_t mix (std::uint64_t x) noexcept
    {
        auto z = x + golden;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    /** [0, 1) with 53 random bits. */
    constexpr double unitDouble (std::uint64_t salt) const noexcept
    {
        return static_cast<double> (mix (key ^ salt) >> 11) * 0x1.0p-53;
    }

    /** [0, 1) with 24 random bits. */
    constexpr float unitFloat (std::uint64_t salt) const noexcept
    {
        return static_cast<float> (mix (key ^ salt) >> 40) * 0x1.0p-24f;
    }

    /** 0..n-1; 0 when n is 0. */
    constexpr std::uint64_t index (std::uint64_t salt, std::uint64_t n) const noexcept
    {
        return n == 0 ? 0 : mix (key ^ salt) % n;
    }
};
} // namespace marlume::fx
