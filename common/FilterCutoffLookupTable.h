#pragma once

#include "common/FilterCutoffMapping.h"

#include <array>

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

    /** Cutoff in Hz of a knob position (clamped to 0..1; NaN reads as 0). */
    float valueFromPosition (float position) const noexcept;

private:
    std::array<std::array<float, pointsPerSegment>, numSegments> values{};
    bool prepared = false;
};
} // namespace marlume::parameters::filterCutoffMapping
