#pragma once

#include "fx/effects/cassette/CassetteProfile.h"
#include "fx/effects/cassette/CassetteRandomLane.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Slow tape-speed deviation (wow), as a delay offset in milliseconds: two
    wandering sines (0.55 Hz and 2.2 times that with the classic profile) over
    a slow random lane and a fast drift lane. Age widens the rate wander,
    the shape wander and the drift. Bounded by 1.5 × wowDepthMs × amount;
    exactly 0 at amount 0 while the phases and lanes run on.

    One step per control tick (profile.controlBlockSamples audio samples).
    Works at any rate and seed on any thread, one owner at a time; prepare may
    be called again to restart. No allocation.
*/
class CassetteWowGenerator
{
public:
    void prepare (const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept;

    /** One tick: amount and age in 0..1; returns the deviation in ms. */
    float advance (float amount, float age) noexcept;

    float getLastDeviation() const noexcept { return lastDeviation; }
    const CassetteRandomLane& getRateLane() const noexcept { return laneA; }
    const CassetteRandomLane& getShapeLane() const noexcept { return laneB; }
    const CassetteRandomLane& getSlowLane() const noexcept { return laneC; }
    const CassetteRandomLane& getSecondRateLane() const noexcept { return laneD; }
    const CassetteRandomLane& getDriftLane() const noexcept { return laneE; }

private:
    CassetteProfile profile{};
    CassetteRandomLane laneA, laneB, laneC, laneD, laneE;
    float tickSeconds = 16.0f / 48000.0f;
    float phase1 = 0.0f, phase2 = 0.0f;
    float lastDeviation = 0.0f;
};
} // namespace marlume::fx
