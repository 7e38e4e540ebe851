/*
 * Adds a tone filter and a gliding playback rate to the core sample voice. Starting a voice fixes
 * the filter's mode and coefficient for its lifetime, and the glide then sets the reader rates
 * before each core render while the voice sounds. Starting also switches the glide off, so glide
 * fields have to be set after the start.
 */
#include "fx/effects/micro_grain/MicroLoopVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
void MicroLoopVoice::clearGlideAndTone() noexcept
{
    glideStartRate = glideEndRate = 1.0;
    glidePeriodSamples = 2;
    glideShape = 0;
    glideEnabled = false;
    toneState = {};
}

void MicroLoopVoice::prepare (double rate) noexcept
{
    ReactiveSampleVoiceCore::prepare (rate);
    clearGlideAndTone();
    toneCoefficient = 1.0f;
    toneMode = 0;
}

bool MicroLoopVoice::start (const MicroGrainScheduledEvent& e, SampleVoiceSourceKind kind) noexcept
{
    clearGlideAndTone();
    const auto t = e.toneAmount;
    // Amounts this close to zero bypass the filter altogether.
    if (!std::isfinite (t) || std::abs (t) < 0.015f)
    {
        toneMode = 0;
        toneCoefficient = 1.0f;
    }
    else
    {
        toneMode = t > 0.0f ? 1 : 2;
        const auto a = std::min (static_cast<double> (std::abs (t)), 1.0);
        // The corner moves exponentially with the amount: the low-pass falls from 18 kHz to 900
        // Hz, the high-pass rises from 25 to 520 Hz.
        const auto corner = t > 0.0f ? 18000.0 * std::pow (0.05, a) : 25.0 * std::pow (20.8, a);
        toneCoefficient = std::clamp (static_cast<float> (1.0 - std::exp (-2.0 * std::numbers::pi * corner / sampleRate)), 0.00001f, 1.0f);
    }
    return ReactiveSampleVoiceCore::start (e, kind);
}

double MicroLoopVoice::glideRateAt (std::uint32_t rendered) const noexcept
{
    // A period of at least 2 keeps the divisor below from being zero.
    const auto p = glidePeriodSamples < 3 ? 2u : glidePeriodSamples;
    const auto u = static_cast<float> (rendered % p) / static_cast<float> (p - 1);
    // Goes from the start rate to the end rate and back within one period: with a period of 5,
    // counts 0 to 4 give 0, 0.5, 1, 0.5, 0.
    const auto tri = u < 0.5f ? 2.0f * u : 2.0f * (1.0f - u);
    float shaped = tri;
    switch (glideShape)
    {
        case 1:
            shaped = tri * tri;
            break;
        case 2:
            shaped = 1.0f - (1.0f - tri) * (1.0f - tri);
            break;
        case 3:
            shaped = tri * tri * (3.0f - 2.0f * tri);
            break;
        case 4:
            // Folds the triangle once more, so the end rate is reached twice per period.
            shaped = tri < 0.5f ? 2.0f * tri : 2.0f * (1.0f - tri);
            break;
        default:
            break;
    }
    const auto rate = glideStartRate + (glideEndRate - glideStartRate) * static_cast<double> (shaped);
    return std::isfinite (rate) ? std::clamp (rate, 0.5, 4.0) : 1.0;
}

SampleVoicePreparedFrame MicroLoopVoice::prepareCoreRender (SampleVoiceReadBatchContext& context) noexcept
{
    if (glideEnabled && active && envelopeStage != idle)
    {
        const auto rate = glideRateAt (transform.renderedSamples);
        transform.playbackRate = rate;
        primary.setPlaybackRate (rate);
        // A countdown made at the previous rate may no longer match the distance to the loop
        // point, so zero forces a fresh check.
        crossfadeCountdown = 0;
        // During a loop crossfade both readers must move at the same rate, or the two passes would
        // drift apart in pitch.
        if (crossfadeSamples != 0)
            secondary.setPlaybackRate (rate);
    }
    return ReactiveSampleVoiceCore::prepareCoreRender (context);
}

} // namespace marlume::fx
