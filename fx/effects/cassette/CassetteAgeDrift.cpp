/*
 * Turns three random lanes, each on its own stream of the seed, into millisecond offsets that the
 * caller reads after each advance.
 */
#include "fx/effects/cassette/CassetteAgeDrift.h"

namespace marlume::fx
{
void CassetteAgeDrift::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t seed) noexcept
{
    using cassette_random::periodTicksFor;

    profile = newProfile;
    const auto ticks = profile.controlBlockSamples;
    laneC.prepare (seed, 0x3c6ef372u, periodTicksFor (sampleRate, profile.driftCommonPeriodSeconds, ticks));
    laneL.prepare (seed, 0xa54ff53au, periodTicksFor (sampleRate, 4.0f * profile.basePeriodSeconds, ticks));
    laneR.prepare (seed, 0x510e527fu, periodTicksFor (sampleRate, 4.0f * profile.basePeriodSeconds, ticks));
    commonMs = leftMs = rightMs = 0.0f;
}

void CassetteAgeDrift::advance (float age) noexcept
{
    // The lanes step even at age 0, so a later rise in age joins a motion already under way
    // instead of restarting it.
    commonMs = profile.driftCommonMs * age * laneC.step();
    leftMs = laneL.step() * age * profile.driftChannelMs;
    rightMs = age * profile.driftChannelMs * laneR.step();
}
} // namespace marlume::fx
