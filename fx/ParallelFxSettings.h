#pragma once

namespace marlume::fx
{
/** Rack-wide parallel routing: two branches A and B, each levelled and
    panned, blended into the rack output. A plain value; copied into every
    rack layout and chain snapshot. */
struct ParallelFxSettings
{
    bool enabled = false; ///< off: one serial chain
    float levelA = 1.0f;  ///< linear gain, 0 to 2
    float levelB = 1.0f;  ///< linear gain, 0 to 2
    float panA = 0.0f;    ///< -1 full left to 1 full right
    float panB = 0.0f;    ///< -1 full left to 1 full right
    float blend = 0.5f;   ///< 0 to 1: A weighted by 1 - blend, B by blend

    /** A copy with non-finite fields replaced (level 1, pan 0, blend 0.5)
        and finite ones clamped to their ranges; `enabled` is kept. Any thread. */
    ParallelFxSettings sanitised() const noexcept;

    bool operator== (const ParallelFxSettings&) const noexcept = default;
};
} // namespace marlume::fx
