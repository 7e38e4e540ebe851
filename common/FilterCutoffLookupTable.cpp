/*
 * Fills the table with exponentials of evenly spaced points between neighbouring knot logarithms.
 */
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
        // The step is 1/512: in the first segment k = 256 gives sqrt (8 * 46), about 19.2 Hz.
        for (std::size_t k = 0; k + 1 < (std::size_t)pointsPerSegment; ++k)
            values[s][k] = std::exp ((static_cast<float> (k) * 0.001953125f) * d + a);
        values[s][(std::size_t)pointsPerSegment - 1] = std::exp (d + a);
    }
    prepared = true;
}

} // namespace marlume::parameters::filterCutoffMapping
