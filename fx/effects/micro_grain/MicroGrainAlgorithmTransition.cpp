/*
 * Hands out one gain per engine family for every sample and fades them linearly when the family
 * changes. startFadeTo fixes a target and a per-sample increment; getNextGains walks the stored
 * gains and normalises only the copy it returns, so a fade started during another continues from
 * the linear values without a jump. prepare sets the rate the fade length follows and drops a
 * running fade.
 */
#include "fx/effects/micro_grain/MicroGrainAlgorithmTransition.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
MicroGrainAlgorithmTransition::Gains oneHot (std::uint8_t family) noexcept
{
    MicroGrainAlgorithmTransition::Gains g{};
    g[(size_t)std::min<int> (family, MicroGrainAlgorithmTransition::numFamilies - 1)] = 1.0f;
    return g;
}
} // namespace

void MicroGrainAlgorithmTransition::prepare (double rate) noexcept
{
    sampleRate = std::isfinite (rate) ? std::max (1.0, rate) : 44100.0;
    reset();
}

void MicroGrainAlgorithmTransition::reset() noexcept
{
    snapTo (0);
}

void MicroGrainAlgorithmTransition::snapTo (std::uint8_t family) noexcept
{
    currentFamily = (std::uint8_t)std::min<int> (family, numFamilies - 1);
    gains = targets = oneHot (currentFamily);
    increments = {};
    stepsRemaining = 0;
}

std::int32_t MicroGrainAlgorithmTransition::getFadeSteps() const noexcept
{
    // 7680 steps at 48 kHz; the floor of 1 keeps the division in startFadeTo defined.
    return (std::int32_t)std::max (1ll, std::llround (0.16 * sampleRate));
}

void MicroGrainAlgorithmTransition::startFadeTo (std::uint8_t family) noexcept
{
    currentFamily = (std::uint8_t)std::min<int> (family, numFamilies - 1);
    targets = oneHot (currentFamily);
    stepsRemaining = getFadeSteps();
    for (size_t k = 0; k < gains.size(); ++k)
        increments[k] = (targets[k] - gains[k]) / (float)stepsRemaining;
}

MicroGrainAlgorithmTransition::Gains MicroGrainAlgorithmTransition::getNextGains() noexcept
{
    if (stepsRemaining == 0)
        return targets;

    if (stepsRemaining > 0)
    {
        for (size_t k = 0; k < gains.size(); ++k)
            gains[k] += increments[k];
        // The last step copies the targets, so rounding in the increments cannot keep a faded
        // family from the exact 0 that staysSilent compares with.
        if (--stepsRemaining == 0)
            gains = targets;
    }

    const auto energy = gains[0] * gains[0] + gains[1] * gains[1] + gains[2] * gains[2] + gains[3] * gains[3];
    // Written as a negation so that a NaN energy ends here too.
    if (!(energy > 1.0e-12f))
        return oneHot (currentFamily);

    const auto scale = 1.0f / std::sqrt (energy);
    return {gains[0] * scale, gains[1] * scale, gains[2] * scale, gains[3] * scale};
}
} // namespace marlume::fx
