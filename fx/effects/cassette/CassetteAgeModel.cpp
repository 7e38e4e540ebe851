/*
 * Turns tape age into control values: five random lanes and the dropout engine advance once per
 * tick, and their scaled outputs stay in the public fields until the next one. prepare comes
 * first, as it seeds the lanes and derives the dulling filter from the rate.
 */
#include "fx/effects/cassette/CassetteAgeModel.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void CassetteAgeModel::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t seed) noexcept
{
    using cassette_random::periodTicksFor;

    profile = newProfile;
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto ticks = profile.controlBlockSamples;
    const auto slow = periodTicksFor (rate, 6.0f * profile.basePeriodSeconds, ticks);

    levelLane.prepare (seed, 0x9b05688cu, slow);
    toneLane.prepare (seed, 0x1f83d9abu, slow);
    toneLeftLane.prepare (seed, 0x8c6f5c67u, slow);
    toneRightLane.prepare (seed, 0x34b0bcb5u, slow);
    noiseLane.prepare (seed, 0x59f111f1u, periodTicksFor (rate, 3.0f * profile.basePeriodSeconds, ticks));

    dullingCoefficient = static_cast<float> (1.0 - std::exp (-2.0 * 3.14159265358979323846 * profile.dropoutDullingHz / rate));
    dullingState[0] = dullingState[1] = 0.0f;
    gain = 1.0f;
    dulling = 0.0f;
    toneLoss = shelfLeft = shelfRight = noiseDb = 0.0f;
    dropout.prepare (profile, rate, seed);
}

void CassetteAgeModel::tick (float age) noexcept
{
    const auto e = levelLane.step();
    const auto o = toneLane.step();
    const auto l = toneLeftLane.step();
    const auto r = toneRightLane.step();
    const auto j = noiseLane.step();

    // Clamped only after the lanes have stepped, so their motion never depends on age; a NaN or
    // infinite age counts as 0.
    const auto a = std::isfinite (age) ? std::clamp (age, 0.0f, 1.0f) : 0.0f;
    toneLoss = profile.ageToneWander * a * o;
    shelfLeft = l * profile.ageChannelToneWander * a;
    shelfRight = profile.ageChannelToneWander * a * r;
    noiseDb = j * profile.ageNoiseWanderDb * a;

    dropout.tick (a);

    // Needs this tick's dropout gain, hence after dropout.tick. A 2 dB wander at age 0.5 and lane
    // value 1 gives 1 dB, a factor of about 1.12.
    gain = std::pow (10.0f, profile.ageLevelWanderDb * a * e / 20.0f) * dropout.getGain();
    dulling = dropout.getDulling();
}
} // namespace marlume::fx
