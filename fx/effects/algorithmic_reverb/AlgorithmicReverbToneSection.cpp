#include "fx/effects/algorithmic_reverb/AlgorithmicReverbToneSection.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double pi = 3.141592653589793;

float flush (float x) noexcept
{
    return std::abs (x) < 1.0e-30f ? 0.0f : x;
}

float clampLowCut (float hz) noexcept
{
    return std::isfinite (hz) ? std::clamp (hz, 20.0f, 1000.0f) : 20.0f;
}

float clampHighCut (float hz) noexcept
{
    return std::isfinite (hz) ? std::clamp (hz, 2000.0f, 22000.0f) : 2000.0f;
}

/** One trapezoidal one-pole stage; returns the low-pass output. */
float onePoleLowPass (float in, float& state, float g) noexcept
{
    const auto v = (in - state) * g;
    const auto lp = state + v;
    state = flush (lp + v);
    return flush (lp);
}
} // namespace

float AlgorithmicReverbToneSection::coefficientFor (double cutoffHz, double rate) noexcept
{
    const auto k = std::tan (pi * std::clamp (cutoffHz / rate, 0.0, 0.475));
    return (float)(k / (1.0 + k));
}

void AlgorithmicReverbToneSection::prepare (double rate, float lowCut, float highCut) noexcept
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    dcPole = (float)std::exp (-2.0 * pi * 8.0 / sampleRate);
    lowCutHz = clampLowCut (lowCut);
    highCutHz = clampHighCut (highCut);
    const auto limit = (float)(0.475 * sampleRate);
    appliedLowCutHz = std::min (lowCutHz, limit);
    appliedHighCutHz = std::min (highCutHz, limit);
    lowCutCoefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    highCutCoefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    lowCutCoefficient.setCurrentAndTargetValue (coefficientFor (appliedLowCutHz, sampleRate));
    highCutCoefficient.setCurrentAndTargetValue (coefficientFor (appliedHighCutHz, sampleRate));
    channels = {};
    prepared = true;
}

void AlgorithmicReverbToneSection::reset() noexcept
{
    channels = {};
}

void AlgorithmicReverbToneSection::setCutoffs (float lowCut, float highCut) noexcept
{
    lowCutHz = clampLowCut (lowCut);
    highCutHz = clampHighCut (highCut);

    const auto limit = (float)(0.475 * sampleRate);
    const auto low = std::min (limit, lowCutHz);
    if (std::abs (low - appliedLowCutHz) > 0.01f)
    {
        appliedLowCutHz = low;
        lowCutCoefficient.setTargetValue (coefficientFor (low, sampleRate));
    }
    const auto high = std::min (limit, highCutHz);
    if (std::abs (high - appliedHighCutHz) > 0.01f)
    {
        appliedHighCutHz = high;
        highCutCoefficient.setTargetValue (coefficientFor (high, sampleRate));
    }
}

void AlgorithmicReverbToneSection::processWetInput (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    float* data[2]{left, right};
    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = lowCutCoefficient.getNextValue();
        for (std::size_t c = 0; c < 2; ++c)
        {
            auto& s = channels[c];
            const auto x = data[c][i] * 0.7079458f;

            const auto y = x - s.dcPreviousInput + dcPole * s.dcPreviousOutput;
            s.dcPreviousInput = x;
            s.dcPreviousOutput = flush (y);

            auto out = y;
            for (auto& state : s.highPassState)
                out = flush (out - onePoleLowPass (out, state, g));

            if (!std::isfinite (out))
            {
                s = ChannelState{};
                out = 0.0f;
            }
            data[c][i] = out;
        }
    }
}

void AlgorithmicReverbToneSection::processWetOutput (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    float* data[2]{left, right};
    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = highCutCoefficient.getNextValue();
        for (std::size_t c = 0; c < 2; ++c)
        {
            auto& s = channels[c];
            auto out = data[c][i];
            for (auto& state : s.lowPassState)
                out = onePoleLowPass (out, state, g);

            if (!std::isfinite (out))
            {
                s = ChannelState{};
                out = 0.0f;
            }
            data[c][i] = out;
        }
    }
}
} // namespace marlume::fx
