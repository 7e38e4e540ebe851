/*
 * Builds one compile-time table with the range and default of each continuous parameter, and reads
 * parameters through it. defaults() and fromBlock() walk the table in index order, so an entry's
 * position is both its slot in values and, with firstIndex added, its slot in the block. Both
 * return a fresh object, so nothing from an earlier block carries over.
 */
#include "fx/effects/ott/OttParameters.h"

#include "fx/effects/ott/OttBandSpec.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr std::array<OttParameters::Range, OttParameters::numContinuous> makeRanges() noexcept
{
    std::array<OttParameters::Range, OttParameters::numContinuous> r {};
    r[OttParameters::depth] = { 0.0f, 1.0f, 1.0f };
    r[OttParameters::time] = { 0.0f, 2.0f, 1.0f };
    r[OttParameters::inGainDb] = { -24.0f, 24.0f, 0.0f };
    r[OttParameters::outGainDb] = { -24.0f, 24.0f, 0.0f };
    r[OttParameters::upward] = { 0.0f, 1.0f, 1.0f };
    r[OttParameters::downward] = { 0.0f, 1.0f, 1.0f };
    r[OttParameters::lowGainDb] = { -24.0f, 24.0f, 0.0f };
    r[OttParameters::midGainDb] = { -24.0f, 24.0f, 0.0f };
    r[OttParameters::highGainDb] = { -24.0f, 24.0f, 0.0f };
    r[OttParameters::lowCrossoverHz] = { 80.0f, 1000.0f, 120.0f };
    r[OttParameters::highCrossoverHz] = { 700.0f, 12000.0f, 2500.0f };
    r[OttParameters::mix] = { 0.0f, 1.0f, 1.0f };

    for (int b = 0; b < 3; ++b)
    {
        // Four slots per band follow the twelve shared ones: band 2 starts at 12 + 4 × 2 = 20 and
        // ends at 23, the last continuous slot. Only the threshold defaults differ between bands.
        const auto first = OttParameters::firstBand + 4 * b;
        r[(size_t) (first + OttParameters::belowThresholdDb)] = { -80.0f, 0.0f, ottBandSpecs[(size_t) b].belowThresholdDb };
        r[(size_t) (first + OttParameters::aboveThresholdDb)] = { -80.0f, 0.0f, ottBandSpecs[(size_t) b].aboveThresholdDb };
        r[(size_t) (first + OttParameters::upStrength)] = { 0.0f, 1.0f, 1.0f };
        r[(size_t) (first + OttParameters::downStrength)] = { 0.0f, 1.0f, 1.0f };
    }
    return r;
}

constexpr auto parameterRanges = makeRanges();
} // namespace

const std::array<OttParameters::Range, OttParameters::numContinuous>& OttParameters::ranges() noexcept
{
    return parameterRanges;
}

OttParameters OttParameters::defaults() noexcept
{
    OttParameters p;
    for (size_t i = 0; i < p.values.size(); ++i)
        p.values[i] = parameterRanges[i].defaultValue;
    return p;
}

OttParameters OttParameters::fromBlock (const RackEffectParameterBlock& block) noexcept
{
    OttParameters p;
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        const auto& range = parameterRanges[i];
        const auto index = firstIndex + (int) i;
        auto v = block.count > index ? block.values[(size_t) index] : range.defaultValue;
        // The finite test has to come before the clamp: std::clamp passes a NaN through, since its
        // comparisons are false. An infinity becomes the default too, not the nearer limit.
        if (! std::isfinite (v))
            v = range.defaultValue;
        p.values[i] = std::clamp (v, range.minimum, range.maximum);
    }

    const auto bypass = block.count > bypassIndex ? block.values[(size_t) bypassIndex] : 0.0f;
    p.bypass = std::isfinite (bypass) && bypass >= 0.5f;
    return p;
}
} // namespace marlume::fx
