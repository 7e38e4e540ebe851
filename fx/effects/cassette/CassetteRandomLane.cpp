/*
 * Walks a value between random targets drawn from a seeded xorshift stream. Preparing a lane draws
 * its first two targets and starts the value on the first. Each step then moves along the line
 * between them, smooths it and draws one new target per period.
 */
#include "fx/effects/cassette/CassetteRandomLane.h"

namespace marlume::fx
{
int cassette_random::periodTicksFor (double sampleRate, float segmentSeconds, int controlBlockSamples) noexcept
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto samplesPerTick = controlBlockSamples > 0 ? controlBlockSamples : 1;
    const auto v = static_cast<float> (rate * static_cast<double> (segmentSeconds) / static_cast<double> (samplesPerTick));

    // The negated test also sends NaN to 1, and the upper bound keeps the cast to int in range.
    if (!(v > 1.0f) || v >= 2147483647.0f)
        return v >= 2147483647.0f ? 2147483647 : 1;

    const auto whole = static_cast<int> (v);
    return whole < 2 ? 1 : whole;
}

void CassetteRandomLane::prepare (std::uint32_t seed, std::uint32_t streamConstant, int ticks) noexcept
{
    using namespace cassette_random;

    const auto s0 = seedStream (seed, streamConstant);
    const auto r1 = xorshift (s0);
    const auto r2 = xorshift (r1);

    periodTicks = ticks < 1 ? 1 : ticks;
    state = r2;
    previousTarget = bipolar (r1);
    nextTarget = bipolar (r2);
    value = previousTarget;
    countdown = periodTicks;
    inversePeriod = 1.0f / static_cast<float> (periodTicks);
    smoothing = 1.0f - 2.0f / (0.25f * static_cast<float> (periodTicks) + 2.0f);
}

float CassetteRandomLane::step() noexcept
{
    using namespace cassette_random;

    if (countdown <= 0)
    {
        previousTarget = nextTarget;
        state = xorshift (state);
        nextTarget = bipolar (state);
        countdown = periodTicks;
    }

    // A period of 4 gives t = 0, 0.25, 0.5, 0.75; the target itself is reached as the next
    // segment's start, so the line never jumps.
    const auto t = 1.0f - static_cast<float> (countdown) * inversePeriod;
    --countdown;

    const auto line = previousTarget + (nextTarget - previousTarget) * t;
    value = line + smoothing * (value - line);
    return value;
}
} // namespace marlume::fx
