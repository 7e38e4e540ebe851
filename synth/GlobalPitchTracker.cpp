/*
 * Reduces each block's voices to one weighted mean pitch and eases the published pitch towards it.
 * A block runs begin, add for each voice, then finish, which reads the sums. smoothed and
 * initialised outlive the block, so after silence the pitch glides on from its last value.
 */
#include "synth/GlobalPitchTracker.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
// A non-finite factor becomes 0, which takes the voice out of the mean, though it still counts and
// can set latest.
float factor (float v, float hi) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, hi) : 0.0f;
}
} // namespace

void GlobalPitchTracker::prepare (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    reset();
}

void GlobalPitchTracker::reset() noexcept
{
    smoothed = 60.0f;
    initialised = false;
    state = {};
    begin();
}

void GlobalPitchTracker::begin() noexcept
{
    count = 0;
    weightedSum = weightSum = 0.0;
    bestOrder = 0;
    latest = smoothed;
}

void GlobalPitchTracker::add (const Contribution& c) noexcept
{
    if (!std::isfinite (c.pitch))
        return;

    ++count;
    const auto pitch = std::clamp (c.pitch, -48.0f, 175.0f);
    // On equal orders the later add wins, and order 0 is accepted too.
    if (c.order >= bestOrder)
    {
        bestOrder = c.order;
        latest = pitch;
    }

    const auto weight = (double)factor (c.velocity, 1.0f) * (double)factor (c.amplitude, 1.0f) * (double)factor (c.power, 4.0f);
    if (weight > 1.0e-12)
    {
        weightedSum += (double)pitch * weight;
        weightSum += weight;
    }
}

void GlobalPitchTracker::finish (int numSamples) noexcept
{
    if (weightSum >= 0.0001 && std::isfinite (weightedSum))
    {
        const auto mean = weightedSum / weightSum;
        const auto target = std::isfinite (mean) ? std::clamp ((float)mean, -48.0f, 175.0f) : smoothed;
        if (!initialised)
        {
            smoothed = target;
            initialised = true;
        }
        else
        {
            // Block length sets the step: 576 samples at 48000 Hz last 12 ms, so k is about 0.63.
            const auto k = 1.0 - std::exp (-(double)std::max (1, numSamples) / (0.012 * rate));
            smoothed = (float)((double)smoothed + (double)(target - smoothed) * k);
        }
        state = {smoothed, latest, (float)weightSum, count, true};
        return;
    }

    state = {smoothed, smoothed, 0.0f, count, false};
}
} // namespace marlume::synth
