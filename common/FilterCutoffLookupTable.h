#pragma once

#include "common/FilterCutoffMapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace marlume::parameters::filterCutoffMapping
{
/**
    The cutoff knob curve as a table, for the per-sample cutoff of a modulated
    voice: 513 points per segment (so a read never crosses a segment
    boundary), read with linear interpolation: a five-way segment choice, two
    loads and a multiply-add instead of an exponential. Agrees with
    valueFromPosition far within 0.01 %; before prepare a read is
    valueFromPosition itself.

    Threads: prepare in the synth engine's prepare while no voice renders;
    valueFromPosition on the audio thread (const, no allocation, no lock).
*/
class LookupTable
{
public:
    static constexpr int numSegments = numKnots - 1;
    static constexpr int pointsPerSegment = 513;

    /** 1 / segment width in knob travel: 58/11, 58/9 (four times), 58/11. */
    static constexpr std::array<float, numSegments> inversePositionSpans{
        58.0f / 11.0f, 58.0f / 9.0f, 58.0f / 9.0f, 58.0f / 9.0f, 58.0f / 9.0f, 58.0f / 11.0f};

    /** Fills the table. */
    void prepare() noexcept;

    bool isPrepared() const noexcept { return prepared; }

    /** Cutoff in Hz of a knob position (clamped to 0..1; NaN reads as 0).
        Read per voice and sample, so inline. */
    float valueFromPosition (float position) const noexcept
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

private:
    std::array<std::array<float, pointsPerSegment>, numSegments> values{};
    bool prepared = false;
};
} // namespace marlume::parameters::filterCutoffMapping
