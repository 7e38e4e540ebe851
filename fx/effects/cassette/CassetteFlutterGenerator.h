#pragma once

#include "fx/effects/cassette/CassetteProfile.h"
#include "fx/effects/cassette/CassetteRandomLane.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Fast tape-speed deviation (flutter), as a delay offset in milliseconds:
    a wandering capstan tone (6.9 Hz with the classic profile) with its second
    and third harmonics, a scrape component 6.5 times higher and a band of
    random motion. Age widens the rate wander and the noise. Bounded by
    1.5 × flutterDepthMs × amount; exactly 0 at amount 0 while the phases and
    lanes run on.

    One step per control tick. Any rate, any seed, any thread (one owner at a
    time); prepare may be called again to restart. No allocation.
*/
class CassetteFlutterGenerator
{
public:
    void prepare (const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept;

    /** One tick: amount and age in 0..1; returns the deviation in ms. */
    float advance (float amount, float age) noexcept;

    float getLastDeviation() const noexcept { return lastDeviation; }
    const CassetteRandomLane& getNoiseLane() const noexcept { return laneN; }

private:
    CassetteProfile profile{};
    CassetteRandomLane laneR, laneN, laneS;
    float tickSeconds = 16.0f / 48000.0f;
    float phase1 = 0.0f, phase2 = 0.0f, phase3 = 0.0f, phase4 = 0.0f;
    float lastDeviation = 0.0f;
};
} // namespace marlume::fx
