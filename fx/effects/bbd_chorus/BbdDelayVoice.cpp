#include "fx/effects/bbd_chorus/BbdDelayVoice.h"


#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double pi = 3.141592653589793;

double cornerHz (float cutoff, double rate) noexcept
{
    if (!std::isfinite (cutoff))
        return 8000.0;
    if (cutoff < 200.0f)
        return 200.0;
    return std::min (0.45 * rate, (double)cutoff);
}

float flush (float x) noexcept
{
    return std::abs (x) < 1.0e-24f ? 0.0f : x;
}
} // namespace

void BbdDelayVoice::prepare (double rate, float maxDelayMs)
{
    sampleRate = std::max (8000.0, rate);
    const auto n = (std::uint64_t)std::ceil (std::max (1.0, (double)maxDelayMs) * 0.001 * sampleRate);
    buffer.assign ((size_t)n + 8, 0.0f);
    line.attach (buffer.data(), buffer.size(), std::max (FractionalDelayLine::minimumSafeDelaySamples, (double)n));
    line.clear();
    ic1 = ic2 = outputState = 0.0f;
}

void BbdDelayVoice::release()
{
    line.attach (nullptr, 0, 0.0);
    std::vector<float>().swap (buffer);
}

void BbdDelayVoice::reset() noexcept
{
    line.clear();
    ic1 = ic2 = outputState = 0.0f;
}

void BbdDelayVoice::setCharacter (float inCutoff, float outCutoff, float sat, float gain, float clock) noexcept
{
    clock = std::isfinite (clock) ? std::clamp (clock, 0.5f, 2.0f) : 1.0f;
    gain = std::isfinite (gain) ? gain : 0.0f;
    sat = (std::isfinite (sat) && std::isnormal (sat)) ? std::clamp (sat, 0.0f, 2.0f) : 0.0f;
    if (characterSet && inCutoff == inputCutoffHz && outCutoff == outputCutoffHz && sat == saturation && gain == gainDb && clock == clockScale)
        return;

    inputCutoffHz = inCutoff;
    outputCutoffHz = outCutoff;
    gainDb = gain;
    clockScale = clock;

    const auto scale = (clock - 1.0f) * 0.08f + 1.0f;
    const auto g = std::tan (pi * cornerHz (inCutoff * scale, sampleRate) / sampleRate);
    const auto k = std::sqrt (2.0);
    a1 = (float)(1.0 / (1.0 + g * (g + k)));
    a2 = (float)(g * a1);
    a3 = (float)(g * a2);

    outputCoefficient = (float)(1.0 - std::exp (-2.0 * pi * cornerHz (outCutoff * scale, sampleRate) / sampleRate));
    outputGain = std::pow (10.0f, gain / 20.0f);
    saturation = sat;
    characterSet = true;
}

__attribute__ ((always_inline)) inline float BbdDelayVoice::step (FilterState& state, float x, float delayMs) noexcept
{
    auto& ic1 = state.ic1;
    auto& ic2 = state.ic2;
    const auto w3 = x - ic2;
    const auto w1 = a1 * ic1 + a2 * w3;
    auto w2 = ic2 + a2 * ic1 + a3 * w3;
    ic1 = 2.0f * w1 - ic1;
    ic2 = 2.0f * w2 - ic2;
    if (!std::isfinite (ic1) || !std::isfinite (ic2) || std::abs (ic1) > 1.0e6f || std::abs (ic2) > 1.0e6f)
    {
        ic1 = ic2 = 0.0f;
        w2 = 0.0f;
    }
    ic1 = flush (ic1);
    ic2 = flush (ic2);

    const auto y = w2 / (saturation * w2 * w2 + 1.0f);
    if (!std::isfinite (y))
        line.nonFiniteSeen = true;
    line.write (y);

    // The line's clampDelay, inline: d is finite here.
    const auto d = std::isfinite (delayMs) ? (double)delayMs * 0.001 * sampleRate : 0.001 * sampleRate;
    const auto clamped = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));
    const auto read = line.readFilled (clamped);

    auto& out = state.output;
    out += outputCoefficient * (read - out);
    if (!std::isfinite (out) || std::abs (out) > 1.0e6f)
        out = 0.0f;
    out = flush (out);
    return out * outputGain;
}

float BbdDelayVoice::processSample (float x, float delayMs) noexcept
{
    FilterState state{ic1, ic2, outputState};
    const auto y = step (state, x, delayMs);
    ic1 = state.ic1;
    ic2 = state.ic2;
    outputState = state.output;
    return y;
}

void BbdDelayVoice::processBlock (const float* input, const float* delaysMs, float* output, int n) noexcept
{
    FilterState state{ic1, ic2, outputState};
    for (int i = 0; i < n; ++i)
        output[i] = step (state, input[i], delaysMs[i]);
    ic1 = state.ic1;
    ic2 = state.ic2;
    outputState = state.output;
}
} // namespace marlume::fx
