#include "fx/effects/algorithmic_reverb/AlgorithmicReverbVintageRackStage.h"

#include "common/SampleSanitiser.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double twoPi = 6.283185307179586;

std::uint32_t xorshift32 (std::uint32_t v) noexcept
{
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}
} // namespace

void AlgorithmicReverbVintageRackStage::prepare (double rate, std::uint64_t newSeed, AlgorithmicReverbMode newMode, AlgorithmicReverbCharacter newCharacter)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 8000.0);
    fastPeakDecay = (float)std::exp (-1.0 / (0.02 * sampleRate));
    slowPeakDecay = (float)std::exp (-1.0 / (0.05 * sampleRate));
    seed = newSeed;

    mixCoefficient = (float)(1.0 - std::exp (-1.0 / (std::max (sampleRate, 1.0) * 0.08)));
    character = AlgorithmicReverbConfig::characterInForce (newCharacter);
    inputMix.current = inputMix.target = outputMix.current = outputMix.target = tankMix.current = tankMix.target = mixTarget();

    retune (newMode);

    inputLowPass1 = inputLowPass2 = outputLowPass = outputHighPassInput = outputHighPassOutput = {};
    tankState = {};
    quantisers.fill (FloatingQuantiser{});
    tankQuantisers.fill (FloatingQuantiser{});
    prepared = true;
}

void AlgorithmicReverbVintageRackStage::reset() noexcept
{
    inputLowPass1 = inputLowPass2 = outputLowPass = outputHighPassInput = outputHighPassOutput = {};
    tankState = {};
    quantisers.fill (FloatingQuantiser{});
    tankQuantisers.fill (FloatingQuantiser{});
    inputMix.current = inputMix.target = outputMix.current = outputMix.target = tankMix.current = tankMix.target = mixTarget();
}

void AlgorithmicReverbVintageRackStage::retune (AlgorithmicReverbMode newMode) noexcept
{
    mode = AlgorithmicReverbConfig::modeInForce (newMode);
    const auto m = (std::size_t)mode;

    // The same jitter at every retune: it belongs to the instance, not the mode.
    const auto h = (double)(AlgorithmicReverbConfig::mix64 (seed) & 0xffffu);
    const auto j = 1.0 + 0.018 * (h / 32767.5 - 1.0);
    const auto r = sampleRate;
    const auto lowPass = [r] (double f)
    {
        const auto limited = f < 20.0 ? 20.0 : std::min (f, 0.45 * r);
        return (float)(1.0 - std::exp (-twoPi * limited / r));
    };

    inputCoefficient = lowPass (inputCutoffsHz[m] * j);
    tankCoefficient = lowPass (tankCutoffsHz[m] / j);
    outputCoefficient = lowPass (outputCutoffsHz[m] * j);
    highPassPole = (float)std::exp (-twoPi * outputHighPassHz[m] / r);
}

void AlgorithmicReverbVintageRackStage::setCharacter (AlgorithmicReverbCharacter newCharacter, float newAmount) noexcept
{
    character = AlgorithmicReverbConfig::characterInForce (newCharacter);
    amount = std::isfinite (newAmount) ? std::clamp (newAmount, 0.0f, 1.0f) : 1.0f;
    inputMix.target = outputMix.target = tankMix.target = mixTarget();
}

float AlgorithmicReverbVintageRackStage::mixTarget() const noexcept
{
    return character == AlgorithmicReverbCharacter::Vintage ? amount : 0.0f;
}

float AlgorithmicReverbVintageRackStage::smooth (SmoothedMix& mix) noexcept
{
    mix.current += (mix.target - mix.current) * mixCoefficient;
    if (std::abs (mix.target - mix.current) < 1.0e-6f)
        mix.current = mix.target;
    return mix.current;
}

