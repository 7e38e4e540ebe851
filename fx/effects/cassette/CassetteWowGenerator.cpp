/*
 * Produces a slow delay deviation, one value per control tick, from two wandering sines and two
 * random walks. Preparing it derives the start phases and five lanes from one seed, so equal seeds
 * and settings repeat the same motion. Each advance steps every lane and both phases even when the
 * amount is 0, so the motion is already under way when the amount rises.
 */
#include "fx/effects/cassette/CassetteWowGenerator.h"

#include "fx/effects/cassette/CassetteSine.h"

#include <algorithm>

namespace marlume::fx
{
namespace
{
constexpr std::uint32_t phaseStream = 0x77aa10c3u;
constexpr std::uint32_t rateStream = 0x1f83d9abu;
constexpr std::uint32_t shapeStream = 0x5be0cd19u;
constexpr std::uint32_t slowStream = 0x243f6a88u;
constexpr std::uint32_t secondRateStream = 0x6a09e667u;
constexpr std::uint32_t driftStream = 0xbb67ae85u;
} // namespace

void CassetteWowGenerator::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t seed) noexcept
{
    using namespace cassette_random;

    profile = newProfile;
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto ticks = profile.controlBlockSamples > 0 ? profile.controlBlockSamples : 1;
    // A tick of 16 samples at 48 kHz lasts a third of a millisecond.
    tickSeconds = static_cast<float> (static_cast<double> (ticks) / rate);

    // Both start phases come from successive draws of one stream; unit stays below 1, which keeps
    // them inside the range sine accepts.
    const auto r1 = xorshift (seedStream (seed, phaseStream));
    const auto r2 = xorshift (r1);
    phase1 = cassette_sine::twoPi * unit (r1);
    phase2 = cassette_sine::twoPi * unit (r2);

    laneA.prepare (seed, rateStream, periodTicksFor (rate, profile.basePeriodSeconds, ticks));
    laneB.prepare (seed, shapeStream, periodTicksFor (rate, profile.basePeriodSeconds, ticks));
    laneC.prepare (seed, slowStream, periodTicksFor (rate, profile.wowSlowPeriodSeconds, ticks));
    laneD.prepare (seed, secondRateStream, periodTicksFor (rate, profile.basePeriodSeconds, ticks));
    laneE.prepare (seed, driftStream, periodTicksFor (rate, profile.wowDriftPeriodSeconds, ticks));
    lastDeviation = 0.0f;
}

float CassetteWowGenerator::advance (float amount, float age) noexcept
{
    using cassette_sine::twoPi;

    const auto& p = profile;

    const auto a = laneA.step();
    phase1 += twoPi * p.wowRateHz * (1.0f + (p.wowRateWander + p.wowAgeRateWander * age) * a) * tickSeconds;
    // sine folds only once, so the phase has to be back in [0, 2π) before it is used below.
    phase1 = cassette_sine::wrap (phase1);

    const auto d = laneD.step();
    // Age widens this oscillator's rate wander by half as much as the first one's.
    phase2 += twoPi * p.wowRateHz * p.wowSecondRateRatio * (1.0f + (p.wowSecondRateWander + 0.5f * age * p.wowAgeRateWander) * d) * tickSeconds;
    phase2 = cassette_sine::wrap (phase2);

    const auto b = laneB.step();
    const auto e = laneE.step();
    const auto c = laneC.step();

    const auto shape = p.wowSlowLevel * c + p.wowDriftLevel * (1.0f + p.wowAgeDriftBoost * age) * e + (p.wowPrimaryLevel * cassette_sine::sine (phase1) + p.wowSecondaryLevel * cassette_sine::sine (phase2)) * (1.0f + (p.wowShapeWander + p.wowAgeShapeWander * age) * b);

    // The clamp bounds the summed parts, so the deviation never exceeds 1.5 times the depth scaled
    // by amount.
    lastDeviation = amount * p.wowDepthMs * std::clamp (shape, -1.5f, 1.5f);
    return lastDeviation;
}
} // namespace marlume::fx
