#pragma once

#include "fx/RackEffectParameterBlock.h"

#include <array>
#include <cstddef>

namespace marlume::fx
{
/**
    The compressor's 25 parameters as one block delivers them at indices 100
    to 124: depth, time, in and out gain, upward and downward amount, the three
    band gains, the two crossovers, mix, then per band (low, mid, high) below
    threshold, above threshold, up strength and down strength, and bypass.

    Reading is defensive: index i counts only when the block's count exceeds
    i; a missing or non-finite value takes the default (never the previous
    value) and every value is clamped to its range. Bypass is on at 0.5 or
    more (a non-finite value is its default, off).

    Threads: any; plain data.
*/
struct OttParameters
{
    static constexpr int firstIndex = 100;
    static constexpr int numContinuous = 24;
    static constexpr int bypassIndex = firstIndex + numContinuous; // 124

    /** Indices into `values` (block index minus 100). */
    enum Index
    {
        depth = 0,
        time,
        inGainDb,
        outGainDb,
        upward,
        downward,
        lowGainDb,
        midGainDb,
        highGainDb,
        lowCrossoverHz,
        highCrossoverHz,
        mix,
        firstBand // band b: firstBand + 4b + BandField
    };

    enum BandField
    {
        belowThresholdDb = 0,
        aboveThresholdDb,
        upStrength,
        downStrength
    };

    struct Range
    {
        float minimum, maximum, defaultValue;
    };

    /** Range and default of every continuous parameter, in block order. */
    static const std::array<Range, numContinuous>& ranges() noexcept;

    /** Every parameter at its default, bypass off. */
    static OttParameters defaults() noexcept;

    /** Audio thread. The block's values, read as described above. */
    static OttParameters fromBlock (const RackEffectParameterBlock& block) noexcept;

    float get (Index index) const noexcept { return values[(size_t) index]; }
    float band (int bandIndex, BandField field) const noexcept { return values[(size_t) (firstBand + 4 * bandIndex + field)]; }

    std::array<float, numContinuous> values {};
    bool bypass = false;
};
} // namespace marlume::fx