void AlgorithmicReverbVintageRackStage::processInputSample (float& left, float& right) noexcept
{
    const auto a = smooth (inputMix);
    if (!prepared || a <= 1.0e-7f)
        return;

    const auto wet = std::min (a, 1.0f);
    float* samples[2]{&left, &right};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto x = Sanitise::flushedAndClamped (*samples[c], Sanitise::Limit::plus18dB);
        inputLowPass1[c] = Sanitise::flushedAndClamped (inputLowPass1[c] + (x - inputLowPass1[c]) * inputCoefficient, Sanitise::Limit::plus18dB);
        inputLowPass2[c] = Sanitise::flushedAndClamped (inputLowPass2[c] + (inputLowPass1[c] - inputLowPass2[c]) * inputCoefficient, Sanitise::Limit::plus18dB);
        const auto q = quantiseFloating (inputLowPass2[c], quantisers[c], 12, fastPeakDecay);
        const auto y = Sanitise::flushedAndClamped (std::tanh (1.28f * q) / 1.28f, Sanitise::Limit::plus18dB);
        *samples[c] = Sanitise::flushedAndClamped (x + (y - x) * wet, Sanitise::Limit::plus18dB);
    }
}

void AlgorithmicReverbVintageRackStage::processOutputSample (float& left, float& right) noexcept
{
    const auto a = smooth (outputMix);
    if (!prepared || a <= 1.0e-7f)
        return;

    const auto wet = std::min (a, 1.0f);
    float* samples[2]{&left, &right};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto x = Sanitise::flushedAndClamped (*samples[c], Sanitise::Limit::plus18dB);
        outputLowPass[c] = Sanitise::flushedAndClamped (outputLowPass[c] + (x - outputLowPass[c]) * outputCoefficient, Sanitise::Limit::plus18dB);
        const auto h = Sanitise::flushedAndClamped (highPassPole * outputHighPassOutput[c] + (outputLowPass[c] - outputHighPassInput[c]), Sanitise::Limit::plus18dB);
        outputHighPassInput[c] = outputLowPass[c];
        outputHighPassOutput[c] = h;
        const auto q = quantiseFloating (h, quantisers[2 + c], 13, fastPeakDecay);
        const auto y = Sanitise::flushedAndClamped (std::tanh (1.22f * q) / 1.22f, Sanitise::Limit::plus18dB);
        *samples[c] = Sanitise::flushedAndClamped (x + (y - x) * wet, Sanitise::Limit::plus18dB);
    }
}

float AlgorithmicReverbVintageRackStage::advanceTankMix() noexcept
{
    return smooth (tankMix);
}

float AlgorithmicReverbVintageRackStage::processTankFeedback (float value, int lineIndex, float mix) noexcept
{
    if (lineIndex < 0 || lineIndex > 7 || !(mix > 1.0e-7f) || !prepared)
        return Sanitise::flushedAndClamped (value, Sanitise::Limit::plus18dB);

    const auto k = (std::size_t)lineIndex;
    const auto b = Sanitise::flushedAndClamped (value, Sanitise::Limit::plus18dB);
    tankState[k] = Sanitise::flushedAndClamped (tankState[k] + (b - tankState[k]) * tankCoefficient, Sanitise::Limit::plus18dB);
    const auto q = quantiseFloating (tankState[k], tankQuantisers[k], 15, slowPeakDecay);
    const auto e = Sanitise::flushedAndClamped (std::tanh (1.11f * q) / 1.11f, Sanitise::Limit::plus18dB);
    return Sanitise::flushedAndClamped (b + (e - b) * std::min (mix, 1.0f), Sanitise::Limit::plus18dB);
}

float AlgorithmicReverbVintageRackStage::quantiseFloating (float value, FloatingQuantiser& q, int bits, float peakDecay) noexcept
{
    const auto x = Sanitise::flushedAndClamped (value, Sanitise::Limit::plus18dB);
    const auto magnitude = std::abs (x);
    q.peak = q.peak < magnitude ? magnitude : q.peak * peakDecay;

    const auto before = q.countdown--;
    if (before <= 1)
    {
        // The step of a converter whose exponent follows the recent peak.
        q.countdown = 32;
        int exponent = 0;
        std::frexp (std::max (0x1.0p-16f, 2.0f * q.peak), &exponent);
        q.step = std::ldexp (1.0f, exponent - (bits - 1));
    }

    const auto a = xorshift32 (q.rngState);
    const auto b = xorshift32 (a);
    q.rngState = b;
    const auto d = ((float)(a >> 8) * 0x1.0p-24f + (float)(b >> 8) * 0x1.0p-24f - 1.0f) * 0.5f * q.step;

    const auto scaled = (x + d) / q.step;
    const auto y = std::trunc (scaled + std::copysign (0.49999997f, scaled)) * q.step;
    return Sanitise::flushedAndClamped (y, Sanitise::Limit::plus18dB);
}
} // namespace marlume::fx
