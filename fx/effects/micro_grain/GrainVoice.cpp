#include "fx/effects/micro_grain/GrainVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
void rotate (std::array<double, 2>& p, const std::array<double, 2>& r) noexcept
{
    const auto c = p[0] * r[0] - p[1] * r[1];
    const auto s = p[1] * r[0] + p[0] * r[1];
    p = {c, s};
}

float clampUnitOrZero (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}
} // namespace

void GrainVoice::clearKind() noexcept
{
    grainLengthSamples = 0;
    windowShape = 0;
    filterMode = 0;
    filterStateLeft = filterStateRight = {};
    filterResonance = filterAmount = 0.0f;
    filterA1 = filterA2 = filterA3 = 0.0f;
    windowIndex = 0;
    fullCyclePhasor = fullCycleRotation = halfCyclePhasor = halfCycleRotation = {1.0, 0.0};
}

void GrainVoice::prepare (double rate) noexcept
{
    ReactiveSampleVoiceCore::prepare (rate);
    clearKind();
}

void GrainVoice::returnToIdle() noexcept
{
    ReactiveSampleVoiceCore::returnToIdle();
    clearKind();
}

bool GrainVoice::start (const MicroGrainScheduledEvent& e, SampleVoiceSourceKind kind) noexcept
{
    filterStateLeft = filterStateRight = {};
    windowIndex = 0;
    fullCyclePhasor = halfCyclePhasor = {1.0, 0.0};

    grainLengthSamples = e.durationSamples;
    windowShape = e.grainWindowShape;
    if (grainLengthSamples >= 2)
    {
        const auto n1 = static_cast<double> (grainLengthSamples - 1);
        fullCycleRotation = {std::cos (2.0 * std::numbers::pi / n1), std::sin (2.0 * std::numbers::pi / n1)};
        halfCycleRotation = {std::cos (std::numbers::pi / n1), std::sin (std::numbers::pi / n1)};
    }
    else
    {
        fullCycleRotation = halfCycleRotation = {1.0, 0.0};
    }

    filterMode = e.filterMode < 3 ? e.filterMode : 0;
    filterResonance = clampUnitOrZero (e.filterResonance);
    filterAmount = filterMode != 0 ? clampUnitOrZero (e.filterAmount) : 0.0f;
    const auto c = StateVariableStep::design (StateVariableStep::clampCutoff (e.filterCutoffHz, sampleRate), sampleRate, filterResonance, 11.45f);
    filterA1 = c.a1;
    filterA2 = c.a2;
    filterA3 = c.a3;

    return ReactiveSampleVoiceCore::start (e, kind);
}

float GrainVoice::windowValue() noexcept
{
    const auto n = grainLengthSamples;
    const std::uint32_t k = transform.renderedSamples == 0 ? 0 : transform.renderedSamples - 1;
    if (n < 2)
        return 1.0f;

    if (windowShape == 3)
    {
        const auto x = std::min (static_cast<float> (k) / static_cast<float> (n - 1), 1.0f);
        constexpr auto pi = static_cast<float> (std::numbers::pi);
        if (x < 0.3f)
            return (1.0f - std::cos (pi * x / 0.3f)) / 2.0f;
        if (x > 0.7f)
            return (1.0f - std::cos (pi * (1.0f - x) / 0.3f)) / 2.0f;
        return 1.0f;
    }

    if (windowIndex != k)
    {
        const auto x = std::min (static_cast<double> (k) / static_cast<double> (n - 1), 1.0);
        fullCyclePhasor = {std::cos (2.0 * std::numbers::pi * x), std::sin (2.0 * std::numbers::pi * x)};
        halfCyclePhasor = {std::cos (std::numbers::pi * x), std::sin (std::numbers::pi * x)};
    }

    double w = 0.0;
    if (windowShape == 2)
    {
        const auto c = fullCyclePhasor[0];
        w = 0.42 - 0.5 * c + 0.08 * (2.0 * c * c - 1.0);
        rotate (fullCyclePhasor, fullCycleRotation);
    }
    else if (windowShape == 1)
    {
        w = halfCyclePhasor[1];
        rotate (halfCyclePhasor, halfCycleRotation);
    }
    else
    {
        w = 0.5 - 0.5 * fullCyclePhasor[0];
        rotate (fullCyclePhasor, fullCycleRotation);
    }
    windowIndex = k + 1;
    return static_cast<float> (std::isfinite (w) ? std::clamp (w, 0.0, 1.0) : 0.0);
}

} // namespace marlume::fx
