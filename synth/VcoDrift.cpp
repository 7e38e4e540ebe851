/*
 * Turns slowly moving phases into per-lane frequency factors. Control comes through update, which
 * counts down and calls recompute when it is due; advance moves the phases in between, so each
 * recomputation takes them where they then stand.
 */
#include "synth/VcoDrift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::synth
{
namespace
{
constexpr double rateAMinHz = 0.035, rateARangeHz = 0.175;
constexpr double rateBMinHz = 0.009, rateBRangeHz = 0.046;
} // namespace

void VcoDrift::reset (double sampleRate) noexcept
{
    phaseA = {};
    phaseB = {};
    rateAHz.fill (rateAMinHz);
    rateBHz.fill (rateBMinHz);
    multiplier.fill (1.0);
    // Comes after the fills, because the steps are derived from the rates.
    setSampleRate (sampleRate);
    active = false;
    countdown = 0;
}

void VcoDrift::setSampleRate (double sampleRate) noexcept
{
    for (std::size_t k = 0; k < (std::size_t)maxLanes; ++k)
    {
        incrementA[k] = rateAHz[k] * twoPi / sampleRate;
        incrementB[k] = rateBHz[k] * twoPi / sampleRate;
    }
}

// The new rates reach the phase steps only through setSampleRate, so it has to follow.
void VcoDrift::drawLane (int lane, juce::Random& random) noexcept
{
    const auto k = (std::size_t) lane;
    phaseA[k] = random.nextDouble() * twoPi;
    rateAHz[k] = rateAMinHz + random.nextDouble() * rateARangeHz;
    phaseB[k] = random.nextDouble() * twoPi;
    rateBHz[k] = rateBMinHz + random.nextDouble() * rateBRangeHz;
}

bool VcoDrift::stop() noexcept
{
    const auto wasActive = active;
    if (active)
        multiplier.fill (1.0);
    active = false;
    countdown = 0;
    return wasActive;
}

bool VcoDrift::recompute (float amount, int laneCount) noexcept
{
    // Written negated so that a NaN amount also ends the drift.
    if (!(amount > 0.0f))
        return stop();

    active = true;

    if (amount != cachedAmount)
    {
        // An amount of 0.5 gives about 3.14 cents.
        depthCents = 8.0 * std::pow ((double)std::min (amount, 1.0f), 1.35);
        cachedAmount = amount;
    }

    for (std::size_t k = 0; k < (std::size_t)laneCount; ++k)
    {
        // The weights add up to 1, so depthCents is the limit; 8 cents is a factor of about
        // 1.0046.
        const auto cents = (0.68 * std::sin (phaseA[k]) + 0.32 * std::sin (phaseB[k])) * depthCents;
        multiplier[k] = std::pow (2.0, cents / 1200.0);
    }

    countdown = 15;
    return true;
}
} // namespace marlume::synth
