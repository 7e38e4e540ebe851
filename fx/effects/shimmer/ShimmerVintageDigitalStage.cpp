#include "fx/effects/shimmer/ShimmerVintageDigitalStage.h"

#include "common/SampleSanitiser.h"
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/SplitMix64.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double twoPi = 6.283185307179586;
constexpr int inputBits = 12, outputBits = 13, pitchBits = 10;

float sign (float x) noexcept
{
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}
} // namespace

float ShimmerVintageDigitalStage::coefficientFor (float hz) const noexcept
{
    const auto sr = (float)sampleRate;
    const auto f = hz < 20.0f ? 20.0f : std::min (0.45f * sr, hz);
    return 1.0f - std::exp (-(float)twoPi * f / sr);
}

float ShimmerVintageDigitalStage::mixValue() const noexcept
{
    return character == ShimmerCharacter::Vintage ? amount : 0.0f;
}

void ShimmerVintageDigitalStage::updatePitchCoefficient (float shift) noexcept
{
    shiftSemitones = std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
    const auto rho = std::sqrt (std::pow (2.0f, shiftSemitones / 12.0f));
    pitchCutoffHz = std::clamp (std::min (rho, 1.0f / rho) * 11500.0f, 6500.0f, 11500.0f);
    pitchCoefficient = coefficientFor (pitchCutoffHz);
}

void ShimmerVintageDigitalStage::prepare (double newSampleRate, std::uint64_t newSeed, float shift, ShimmerCharacter newCharacter)
{
    sampleRate = std::max (8000.0, newSampleRate);
    seed = newSeed == 0 ? 0x53a48b1cd62e709full : newSeed;
    character = newCharacter == ShimmerCharacter::Vintage ? ShimmerCharacter::Vintage : ShimmerCharacter::Modern;

    const auto r = std::max (1.0, sampleRate);
    const auto m = mixValue();
    for (auto& mix : mixes)
        mix = {m, m, (float)(1.0 - std::exp (-1.0 / (0.1 * r)))};

    const auto n = SplitMix64::mix (seed) & 0xffffu;
    detune = ((float)n / 32767.5f - 1.0f) * 0.012f;
    inputCoefficient = coefficientFor (13800.0f * (1.0f + detune));
    outputCoefficient = coefficientFor (12000.0f * (1.0f - detune));
    dcPole = (float)std::exp (-twoPi * 18.0 / sampleRate);

    updatePitchCoefficient (shift);
    for (auto& pitch : pitchCoefficients)
        pitch = {pitchCoefficient, pitchCoefficient, (float)(1.0 - std::exp (-1.0 / (0.05 * r)))};

    states = {};
    prepared = true;
}

void ShimmerVintageDigitalStage::reset() noexcept
{
    states = {};
    for (auto& mix : mixes)
        mix.current = mix.target = mixValue();
    for (auto& pitch : pitchCoefficients)
        pitch.current = pitch.target = pitchCoefficient;
}

void ShimmerVintageDigitalStage::setShiftSemitones (float shift) noexcept
{
    const auto clamped = std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
    if (clamped == shiftSemitones)
        return;
    updatePitchCoefficient (clamped);
    for (auto& pitch : pitchCoefficients)
        pitch.target = pitchCoefficient;
}

void ShimmerVintageDigitalStage::setCharacterAndAmount (ShimmerCharacter newCharacter, float newAmount) noexcept
{
    newCharacter = newCharacter == ShimmerCharacter::Vintage ? ShimmerCharacter::Vintage : ShimmerCharacter::Modern;
    newAmount = std::clamp (std::isfinite (newAmount) ? newAmount : 1.0f, 0.0f, 1.0f);
    if (newCharacter == character && newAmount == amount)
        return;
    character = newCharacter;
    amount = newAmount;
    for (auto& mix : mixes)
        mix.target = mixValue();
}

float ShimmerVintageDigitalStage::roundHalfAwayFromZero (float x) noexcept
{
    if (!(std::abs (x) < 8388608.0f))
        return std::round (x);
    const auto whole = std::copysign ((float)(int)x, x);
    const auto remainder = x - whole;
    return remainder >= 0.5f ? whole + 1.0f : (remainder <= -0.5f ? whole - 1.0f : whole);
}

