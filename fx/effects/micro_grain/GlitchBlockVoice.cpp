/*
 * Adds a one-pole filter to a single glitch voice on top of the shared voice core. Starting a
 * voice clears the filter memory and settles mode, mix and corner once; rendering then uses them
 * unchanged for each frame. The sample rate has to be prepared first, because both the corner
 * limit and the coefficient are computed from it.
 */
#include "fx/effects/micro_grain/GlitchBlockVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
void GlitchBlockVoice::prepare (double rate) noexcept
{
    ReactiveSampleVoiceCore::prepare (rate);
    filterMode = 0;
    filterState = {};
    filterCoefficient = 1.0f;
    filterAmount = 0.0f;
    filterCutoffHz = 12000.0f;
}

bool GlitchBlockVoice::start (const MicroGrainScheduledEvent& e, SampleVoiceSourceKind kind) noexcept
{
    filterState = {};
    filterMode = e.filterMode;
    filterAmount = std::isfinite (e.filterAmount) ? std::clamp (e.filterAmount, 0.0f, 1.0f) : 0.0f;
    double f = std::isfinite (e.filterCutoffHz) ? e.filterCutoffHz : 12000.0;

    const auto t = e.toneAmount;
    if (filterMode == 0 && std::abs (t) > 0.02f) // NaN compares false
    {
        filterMode = t > 0.0f ? 1 : 2;
        const auto p = std::min (static_cast<double> (std::abs (t)), 1.0);
        filterAmount = std::max (static_cast<float> (p), filterAmount);
        // Both curves are exponential in p: a positive tone takes the corner from 18000 Hz down to
        // 700 Hz, a negative one from 25 Hz up to 420 Hz.
        f = t > 0.0f ? 18000.0 * std::pow (0.03888888888888889, p) : 25.0 * std::pow (16.8, p);
    }

    const auto corner = f < 20.0 ? 20.0 : std::min (f, 0.45 * sampleRate);
    filterCutoffHz = static_cast<float> (corner);
    filterCoefficient = std::clamp (static_cast<float> (1.0 - std::exp (-2.0 * std::numbers::pi * corner / sampleRate)), 0.00001f, 1.0f);
    return ReactiveSampleVoiceCore::start (e, kind);
}

SampleVoiceRenderFrame GlitchBlockVoice::finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept
{
    for (auto& v : input)
        if (!std::isfinite (v))
            v = 0.0f;
    lastInputFrame = input;

    SampleVoiceRenderFrame out;
    out.output = input;
    if (prepared.active && filterMode != 0)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto x = input[c];
            auto& s = filterState[c];
            s = s + (x - s) * filterCoefficient;
            // x - s is what the low-pass leaves out; a non-zero mode other than 2 keeps s itself.
            const auto y = filterMode == 2 ? 0.72f * (x - s) + 0.28f * s : s;
            out.output[c] = x + filterAmount * (y - x);
        }
    }
    out.active = prepared.active;
    return out;
}
} // namespace marlume::fx
