/*
 * Each call cleans both pairs, steps two running powers, derives a target gain from them and
 * glides the gain towards it before scaling the coloured pair, so frames must come in order, once
 * each.
 */
#include "fx/effects/shared/CharacterLevelMatcher.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float clean (float x) noexcept
{
    // A NaN would pass through the clamp, so it is caught first; an infinity becomes 0, not the
    // limit.
    return std::isfinite (x) ? std::clamp (x, -CharacterLevelMatcher::limit, CharacterLevelMatcher::limit) : 0.0f;
}
} // namespace

std::pair<float, float> CharacterLevelMatcher::process (float referenceLeft, float referenceRight, float colouredLeft, float colouredRight) noexcept
{
    referenceLeft = clean (referenceLeft);
    referenceRight = clean (referenceRight);
    colouredLeft = clean (colouredLeft);
    colouredRight = clean (colouredRight);

    referencePower += powerCoefficient * (0.5f * (referenceLeft * referenceLeft + referenceRight * referenceRight) - referencePower);
    colouredPower += powerCoefficient * (0.5f * (colouredLeft * colouredLeft + colouredRight * colouredRight) - colouredPower);
    // The step builds on its own last value, so a NaN kept here would persist in later frames.
    if (!std::isfinite (referencePower))
        referencePower = 0.0f;
    if (!std::isfinite (colouredPower))
        colouredPower = 0.0f;

    auto target = 1.0f;
    // Powers of 0.01 and 0.04 give sqrt (0.25) = 0.5; near silence the target stays 1.
    if (colouredPower > 1.002f * referencePower && colouredPower + referencePower > 1.0e-10f)
        target = std::clamp (std::sqrt ((referencePower + 1.0e-12f) / (colouredPower + 1.0e-12f)), 0.1f, 1.0f);

    gain += (target - gain) * (gain > target ? fallCoefficient : riseCoefficient);
    if (!std::isfinite (gain))
        gain = 1.0f;
    // Ends the glide exactly on the target once the remainder is negligible.
    if (std::abs (target - gain) < 1.0e-6f)
        gain = target;

    return {clean (gain * colouredLeft), clean (gain * colouredRight)};
}
} // namespace marlume::fx
