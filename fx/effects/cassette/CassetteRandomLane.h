#pragma once

#include <cstdint>

namespace marlume::fx
{
/**
    The random numbers of the cassette model and the smoothed random walk
    that every cassette modulator is built from.

    Numbers come from xorshift32 (shifts 13, 17, 5). A stream is seeded with
    the instance's seed XOR the stream's own constant, so one seed gives many
    independent streams; a zero state is replaced by 0x9e3779b9.

    A lane walks in straight segments between random targets in [-1, 1), one
    segment per period, and a one-pole follower rounds the corners. It steps
    once per control tick. Any thread; one owner at a time.
*/
namespace cassette_random
{
constexpr std::uint32_t zeroStateReplacement = 0x9e3779b9u;

inline std::uint32_t seedStream (std::uint32_t seed, std::uint32_t streamConstant) noexcept
{
    const auto state = seed ^ streamConstant;
    return state == 0 ? zeroStateReplacement : state;
}

inline std::uint32_t xorshift (std::uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

/** [0, 1) from the top 24 bits. */
inline float unit (std::uint32_t s) noexcept
{
    return static_cast<float> (s >> 8) * (1.0f / 16777216.0f);
}

/** [-1, 1). */
inline float bipolar (std::uint32_t s) noexcept
{
    return 2.0f * unit (s) - 1.0f;
}

/** Ticks in a segment of the given length: at least 1. A rate that is not
    above 0 counts as 48 kHz. */
int periodTicksFor (double sampleRate, float segmentSeconds, int controlBlockSamples) noexcept;
} // namespace cassette_random

class CassetteRandomLane
{
public:
    /** Seeds the lane from seed XOR streamConstant and starts its first segment. */
    void prepare (std::uint32_t seed, std::uint32_t streamConstant, int periodTicks) noexcept;

    /** One control tick; returns the smoothed value (within [-1, 1)). */
    float step() noexcept;

    float getValue() const noexcept { return value; }
    int getPeriodTicks() const noexcept { return periodTicks; }

private:
    std::uint32_t state = cassette_random::zeroStateReplacement;
    int periodTicks = 1;
    int countdown = 1;
    float inversePeriod = 1.0f;
    float previousTarget = 0.0f;
    float nextTarget = 0.0f;
    float value = 0.0f;
    float smoothing = 0.0f;
};
} // namespace marlume::fx
