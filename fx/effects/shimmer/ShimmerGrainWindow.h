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

    /** Message thread (the owner's prepare). */
    void fill() noexcept;
};
} // namespace marlume::fx
