#pragma once

#include "synth/SharedPanGainCache.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace marlume::synth
{
/**
    How a VCO's unison lanes and its output are placed in the stereo image.

    Lane 0 sits in the centre of the lanes at weight 1; side lanes 1 .. n − 1
    spread evenly over −1 .. +1 at the blend's weight. Each audible lane
    (weight above audibleWeight) gets an equal-power place: the lanes'
    weighted centre is moved to the middle, the widest lane to the spread's
    edge, and its gains are cos and sin of that place times √2 × weight over
    the lanes' total weight. The gains are recomputed at most every 8th call
    of update, and only when an input changed. The output pan is an
    equal-power pair of its own, recomputed when the pan changes.

    Owned by value by one VcoOscillator: its thread only. Nothing here
    allocates, locks or throws.
*/
class VcoUnisonMix
{
public:
    static constexpr int maxLanes = 8;
    /** Lanes at or below this weight are neither read nor mixed. */
    static constexpr float audibleWeight = 0.0001f;

    /** The position of side lane k (1 .. n − 1) of n: evenly from −1 to +1,
        and +1 for the one side lane of two. */
    static double lanePosition (int k, int n) noexcept;

    /** The lane gains, when the countdown has run out and an input changed. */
    void update (float spread, float blend, int laneCount) noexcept;
    /** The pan gains, when the pan changed. */
    void updatePan (float pan) noexcept
    {
        if (pan == cachedPan)
            return;

        computePanGains (pan);
        cachedPan = pan;
    }

    /** updatePan for each of pans[0 .. n), with the pan gains after each
        call into left[k] and right[k]: the gains of a moving pan are worked
        out four at a time. Bit for bit those of the calls one by one; the
        mix is left as the last call leaves it. With shared entries for the
        run's samples, four pans equal to the entries' take their gains, and
        the gains of four pans worked out are written there for the other
        voices. */
    void updatePanRun (const float* pans, float* left, float* right, int n, const SharedPanGainCache::Stretch& shared = {}) noexcept;

    /** One call of update whose inputs are known unchanged: the countdown
        steps 7, 6, .. 0 and round again. */
    void tick() noexcept { countdown = countdown <= 0 ? 7 : countdown - 1; }
    /** samples such ticks at once. */
    void tick (int samples) noexcept;
    /** The next update computes at once. */
    void restartCountdown() noexcept { countdown = 0; }
    int getCountdown() const noexcept { return countdown; }

    /** The lane gains were computed for these inputs (the pan aside). */
    bool gainsCurrentFor (int laneCount, float spread, float blend) const noexcept
    {
        return gainLanes == laneCount && gainSpread == spread && gainBlend == blend;
    }
    /** The gains were computed for these inputs. */
    bool isCurrentFor (int laneCount, float spread, float blend, float pan) const noexcept
    {
        return gainLanes == laneCount && gainSpread == spread && gainBlend == blend && cachedPan == pan;
    }

    const std::array<float, maxLanes>& weights() const noexcept { return laneWeight; }
    const std::array<float, maxLanes>& gainsLeft() const noexcept { return laneGainLeft; }
    const std::array<float, maxLanes>& gainsRight() const noexcept { return laneGainRight; }
    float getPanLeft() const noexcept { return panGainLeft; }
    float getPanRight() const noexcept { return panGainRight; }

private:
    static constexpr float sqrtTwo = 1.41421354f;

    /** panGainLeft / Right: the floats of cos and sin of (pan + 1) π / 4
        times √2, computed in double as std::cos and std::sin give them. */
    void computePanGains (float pan) noexcept;
    /** computePanGains for four pans, into left[i] and right[i]. */
    static void computePanGainsFour (const float* pans, float* left, float* right) noexcept;

    std::array<float, maxLanes> laneWeight{}, laneGainLeft{}, laneGainRight{};
    int countdown = 0;
    float gainSpread = -1.0f, gainBlend = -1.0f;
    int gainLanes = -1;
    float cachedPan = std::numeric_limits<float>::quiet_NaN(); // the first pan computes the gains
    float panGainLeft = 1.0f, panGainRight = 1.0f;
};
} // namespace marlume::synth
