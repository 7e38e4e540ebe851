/*
 * Converts between knob position and cutoff by finding the enclosing segment and interpolating
 * linearly in log frequency; both directions share the same knots, so they invert each other up to
 * rounding.
 */
#include "common/FilterCutoffMapping.h"

#include <algorithm>
#include <cmath>

namespace marlume::parameters::filterCutoffMapping
{
const std::array<float, numKnots>& logarithmicValuesHz() noexcept
{
    static const auto table = []
    {
        std::array<float, numKnots> logs {};

        for (std::size_t i = 0; i < logs.size(); ++i)
            logs[i] = std::log (frequenciesHz[i]);

        return logs;
    }();

    return table;
}

float valueFromPosition (float position) noexcept
{
    // std::clamp would pass a NaN through, so it is replaced first.
    const auto p = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);
    const auto& ln = logarithmicValuesHz();

    // A knot belongs to the segment below it: 0.5 stops at segment 3 with t = 1, giving 586 Hz.
    std::size_t segment = 1;
    while (segment < numKnots - 1 && p > positions[segment])
        ++segment;

    const auto t = std::clamp ((p - positions[segment - 1]) / (positions[segment] - positions[segment - 1]), 0.0f, 1.0f);
    return std::exp (ln[segment - 1] + t * (ln[segment] - ln[segment - 1]));
}

float positionFromValue (float hz) noexcept
{
    const auto v = std::isnan (hz) ? frequenciesHz.front() : std::clamp (hz, frequenciesHz.front(), frequenciesHz.back());
    const auto& ln = logarithmicValuesHz();

    std::size_t segment = 1;
    while (segment < numKnots - 1 && v > frequenciesHz[segment])
        ++segment;

    // 100 Hz lies between 46 and 215, so t is about 0.504 and the position about 0.268.
    const auto t = std::clamp ((std::log (v) - ln[segment - 1]) / (ln[segment] - ln[segment - 1]), 0.0f, 1.0f);
    return positions[segment - 1] + t * (positions[segment] - positions[segment - 1]);
}
} // namespace marlume::parameters::filterCutoffMapping
