#include "fx/effects/shimmer/ShimmerInputConditioner.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void ShimmerInputConditioner::prepare (double newSampleRate) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    sampleRate = newSampleRate;
    const auto r = std::max (1.0, sampleRate);
    highPassHz = std::min (0.2 * r, 90.0);
    lowPassHz = std::min (0.45 * r, 19000.0);
    dcPole = (float)std::exp (-twoPi * 8.0 / r);

    const auto design = [r] (double hz, bool high)
    {
        const auto w = twoPi * hz / r;
        const auto cosW = std::cos (w);
        const auto alpha = std::sin (w) / std::sqrt (2.0);
        const auto a0 = 1.0 + alpha;
        Biquad b;
        const auto edge = high ? (1.0 + cosW) * 0.5 : (1.0 - cosW) * 0.5;
        b.b0 = (float)(edge / a0);
        b.b1 = (float)((high ? -2.0 : 2.0) * edge / a0);
        b.b2 = (float)(edge / a0);
        b.a1 = (float)(-2.0 * cosW / a0);
        b.a2 = (float)((1.0 - alpha) / a0);
        return b;
    };
    for (auto& channel : channels)
    {
        channel.highPass = design (highPassHz, true);
        channel.lowPass = design (lowPassHz, false);
    }
    reset();
    prepared = true;
}

void ShimmerInputConditioner::reset() noexcept
{
    for (auto& channel : channels)
    {
        channel.highPass.s1 = channel.highPass.s2 = 0.0f;
        channel.lowPass.s1 = channel.lowPass.s2 = 0.0f;
        channel.dcPreviousInput = channel.dcPreviousOutput = 0.0f;
    }
}

void ShimmerInputConditioner::processChannel (Channel& channel, float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i] * 0.84f;
        const auto y = dcPole * channel.dcPreviousOutput + x - channel.dcPreviousInput;
        channel.dcPreviousInput = x;
        channel.dcPreviousOutput = std::abs (y) < 1.0e-30f ? 0.0f : y;
        samples[i] = channel.lowPass.process (channel.highPass.process (y));
    }
}

void ShimmerInputConditioner::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;
    processChannel (channels[0], left, numSamples);
    processChannel (channels[1], right, numSamples);
}
} // namespace marlume::fx
