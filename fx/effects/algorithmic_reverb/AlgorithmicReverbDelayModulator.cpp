#include "fx/effects/algorithmic_reverb/AlgorithmicReverbDelayModulator.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

void AlgorithmicReverbDelayModulator::rewind() noexcept
{
    phase = initialPhase;
    rngState = initialSeed;
    noise = value = target = increment = 0.0f;
    countdown = 0;
}

float AlgorithmicReverbDelayModulator::drawTargetAndStep() noexcept
{
    drawTarget();
    --countdown;
    value += increment;
    return std::clamp (value, -1.0f, 1.0f);
}

void AlgorithmicReverbDelayModulator::drawTarget() noexcept
{
    if (!(rateHz == drawnRateHz && sampleRate == drawnSampleRate))
    {
        const auto hop = 64.0 / sampleRate;
        phaseStep = (double)rateHz * twoPi * hop;
        noiseCoefficient = 1.0 - std::exp (-twoPi * 0.31 * rateHz * hop);
        drawnRateHz = rateHz;
        drawnSampleRate = sampleRate;
    }
    // fmod's value without its call where the sum lies in [0, 4π): the sum
    // itself, or the sum less 2π (exact there, the two within a factor of 2).
    // A sum in [0, 2π), the usual case, is finite and not negative: it needs
    // neither test that follows.
    const auto sum = (double)phase + phaseStep;
    auto p = sum;
    if (!(sum >= 0.0 && sum < twoPi))
    {
        p = sum >= twoPi && sum < 2.0 * twoPi ? sum - twoPi : std::fmod (sum, twoPi);
        if (!std::isfinite (p))
            p = 0.0;
        if (p < 0.0)
            p += twoPi;
    }
    phase = (float)p;

    auto x = rngState;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rngState = x;
    const auto r = (double)((x * 0x2545f4914f6cdd1dull) >> 40) / 16777215.0 * 2.0 - 1.0;

    noise += (float)((r - noise) * noiseCoefficient);
    target = std::clamp (0.78f * std::sin (phase) + 0.22f * noise, -1.0f, 1.0f);
    increment = (target - value) / 64.0f;
    countdown = 64;
}

void AlgorithmicReverbDelayModulator::drawTargets (AlgorithmicReverbDelayModulator* modulators, const float* values, float* increments, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        auto& modulator = modulators[i];
        modulator.value = values[i];
        modulator.drawTarget();
        increments[i] = modulator.increment;
    }
}
} // namespace marlume::fx
