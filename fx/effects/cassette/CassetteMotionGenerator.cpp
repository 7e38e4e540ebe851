/*
 * Turns a cassette profile into a slow or a fast speed wobble and plays it one control tick at a
 * time. The wow and flutter factories map profile fields to Settings, prepare copies those and
 * seeds the phases and random lanes, and advance then steps everything and returns a delay offset
 * in milliseconds. Call prepare before the first advance, as it sets the tick length and the
 * lanes. Phases and lane positions carry over between ticks, so the result depends on how often
 * advance has run.
 */
#include "fx/effects/cassette/CassetteMotionGenerator.h"

#include "fx/effects/cassette/CassetteSine.h"

#include <algorithm>

namespace marlume::fx
{
namespace
{
// Where the harmonics start against the primary tone's phase.
constexpr float harmonicPhaseOffsets[] { 0.0f, 1.1f, 2.3f };
} // namespace

CassetteMotionGenerator::Settings CassetteMotionGenerator::wow (const CassetteProfile& p) noexcept
{
    Settings s;
    s.phaseStream = 0x77aa10c3u;
    s.rateStream = 0x1f83d9abu;
    s.secondRateStream = 0x6a09e667u;
    s.depthMs = p.wowDepthMs;
    s.rateHz = p.wowRateHz;
    s.rateWander = p.wowRateWander;
    s.ageRateWander = p.wowAgeRateWander;
    s.harmonicLevels = { p.wowPrimaryLevel, 0.0f, 0.0f };
    s.numHarmonics = 1;
    s.secondRateRatio = p.wowSecondRateRatio;
    s.secondRateWander = p.wowSecondRateWander;
    s.secondLevel = p.wowSecondaryLevel;
    s.hasShapeLane = true;
    s.shapeStream = 0x5be0cd19u;
    s.shapeWander = p.wowShapeWander;
    s.ageShapeWander = p.wowAgeShapeWander;
    // The slow lane has an age boost of 0, so age leaves it alone, while the drift lane grows: in
    // the classic profile from 0.28 to 0.28 × (1 + 1) = 0.56 at age 1.
    s.levelLanes[0] = { 0x243f6a88u, p.wowSlowPeriodSeconds, p.wowSlowLevel, 0.0f };
    s.levelLanes[1] = { 0xbb67ae85u, p.wowDriftPeriodSeconds, p.wowDriftLevel, p.wowAgeDriftBoost };
    s.numLevelLanes = 2;
    return s;
}

CassetteMotionGenerator::Settings CassetteMotionGenerator::flutter (const CassetteProfile& p) noexcept
{
    Settings s;
    s.phaseStream = 0x452821e6u;
    s.rateStream = 0x38d01377u;
    s.secondRateStream = 0x9159015au;
    s.depthMs = p.flutterDepthMs;
    s.rateHz = p.flutterRateHz;
    s.rateWander = p.flutterRateWander;
    s.ageRateWander = p.flutterAgeRateWander;
    s.harmonicLevels = { p.flutterPrimaryLevel, p.flutterSecondHarmonicLevel, p.flutterThirdHarmonicLevel };
    s.numHarmonics = 3;
    s.secondRateRatio = p.flutterScrapeRateRatio;
    s.secondRateWander = p.flutterScrapeRateWander;
    s.secondLevel = p.flutterScrapeLevel;
    s.hasShapeLane = false;
    // Lane periods are in seconds but the profile gives this one in milliseconds: 32 becomes
    // 0.032.
    s.levelLanes[0] = { 0xbe5466cfu, p.flutterNoisePeriodMs * 0.001f, p.flutterNoiseLevel, p.flutterAgeNoiseBoost };
    s.numLevelLanes = 1;
    return s;
}

void CassetteMotionGenerator::prepare (const Settings& newSettings, const CassetteProfile& profile, double sampleRate, std::uint32_t seed) noexcept
{
    using namespace cassette_random;
    using cassette_sine::twoPi;

    settings = newSettings;
    // The counts bound the loops over fixed arrays here and in advance, so they are forced into
    // range before use; harmonicPhaseOffsets has to hold maxHarmonics entries as well.
    settings.numHarmonics = std::clamp (settings.numHarmonics, 1, maxHarmonics);
    settings.numLevelLanes = std::clamp (settings.numLevelLanes, 0, maxLevelLanes);

    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto ticks = profile.controlBlockSamples > 0 ? profile.controlBlockSamples : 1;
    tickSeconds = static_cast<float> (static_cast<double> (ticks) / rate);

    const auto r1 = xorshift (seedStream (seed, settings.phaseStream));
    const auto r2 = xorshift (r1);
    phases[0] = twoPi * unit (r1);
    secondPhase = twoPi * unit (r2);
    // Harmonic k starts at k + 1 times the primary phase plus its offset. As advance moves it k +
    // 1 times as fast, that relation holds, rounding aside, however the rate wanders.
    for (int k = 1; k < settings.numHarmonics; ++k)
        phases[(size_t) k] = cassette_sine::wrap (static_cast<float> (k + 1) * phases[0] + harmonicPhaseOffsets[k]);

    const auto basePeriod = periodTicksFor (rate, profile.basePeriodSeconds, ticks);
    rateLane.prepare (seed, settings.rateStream, basePeriod);
    secondRateLane.prepare (seed, settings.secondRateStream, basePeriod);
    // advance steps the shape lane under the same flag, so an unprepared lane is not used.
    if (settings.hasShapeLane)
        shapeLane.prepare (seed, settings.shapeStream, basePeriod);
    for (int i = 0; i < settings.numLevelLanes; ++i)
    {
        const auto& lane = settings.levelLanes[(size_t) i];
        levelLanes[(size_t) i].prepare (seed, lane.stream, periodTicksFor (rate, lane.periodSeconds, ticks));
    }
}

float CassetteMotionGenerator::advance (float amount, float age) noexcept
{
    using cassette_sine::sine;
    using cassette_sine::twoPi;
    using cassette_sine::wrap;

    const auto& s = settings;

    const auto m = rateLane.step();
    // Classic wow at age 1 has a wander of 0.05 + 0.55 = 0.6, so a lane value of 0.5 gives 0.55 ×
    // 1.3 = 0.715 Hz for this tick.
    const auto increment = twoPi * s.rateHz * (1.0f + (s.rateWander + s.ageRateWander * age) * m) * tickSeconds;
    for (int k = 0; k < s.numHarmonics; ++k)
        phases[(size_t) k] = wrap (phases[(size_t) k] + (k == 0 ? increment : static_cast<float> (k + 1) * increment));

    const auto d = secondRateLane.step();
    secondPhase = wrap (secondPhase + twoPi * s.rateHz * s.secondRateRatio * (1.0f + (s.secondRateWander + 0.5f * age * s.ageRateWander) * d) * tickSeconds);

    auto shape = 0.0f;
    for (int i = 0; i < s.numLevelLanes; ++i)
    {
        const auto& lane = s.levelLanes[(size_t) i];
        const auto term = lane.level * (1.0f + lane.ageBoost * age) * levelLanes[(size_t) i].step();
        shape = i == 0 ? term : shape + term;
    }

    if (s.hasShapeLane)
    {
        // The tones as one sum, wandered in size by the shape lane.
        auto tones = s.harmonicLevels[0] * sine (phases[0]);
        for (int k = 1; k < s.numHarmonics; ++k)
            tones = tones + s.harmonicLevels[(size_t) k] * sine (phases[(size_t) k]);
        tones = tones + s.secondLevel * sine (secondPhase);
        // Only the tones are scaled; the random lanes already in shape keep their size.
        shape = shape + tones * (1.0f + (s.shapeWander + s.ageShapeWander * age) * shapeLane.step());
    }
    else
    {
        for (int k = 0; k < s.numHarmonics; ++k)
            shape = shape + s.harmonicLevels[(size_t) k] * sine (phases[(size_t) k]);
        shape = shape + s.secondLevel * sine (secondPhase);
    }

    // The clamp comes before the depth, so classic wow at amount 1 stays within 1.5 × 7 = 10.5 ms
    // either way.
    return amount * s.depthMs * std::clamp (shape, -1.5f, 1.5f);
}
} // namespace marlume::fx
