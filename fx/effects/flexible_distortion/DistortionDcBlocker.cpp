/*
 * High-passes two channels in place to take off DC, with one filter state each and a shared pole.
 * prepare sets pole and target together, so it starts without a glide; setMode moves the target
 * alone, and processBlock brings the pole closer before each frame.
 */
#include "fx/effects/flexible_distortion/DistortionDcBlocker.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <array>
#include <cmath>

namespace marlume::fx
{
float DistortionDcBlocker::cutoffFor (DistortionMode m) noexcept
{
    // Indexed by the mode's number; one past the end takes the first cutoff.
    static constexpr std::array<float, numDistortionModes> cutoffs{6.0f, 6.0f, 10.0f, 12.0f, 6.0f, 18.0f, 14.0f, 6.0f, 6.0f};
    return cutoffs[(size_t)m < cutoffs.size() ? (size_t)m : 0];
}

float DistortionDcBlocker::poleFor (DistortionMode m) const noexcept
{
    // At 48 kHz, 6 Hz gives about 0.99921 and 18 Hz about 0.99765.
    return (float)std::exp (-6.283185307179586 * (double)cutoffFor (m) / sampleRate);
}

void DistortionDcBlocker::prepare (double rate, DistortionMode m) noexcept
{
    sampleRate = distortion::sanitisedRate (rate);
    smoothingCoefficient = (float)(1.0 - std::exp (-1.0 / (0.04 * sampleRate)));
    mode = static_cast<std::uint8_t> (m);
    cutoffHz = cutoffFor (m);
    poleCurrent = poleTarget = poleFor (m);
    reset();
    enabled = true;
}

void DistortionDcBlocker::setMode (DistortionMode m) noexcept
{
    if (static_cast<std::uint8_t> (m) == mode)
        return;
    mode = static_cast<std::uint8_t> (m);
    cutoffHz = cutoffFor (m);
    poleTarget = poleFor (m);
}

// The poles stay as they are, so a glide under way goes on after the states are cleared.
void DistortionDcBlocker::reset() noexcept
{
    stateLeft = {};
    stateRight = {};
}

float DistortionDcBlocker::processChannel (ChannelState& s, float x, float pole) noexcept
{
    return step (s.x1, s.y1, x, pole);
}

void DistortionDcBlocker::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (!enabled || left == nullptr || right == nullptr)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        dsp::OnePoleSmoother::approach (poleCurrent, poleTarget, smoothingCoefficient);
        left[i] = processChannel (stateLeft, left[i], poleCurrent);
        right[i] = processChannel (stateRight, right[i], poleCurrent);
    }
}
} // namespace marlume::fx
