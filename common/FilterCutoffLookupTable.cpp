#include "common/FilterCutoffLookupTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::parameters::filterCutoffMapping
{
void LookupTable::prepare() noexcept
{
    const auto& ln = logarithmicValuesHz();
    for (std::size_t s = 0; s < (std::size_t)numSegments; ++s)
    {
        const auto a = ln[s];
        const auto d = ln[s + 1] - a;
        for (std::size_t k = 0; k + 1 < (std::size_t)pointsPerSegment; ++k)
            values[s][k] = std::exp ((static_cast<float> (k) * 0.001953125f) * d + a);
        values[s][(std::size_t)pointsPerSegment - 1] = std::exp (d + a);
    }
    prepared = true;
}

float LookupTable::valueFromPosition (float position) const noexcept
{
    const auto p = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);
    if (!prepared)
        return filterCutoffMapping::valueFromPosition (p);

    std::size_t s = 0;
    while (s < (std::size_t)numSegments - 1 && p > positions[s + 1])
        ++s;

    const auto x = std::clamp ((p - positions[s]) * inversePositionSpans[s], 0.0f, 1.0f) * 512.0f;
    const auto i = std::min (static_cast<std::size_t> (x), std::size_t{511});
    const auto& segment = values[s];
    return segment[i] + (segment[i + 1] - segment[i]) * (x - static_cast<float> (i));
}
} // namespace marlume::parameters::filterCutoffMapping
