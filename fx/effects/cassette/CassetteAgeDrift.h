#pragma once

#include "fx/effects/cassette/CassetteProfile.h"
#include "fx/effects/cassette/CassetteRandomLane.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Slow delay drift of a worn tape path: a common drift (±driftCommonMs
    over segments of driftCommonPeriodSeconds) and a small independent drift
    per channel, all scaled by age (0 at age 0). One step per control tick;
    the caller reads commonMs, leftMs and rightMs. Any thread, one owner.
*/
class CassetteAgeDrift
{
public:
    void prepare (const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept;
    void advance (float age) noexcept;

    float commonMs = 0.0f;
    float leftMs = 0.0f;
    float rightMs = 0.0f;

private:
    CassetteProfile profile{};
    CassetteRandomLane laneC, laneL, laneR;
};
} // namespace marlume::fx
