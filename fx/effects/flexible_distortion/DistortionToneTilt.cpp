/*
 * Turns a tone value into a pair of low and high gains and applies them around a one-pole split of
 * each channel. prepare sets the gains at once, while setTone restarts both ramps together. Each
 * frame advances the ramps once and shares the result between left and right. Until prepare has
 * run, audio passes unchanged.
 */
#include "fx/effects/flexible_distortion/DistortionToneTilt.h"

#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{

namespace
{
float sanitisedTone (float t) noexcept
{
    return std::isfinite (t) ? std::clamp (t, -1.0f, 1.0f) : 0.0f;
}
} // namespace

std::pair<float, float> DistortionToneTilt::gainsFor (float t) noexcept
{
    const auto low = std::pow (10.0f, -4.5f * t / 20.0f);
    const auto high = std::pow (10.0f, 4.5f * t / 20.0f);
    // Scales the squares to sum to 2: tone 1 gives 0.596 and 1.679, norm 0.794, so gains of about
    // 0.473 and 1.333.
    const auto norm = std::sqrt (2.0f / (low * low + high * high));
    return {low * norm, high * norm};
}

void DistortionToneTilt::prepare (double rate, float t) noexcept
{
    sampleRate = distortion::sanitisedRate (rate);
    // The rate is at least 8 kHz here, which keeps 1200 Hz below half of it and the tangent finite
    // and positive.
    const auto w = std::tan (3.14159265358979323846 * 1200.0 / sampleRate);
    coefficient = (float)(w / (1.0 + w));
    tone = sanitisedTone (t);
    const auto [low, high] = gainsFor (tone);
    lowGain.setCurrentAndTargetValue (low);
    highGain.setCurrentAndTargetValue (high);
    reset();
    enabled = true;
}

void DistortionToneTilt::setTone (float t) noexcept
{
    t = sanitisedTone (t);
    // Repeating the same tone must not restart a running glide.
    if (std::abs (t - tone) <= 1.0e-6f)
        return;
    tone = t;
    const auto [low, high] = gainsFor (tone);
    const auto samples = distortion::samplesFor (0.06, sampleRate);
    lowGain.restart (low, samples);
    highGain.restart (high, samples);
}

void DistortionToneTilt::reset() noexcept
{
    // Clears the filter memory only; a gain glide carries on.
    lowPassLeft = lowPassRight = 0.0f;
}

float DistortionToneTilt::processSide (float& s, float x, float low, float high) const noexcept
{
    return stepSide (s, x, coefficient, low, high);
}

std::pair<float, float> DistortionToneTilt::processStereo (float l, float r) noexcept
{
    if (!enabled)
        return {l, r};
    const auto low = lowGain.getNextValue();
    const auto high = highGain.getNextValue();
    return {processSide (lowPassLeft, l, low, high), processSide (lowPassRight, r, low, high)};
}

void DistortionToneTilt::processBlock (float* l, float* r, int numSamples) noexcept
{
    if (!enabled)
        return;
    auto stateLeft = lowPassLeft, stateRight = lowPassRight;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto low = lowGain.getNextValue();
        const auto high = highGain.getNextValue();
        l[i] = processSide (stateLeft, l[i], low, high);
        r[i] = processSide (stateRight, r[i], low, high);
    }
    // Without this the next block would resume from old filter states.
    lowPassLeft = stateLeft;
    lowPassRight = stateRight;
}
} // namespace marlume::fx
