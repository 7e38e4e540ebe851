#pragma once

#include "fx/effects/cassette/CassetteProfile.h"

#include <cstdint>

namespace marlume::fx
{
/**
    Random short level drops of worn tape (oxide shedding), with treble
    dulling while they last. Above dropoutAgeThreshold each idle tick may
    start one with probability c × dropoutRatePerSecond × tickSeconds, c the
    squared distance above the threshold (1 at age 1: one every 20 s on
    average with the classic profile). A dropout fades in, holds and fades
    out with raised-cosine fades of at least 20 ticks each; a running dropout
    always completes, whatever the age does meanwhile.

    One tick per control block. Audio thread after prepare; no allocation.
*/
class CassetteDropoutEngine
{
public:
    void prepare (const CassetteProfile& profile, double sampleRate, std::uint32_t ageModelSeed) noexcept;

    /** One tick; age is clamped to 0..1. */
    void tick (float age) noexcept;

    float getGain() const noexcept { return gain; }
    float getDulling() const noexcept { return dulling; }
    int getPhase() const noexcept { return phase; }
    float getDepthDb() const noexcept { return depthDb; }
    int getFadeInTicks() const noexcept { return fadeInTicks; }
    int getHoldTicks() const noexcept { return holdTicks; }
    int getFadeOutTicks() const noexcept { return fadeOutTicks; }

private:
    float draw() noexcept;
    void applyShape (float k) noexcept;

    CassetteProfile profile{};
    std::uint32_t state = 0x9e3779b9u;
    int phase = 0;
    float tickSeconds = 16.0f / 48000.0f;
    float depthDb = 0.0f;
    float gain = 1.0f;
    float dulling = 0.0f;
    int fadeInTicks = 0, holdTicks = 0, fadeOutTicks = 0, count = 0;
};
} // namespace marlume::fx
