/*
 * Sets up and steers a filter whose gains above and below a split depend on where a rotor points.
 * prepare derives the one-pole coefficients and the depth of the effect, setFacing turns a
 * direction into target weights and a linear ramp, and process in the header advances that ramp
 * sample by sample. skipRamp moves the ramp on without touching the filter states.
 */
#include "fx/effects/rotary/RotaryDirectionalFilter.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
// Gains at facings −1, −0.5, 0, 0.5 and 1.
constexpr std::array<float, 5> hornUpper{0.48f, 0.58f, 0.80f, 1.06f, 1.18f};
constexpr std::array<float, 5> hornBody{0.92f, 0.96f, 1.0f, 1.015f, 1.025f};
constexpr std::array<float, 5> drumUpper{0.68f, 0.78f, 0.95f, 1.14f, 1.20f};
constexpr std::array<float, 5> drumBody{1.01f, 0.99f, 1.0f, 0.995f, 1.0f};

float pole (double hz, double rate) noexcept
{
    return (float)std::exp (-twoPi * hz / rate);
}
} // namespace

void RotaryDirectionalFilter::prepare (double rate, const RotaryProfile& profile, bool horn) noexcept
{
    isHorn = horn;
    const auto r = std::max (8000.0, rate);
    const auto limit = 0.45 * r;
    // The default profile gives 0.25 · 6000 = 1500 Hz for the horn and 0.12 · 2200 = 264 Hz for
    // the drum.
    auto split = horn ? 0.25 * profile.hornSplitHz : 0.12 * profile.drumSplitHz;
    split = split < 10.0 ? 10.0 : std::min (split, limit);
    splitCoefficient = pole (split, r);
    wideCoefficient = pole (std::min (limit, horn ? 12500.0 : 7000.0), r);
    lowCutCoefficient = pole (std::min (limit, horn ? 120.0 : 30.0), r);
    splitComplement = 1.0f - splitCoefficient;
    wideComplement = 1.0f - wideCoefficient;
    lowCutComplement = 1.0f - lowCutCoefficient;

    const auto reference = horn ? profile.horn.directionalReferenceDb : profile.drum.directionalReferenceDb;
    // The divisors are the linear excess of 2.5 dB and 1.2 dB, the default references, so those
    // give an amount of about 1; 0 dB gives 0 and flat gains.
    const auto a = (std::pow (10.0f, reference / 20.0f) - 1.0f) / (horn ? 0.3335215f : 0.14815366f);
    amount = std::isfinite (a) ? std::clamp (a, 0.0f, 1.0f) : 1.0f;

    // Starts at the sideways facing: for a full amount the horn's 0.8 equals its middle table
    // entry.
    const auto u = horn ? 1.0f - 0.2f * amount : 1.0f - 0.05f * amount;
    weights = targetWeights = {u, 1.0f - u};
    weightIncrements = {};
    rampRemaining = 0;
    splitState = wideState = lowCutState = 0.0f;
}

void RotaryDirectionalFilter::reset() noexcept
{
    splitState = wideState = lowCutState = 0.0f;
    weights = targetWeights;
    weightIncrements = {};
    rampRemaining = 0;
}

std::array<float, 2> RotaryDirectionalFilter::weightsForDirection (float facing) const noexcept
{
    const auto f = std::isfinite (facing) ? (std::clamp (facing, -1.0f, 1.0f) + 1.0f) * 2.0f : 2.0f;
    // Stopping at 3 keeps i + 1 inside the table: facing 1 gives f = 4, i = 3, t = 1, which is the
    // last entry.
    const auto i = (int)std::min (3.0f, f);
    const auto t = f - (float)i;
    const auto& upper = isHorn ? hornUpper : drumUpper;
    const auto& body = isHorn ? hornBody : drumBody;
    return {upper[(size_t)i] + t * (upper[(size_t)i + 1] - upper[(size_t)i]),
            body[(size_t)i] + t * (body[(size_t)i + 1] - body[(size_t)i])};
}

void RotaryDirectionalFilter::setFacing (float facing, int n) noexcept
{
    const auto [u, b] = weightsForDirection (facing);
    const auto upper = 1.0f + amount * (u - 1.0f);
    const auto body = 1.0f + amount * (b - 1.0f);
    // process adds the wide band times the first weight to the split band times the second, so
    // lows present in both get upper + (body − upper) = body.
    targetWeights = {upper, body - upper};
    // n must be at least 1. The ramp starts from the present weights, so a new facing in mid-ramp
    // causes no jump.
    const auto inverse = 1.0f / (float)n;
    weightIncrements = {(targetWeights[0] - weights[0]) * inverse, (targetWeights[1] - weights[1]) * inverse};
    rampRemaining = n;
}

void RotaryDirectionalFilter::skipRamp (int samples) noexcept
{
    if (rampRemaining <= 0 || samples < 1)
        return;
    // Lands exactly on the targets, as the last step in process does, leaving no rounding error
    // from summed increments.
    if (samples >= rampRemaining)
    {
        weights = targetWeights;
        rampRemaining = 0;
        return;
    }
    weights[0] += (float)samples * weightIncrements[0];
    weights[1] += (float)samples * weightIncrements[1];
    rampRemaining -= samples;
}

} // namespace marlume::fx
