/*
 * Fills two tables for one sample rate and answers lookups by linear interpolation between
 * neighbouring points. The rate and the tone limit are stored first, because every tone entry is
 * computed from them, and the ready flag is set last. Before prepare has run, a tone lookup
 * computes its value directly, while a pan lookup would read zero gains.
 */
#include "synth/NoiseRuntimeCache.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::synth
{
float NoiseRuntimeCache::toneSkew() noexcept
{
    static const float skew = static_cast<float> (std::log (0.5) / std::log (980.0 / 19980.0));
    return skew;
}

// 1,000 Hz gives (980 / 19,980)^0.2299 = 0.5.
float NoiseRuntimeCache::tonePositionFor (float toneHz) noexcept
{
    const auto hz = std::isfinite (toneHz) ? std::clamp (toneHz, 20.0f, 20000.0f) : 20.0f;
    return std::pow ((hz - 20.0f) / 19980.0f, toneSkew());
}

void NoiseRuntimeCache::prepare (double rate) noexcept
{
    if (!(rate > 0.0) || !std::isfinite (rate))
        rate = 44100.0;

    sampleRate = rate;
    maxToneHz = std::max (20.0f, static_cast<float> (0.475 * rate));

    for (int i = 0; i < toneTableSize; ++i)
        toneCoefficients[(size_t)i] = coefficientAt (std::min (1.0f, (float)i * 0x1p-13f));

    // Index 2,048 is p = 0, an angle of π/4 and 0.7071 on both sides.
    for (int j = 0; j < panTableSize - 1; ++j)
    {
        const auto p = 2.0f * ((float)j * 0x1p-12f) - 1.0f;
        const auto theta = ((double)p + 1.0) * std::numbers::pi / 4.0;
        panGains[(size_t)j] = {static_cast<float> (std::cos (theta)), static_cast<float> (std::sin (theta))};
    }

    panGains.back() = {6.1232343e-17f, 1.0f}; // cos and sin of π/2, as at p = 1
    ready = true;
}

float NoiseRuntimeCache::coefficientAt (float position) const noexcept
{
    const auto u = std::max (position, 0.0f);
    const auto skewed = u > 0.0f ? std::exp (std::log (u) / toneSkew()) : 0.0f;
    auto hz = skewed * 19980.0f + 20.0f;

    if (!std::isfinite (hz))
        hz = 20.0f;

    // The 20 Hz floor is applied last, so it wins over the rate's limit.
    hz = std::max (20.0f, std::min (hz, maxToneHz));
    return static_cast<float> (std::exp (-2.0 * std::numbers::pi * (double)hz / sampleRate));
}

float NoiseRuntimeCache::resolveToneCoefficient (float position, float offset) const noexcept
{
    if (!std::isfinite (position))
        position = 0.0f;
    if (!std::isfinite (offset))
        offset = 0.0f;

    const auto e = std::min (position + offset, 1.0f);

    if (!ready)
        return coefficientAt (e);

    const auto x = std::max (e, 0.0f) * (float)(toneTableSize - 1);
    // Capping the index keeps i + 1 inside the table: at e = 1, x is 8,192, i is 8,191 and the
    // fraction 1, which yields the last point.
    const auto i = std::min ((int)x, toneTableSize - 2);
    const auto a = toneCoefficients[(size_t)i];
    return a + (toneCoefficients[(size_t)i + 1] - a) * (x - (float)i);
}

OscillatorStereoSample NoiseRuntimeCache::lookupPanGains (float pan) const noexcept
{
    if (!std::isfinite (pan))
        pan = 0.0f;

    const auto x = (std::clamp (pan, -1.0f, 1.0f) + 1.0f) * 0.5f * (float)(panTableSize - 1);
    const auto i = std::min ((int)x, panTableSize - 2);
    const auto f = x - (float)i;
    const auto& a = panGains[(size_t)i];
    const auto& b = panGains[(size_t)i + 1];
    return {a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f};
}
} // namespace marlume::synth
