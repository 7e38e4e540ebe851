#include "fx/effects/micro_grain/MicroGrainPitchModulator.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace

void MicroGrainPitchModulator::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) ? std::max (1.0, newSampleRate) : 44100.0;
    const auto span = std::ceil (0.03 * sampleRate);
    leftBuffer.assign ((size_t)span + 8, 0.0f);
    rightBuffer.assign ((size_t)span + 8, 0.0f);
    leftLine.attach (leftBuffer.data(), leftBuffer.size(), span + 4.0);
    rightLine.attach (rightBuffer.data(), rightBuffer.size(), span + 4.0);

    rate.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.16));
    depth.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.09));
    prepared = true;
    reset();
}

void MicroGrainPitchModulator::reset() noexcept
{
    leftLine.clear();
    rightLine.clear();
    rate.setCurrentAndTargetValue (0.3f);
    depth.setCurrentAndTargetValue (0.0f);
    phase.reset();
    level = 0.0;
    drift = 0.0f;
    randomValue = 0.0f;
    randomState = initialRandomState;
    randomCountdown = 0;
}

void MicroGrainPitchModulator::setParameters (float rateHz, float newDepth) noexcept
{
    rate.setTargetValue (std::isfinite (rateHz) ? std::clamp (rateHz, 0.03f, 8.0f) : 0.3f);
    depth.setTargetValue (std::isfinite (newDepth) ? std::clamp (newDepth, 0.0f, 1.0f) : 0.0f);
}

MicroGrainStereoFrame MicroGrainPitchModulator::processSample (MicroGrainStereoFrame x) noexcept
{
    if (!prepared)
        return x;

    const auto r = rate.getNextValue();
    const auto d = depth.getNextValue();

    stepDrift();

    const auto input = sanitiseMicroGrainFrame (x);
    MicroGrainStereoFrame out = input;

    if (d != 0.0f)
    {
        const auto rs = sampleRate;
        const auto sweep = 0.012 * rs * (double)d;
        const auto centre = 0.0135 * rs;
        const auto wander = (double)drift * 0.0008 * rs * (double)d;
        const auto delayL = phase.getSin() * sweep + centre + wander;
        const auto delayR = phase.getCos() * sweep + centre - wander;

        const auto wetL = leftLine.read<double> (leftLine.clampDelay (delayL));
        const auto wetR = rightLine.read<double> (rightLine.clampDelay (delayR));
        leftLine.write (input.left);
        rightLine.write (input.right);

        out.left = sanitiseMicroGrainSample (x.left + (wetL - x.left) * d);
        out.right = sanitiseMicroGrainSample (x.right + (wetR - x.right) * d);
    }
    else
    {
        leftLine.write (input.left);
        rightLine.write (input.right);
    }

    phase.advance ((double)r * twoPi / sampleRate);

    stepLevel (out);
    return out;
}

void MicroGrainPitchModulator::processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    if (!prepared)
        return;

    // The depth ramp at rest on 0 gives d = 0 for every frame (its next
    // value is its target), so each frame takes processSample's pass branch.
    if (depth.isSmoothing() || depth.getTargetValue() != 0.0f)
    {
        for (std::size_t i = 0; i < count; ++i)
            frames[i] = processSample (frames[i]);
        return;
    }

    auto r = rate.getTargetValue(); // what getNextValue gives at rest
    auto increment = (double)r * twoPi / sampleRate;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (rate.isSmoothing())
        {
            r = rate.getNextValue();
            increment = (double)r * twoPi / sampleRate;
        }
        stepDrift();

        const auto input = sanitiseMicroGrainFrame (frames[i]);
        leftLine.write (input.left);
        rightLine.write (input.right);
        phase.advance (increment);
        stepLevel (input);
        frames[i] = input;
    }
}
} // namespace marlume::fx