float ShimmerVintageDigitalStage::compandedQuantise (float x, float& error, int bits) const noexcept
{
    const auto b = std::clamp (FastVectorMath::tanh (0.5f * x), -1.0f, 1.0f);
    auto c = sign (b) * std::log1p (31.0f * std::abs (b)) / companderLogDenominator;
    c = std::clamp (c + 0.68f * error, -1.0f, 1.0f);
    const auto levels = (float)((1 << (bits - 1)) - 1);
    const auto q = roundHalfAwayFromZero (c * levels) / levels;
    error = std::clamp (c - q, -1.0f / levels, 1.0f / levels);
    const auto y = 2.0f * sign (q) * std::expm1 (std::abs (q) * companderLogDenominator) / 31.0f;
    return Sanitise::flushedAndClamped (y, Sanitise::Limit::plus18dB);
}

void ShimmerVintageDigitalStage::processStereoSection (Section section, float& left, float& right, float mix, float k, int bits, float drive, bool dcBlock) noexcept
{
    if (!(mix > 1.0e-7f) || !prepared)
        return;

    auto& channelStates = states[(size_t)section];
    float h[2]{Sanitise::flushedAndClamped (left, Sanitise::Limit::plus18dB), Sanitise::flushedAndClamped (right, Sanitise::Limit::plus18dB)};
    float v[2];
    for (size_t c = 0; c < 2; ++c)
    {
        auto& s = channelStates[c];
        s.smooth1 += (h[c] - s.smooth1) * k;
        s.smooth2 += (s.smooth1 - s.smooth2) * k;
        auto u = Sanitise::flushedAndClamped (s.smooth2, Sanitise::Limit::plus18dB);
        if (dcBlock)
        {
            const auto y = dcPole * s.dcPreviousOutput + u - s.dcPreviousInput;
            s.dcPreviousInput = u;
            u = Sanitise::flushedAndClamped (y, Sanitise::Limit::plus18dB);
            s.dcPreviousOutput = u;
        }
        v[c] = Sanitise::flushedAndClamped (FastVectorMath::tanh (compandedQuantise (u, s.quantiserError, bits) * drive) / drive, Sanitise::Limit::plus18dB);
    }

    if (section == Section::Output)
    {
        const auto x = 0.008f * mix;
        const auto l = (v[0] + x * v[1]) / (1.0f + x);
        const auto r = (v[1] + x * v[0]) / (1.0f + x);
        v[0] = l;
        v[1] = r;
    }

    const auto wet = std::min (mix, 1.0f);
    left = Sanitise::flushedAndClamped (h[0] + (v[0] - h[0]) * wet, Sanitise::Limit::plus18dB);
    right = Sanitise::flushedAndClamped (h[1] + (v[1] - h[1]) * wet, Sanitise::Limit::plus18dB);
}

void ShimmerVintageDigitalStage::processBlock (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive, bool dcBlock) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return;

    auto& mix = mixes[(size_t)section];
    if (mix.current != mix.target)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            mix.step();
            processStereoSection (section, left[i], right[i], mix.current, coefficient, bits, drive, dcBlock);
        }
        return;
    }

    if (!(mix.current > 1.0e-7f) || !prepared)
        return;
    for (int i = 0; i < numSamples; ++i)
        processStereoSection (section, left[i], right[i], mix.current, coefficient, bits, drive, dcBlock);
}

void ShimmerVintageDigitalStage::processInputBlock (float* left, float* right, int numSamples) noexcept
{
    processBlock (Section::Input, left, right, numSamples, inputCoefficient, inputBits, 1.12f, false);
}

void ShimmerVintageDigitalStage::processOutputBlock (float* left, float* right, int numSamples) noexcept
{
    processBlock (Section::Output, left, right, numSamples, outputCoefficient, outputBits, 1.12f, true);
}

void ShimmerVintageDigitalStage::processEntryPitchSample (float& left, float& right) noexcept
{
    const auto mix = mixes[(size_t)Section::EntryPitch].step();
    const auto k = pitchCoefficients[0].step();
    processStereoSection (Section::EntryPitch, left, right, mix, k, pitchBits, 1.055f, false);
}

void ShimmerVintageDigitalStage::processFeedbackPitchSample (float& left, float& right) noexcept
{
    const auto mix = mixes[(size_t)Section::FeedbackPitch].step();
    const auto k = pitchCoefficients[1].step();
    processStereoSection (Section::FeedbackPitch, left, right, mix, k, pitchBits, 1.075f, false);
}
} // namespace marlume::fx
