#include "fx/ParallelFxSettings.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
float sanitiseField (float value, float lowest, float highest, float replacement) noexcept
{
    if (! std::isfinite (value))
        return replacement;

    return std::clamp (value, lowest, highest);
}
} // namespace

ParallelFxSettings ParallelFxSettings::sanitised() const noexcept
{
    auto result = *this;
    result.levelA = sanitiseField (levelA, 0.0f, 2.0f, 1.0f);
    result.levelB = sanitiseField (levelB, 0.0f, 2.0f, 1.0f);
    result.panA = sanitiseField (panA, -1.0f, 1.0f, 0.0f);
    result.panB = sanitiseField (panB, -1.0f, 1.0f, 0.0f);
    result.blend = sanitiseField (blend, 0.0f, 1.0f, 0.5f);
    return result;
}
} // namespace marlume::fx
