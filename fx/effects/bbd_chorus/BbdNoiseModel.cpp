#include "fx/effects/bbd_chorus/BbdNoiseModel.h"

#include "fx/effects/shared/SplitMix64.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
std::uint32_t xorshift (std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float lowPass (float& state, float smoothing, std::uint32_t u) noexcept
{
    const auto value = (float)((double)u * 0x1.0p-31 - 1.0);
    state = smoothing * state + (1.0f - smoothing) * value;
    if (std::abs (state) < 1.0e-24f)
        state = 0.0f;
    return state;
}
} // namespace

void BbdNoiseModel::prepare (double rate, std::uint64_t seed) noexcept
{
    sampleRate = std::max (8000.0, rate);
    std::uint32_t states[3];
    for (std::uint64_t i = 1; i <= 3; ++i)
    {
        const auto z = (std::uint32_t)SplitMix64::mix ((seed | 1u) + i * SplitMix64::increment);
        states[i - 1] = z != 0 ? z : 0x01234567u;
    }
    stereoState = {states[0], states[1]};
    monoState = states[2];
    stereoNoise = {};
    monoNoise = 0.0f;

    const auto level = gain > 0.0f ? 20.0f * std::log10 (gain) : -80.0f;
    ready = false;
    configure (level, cutoffHz, correlation);
}

void BbdNoiseModel::configure (float level, float cutoff, float correlationToUse) noexcept
{
    if (ready && level == levelDb && cutoff == cutoffHz && correlationToUse == correlation)
        return;

    levelDb = level;
    cutoffHz = cutoff;
    correlation = correlationToUse;
    gain = std::pow (10.0f, level / 20.0f);
    smoothing = (float)std::exp (-2.0 * 3.141592653589793 * cutoff / sampleRate);
    independence = std::sqrt (std::max (0.0f, 1.0f - correlation * correlation));
    ready = true;
}

namespace
{
/** One sample of the three generators: the two voices' noise. */
struct Generators
{
    std::uint32_t left, right, mono;
    float leftNoise, rightNoise, monoNoise;

    __attribute__ ((always_inline)) std::array<float, 2> next (float smoothing, float correlation, float independence, float gain) noexcept
    {
        const auto zL = lowPass (leftNoise, smoothing, xorshift (left));
        const auto zR = lowPass (rightNoise, smoothing, xorshift (right));
        const auto zM = lowPass (monoNoise, smoothing, xorshift (mono));
        const auto common = 3.0f * correlation * zL;
        return {gain * (3.0f * independence * zR + common), gain * (3.0f * independence * zM + common)};
    }
};
} // namespace

std::array<float, 2> BbdNoiseModel::next() noexcept
{
    Generators g{stereoState[0], stereoState[1], monoState, stereoNoise[0], stereoNoise[1], monoNoise};
    const auto out = g.next (smoothing, correlation, independence, gain);
    stereoState = {g.left, g.right};
    monoState = g.mono;
    stereoNoise = {g.leftNoise, g.rightNoise};
    monoNoise = g.monoNoise;
    return out;
}

void BbdNoiseModel::fill (float* a, float* b, int n) noexcept
{
    Generators g{stereoState[0], stereoState[1], monoState, stereoNoise[0], stereoNoise[1], monoNoise};
    for (int i = 0; i < n; ++i)
    {
        const auto out = g.next (smoothing, correlation, independence, gain);
        a[i] = out[0];
        b[i] = out[1];
    }
    stereoState = {g.left, g.right};
    monoState = g.mono;
    stereoNoise = {g.leftNoise, g.rightNoise};
    monoNoise = g.monoNoise;
}

} // namespace marlume::fx
