#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <numbers>

namespace marlume::synth
{
/**
    A VCO's slow analog drift: per unison lane two sines (rates drawn at note
    start, about 0.035-0.21 Hz and 0.009-0.055 Hz) weighted 0.68 and 0.32,
    scaled to at most ±8 cents at amount 1 (8 × amount^1.35 cents), give the
    lane a frequency factor. The factors are recomputed every 16th update
    while the amount is above 0; an amount of 0 or less ends the drift with
    factors of exactly 1.

    The owner recomputes its lanes' read increments whenever update or stop
    report changed factors. Owned by value by one VcoOscillator: its thread
    only. Nothing here allocates, locks or throws.
*/
class VcoDrift
{
public:
    static constexpr int maxLanes = 8;

    /** Rates at their minimum, phases 0, factors 1, inactive, steps for the rate. */
    void reset (double sampleRate) noexcept;
    /** The phase steps for a new rate. */
    void setSampleRate (double sampleRate) noexcept;
    /** A note's start for one lane: phase A, rate A, phase B, rate B, drawn in that order. */
    void drawLane (int lane, juce::Random& random) noexcept;

    /** One update of the first laneCount lanes (1 .. 8) at amount; true when
        their factors changed (computed, or back to 1). Inline: 15 of 16
        calls only count down, and an amount of 0 on a drift that has ended
        changes nothing. */
    bool update (float amount, int laneCount) noexcept
    {
        if (amount > 0.0f)
        {
            if (countdown >= 1)
            {
                active = true;
                --countdown;
                return false;
            }
        }
        else if (!active && countdown == 0 && restingSkipEnabled)
        {
            return false;
        }

        return recompute (amount, laneCount);
    }
    /** update (amount, n) with an amount of 0 or less would change nothing and return false. */
    bool rests() const noexcept { return !active && countdown == 0 && restingSkipEnabled; }
    /** Off: an ended drift at amount 0 takes the whole stop on every update (tests compare). */
    void setRestingSkipEnabled (bool enabled) noexcept { restingSkipEnabled = enabled; }
    /** Ends a running drift at once (factors 1, countdown 0); true when one ran. */
    bool stop() noexcept;

    /** One sample of a lane's two phases. */
    void advance (int lane) noexcept
    {
        const auto k = (std::size_t) lane;
        phaseA[k] = wrapOnce (phaseA[k] + incrementA[k]);
        phaseB[k] = wrapOnce (phaseB[k] + incrementB[k]);
    }

    /** Updates left before the next recomputation. */
    int getCountdown() const noexcept { return countdown; }
    /** steps updates that only count down (steps <= countdown). */
    void skipCountdown (int steps) noexcept { countdown -= steps; }

    bool isActive() const noexcept { return active; }
    double getMultiplier (int lane) const noexcept { return multiplier[(std::size_t) lane]; }
    const std::array<double, maxLanes>& multipliers() const noexcept { return multiplier; }
    const std::array<double, maxLanes>& phasesA() const noexcept { return phaseA; }
    const std::array<double, maxLanes>& phasesB() const noexcept { return phaseB; }

private:
    bool recompute (float amount, int laneCount) noexcept;
    /** Inline: every lane's two phases step on every sample while the drift runs. */
    static double wrapOnce (double phase) noexcept { return phase >= twoPi ? phase - twoPi : phase; }

    static constexpr double twoPi = 2.0 * std::numbers::pi;

    std::array<double, maxLanes> phaseA{}, rateAHz{}, phaseB{}, rateBHz{};
    std::array<double, maxLanes> incrementA{}, incrementB{}, multiplier{};
    bool active = false;
    int countdown = 0;
    bool restingSkipEnabled = true;
    float cachedAmount = -1.0f;
    double depthCents = 0.0;
};
} // namespace marlume::synth
