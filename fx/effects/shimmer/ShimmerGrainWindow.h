#pragma once

#include <array>

namespace marlume::fx
{
/** The pitch shifter's grain window over one grain period: a 24 % raised-cosine
    rise, a flat top to the half, a 24 % fall and silence from 0.74 on, so
    that w (h) + w (h + 0.5) = 1 and two grains half a period apart cross-fade
    at constant gain. 4,097 points for h = i / 4096. */
struct ShimmerGrainWindow
{
    static constexpr int points = 4097;
    std::array<float, points> values{};

    /** Table positions t from first to last (each reading values[t] and
        values[t + 1]). */
    struct Stretch
    {
        int first = 1, last = 0; ///< empty until fill()

        /** Every position from `from` to `to` lies in the stretch. */
        bool holds (int from, int to) const noexcept { return first <= from && to <= last; }
    };

    /** The longest stretch whose points are all exactly 1, and the longest
        whose points are all exactly 0: a read between two such points
        (v + (v − v) f for a finite f) is exactly 1, or exactly +0. */
    Stretch wholeStretch, silentStretch;

    /** Message thread (the owner's prepare). */
    void fill() noexcept;
};
} // namespace marlume::fx
