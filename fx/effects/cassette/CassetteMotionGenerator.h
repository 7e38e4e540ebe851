#pragma once

#include "fx/effects/cassette/CassetteProfile.h"
#include "fx/effects/cassette/CassetteRandomLane.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    A tape-speed deviation, as a delay offset in milliseconds, in one of two
    settings:

    - wow (slow): two wandering sines (0.55 Hz and 2.2 times that with the
      classic profile) whose sum a shape lane wanders, over a slow random lane
      and a fast drift lane. Age widens the rate wander, the shape wander and
      the drift.
    - flutter (fast): a wandering capstan tone (6.9 Hz with the classic
      profile) with its second and third harmonics, a scrape component 6.5
      times higher and a band of random motion. Age widens the rate wander
      and the noise.

    Both: a primary tone with its rate lane (and harmonics locked to it), a
    second tone at a ratio of the primary rate with a lane of its own, random
    lanes added at their levels, each widened by age. Bounded by 1.5 × depth ×
    amount; exactly 0 at amount 0 while the phases and lanes run on.

    One step per control tick (profile.controlBlockSamples audio samples).
    Works at any rate and seed on any thread, one owner at a time; prepare may
    be called again to restart. No allocation.
*/
class CassetteMotionGenerator
{
public:
    static constexpr int maxHarmonics = 3;
    static constexpr int maxLevelLanes = 2;

    /** A random lane added to the deviation: level × (1 + ageBoost × age) × lane. */
    struct LevelLane
    {
        std::uint32_t stream = 0;
        float periodSeconds = 1.0f;
        float level = 0.0f;
        float ageBoost = 0.0f;
    };

    struct Settings
    {
        std::uint32_t phaseStream = 0;
        std::uint32_t rateStream = 0;
        std::uint32_t secondRateStream = 0;
        float depthMs = 0.0f;
        float rateHz = 1.0f;
        float rateWander = 0.0f;
        float ageRateWander = 0.0f;          ///< the second tone takes half of it
        std::array<float, maxHarmonics> harmonicLevels {}; ///< the primary tone and its harmonics
        int numHarmonics = 1;
        float secondRateRatio = 1.0f;
        float secondRateWander = 0.0f;
        float secondLevel = 0.0f;
        /** With a shape lane, the tones' sum is scaled by 1 + (wander + ageWander × age) × lane. */
        bool hasShapeLane = false;
        std::uint32_t shapeStream = 0;
        float shapeWander = 0.0f;
        float ageShapeWander = 0.0f;
        std::array<LevelLane, maxLevelLanes> levelLanes {};
        int numLevelLanes = 0;
    };

    static Settings wow (const CassetteProfile& profile) noexcept;
    static Settings flutter (const CassetteProfile& profile) noexcept;

    void prepare (const Settings& settings, const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept;

    /** One tick: amount and age in 0..1; returns the deviation in ms. */
    float advance (float amount, float age) noexcept;

private:
    Settings settings {};
    CassetteRandomLane rateLane, secondRateLane, shapeLane;
    std::array<CassetteRandomLane, maxLevelLanes> levelLanes;
    float tickSeconds = 16.0f / 48000.0f;
    std::array<float, maxHarmonics> phases {};
    float secondPhase = 0.0f;
};
} // namespace marlume::fx
