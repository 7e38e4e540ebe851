#include "fx/effects/multimode_filter/RackVariablePoleLowPass.h"

#include "fx/effects/multimode_filter/FxFilterMode.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;

constexpr float minimumDamping = 1.0f / 18.0f;

float clampResonance (float r) noexcept
{
    return std::isfinite (r) ? std::clamp (r, 0.0f, 1.0f) : 0.0f;
}

/** The stage Qs of a pole count at a resonance (unused stages 1). */
std::array<float, 3> qualities (int poles, float r) noexcept
{
    const auto r2 = r * r;
    if (poles == 3)
        return {std::pow (18.0f, r2), 1.0f, 1.0f};
    return {0.5176381f * std::pow (1.8352591f, r2), 0.7071068f * std::pow (2.1920309f, r2), 1.9318516f * std::pow (7.2469335f, r2)};
}

bool outOfRange (float v, float limit) noexcept
{
    return !std::isfinite (v) || std::abs (v) > limit;
}
} // namespace

template <int Poles>
float RackVariablePoleLowPass<Poles>::compensationGain (float newResonance) noexcept
{
    const auto r = clampResonance (newResonance);
    const auto r2 = r * r;
    const auto q = qualities (Poles, r);
    if constexpr (Poles == 3)
        return std::clamp (0.7071068f * std::pow (10.0f, 24.0103f * r2 / 20.0f) / std::max (1.0e-6f, 0.7071068f * q[0]), 0.12f, 1.0f);
    else
        return std::clamp (0.7071068f * std::pow (10.0f, 27.0103f * r2 / 20.0f) / std::max (1.0e-6f, q[0] * q[1] * q[2]), 0.12f, 1.0f);
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::prepare (double rate, float cutoff, float newResonance) noexcept
{
    sampleRate = Config::sanitiseSampleRate (rate);
    cutoffHz = Config::sanitiseCutoff (cutoff, Config::highestCutoffHz (sampleRate));
    cutoffRamp.setImmediately (Config::warpedCoefficient (cutoffHz, sampleRate));
    setResonanceTargets (newResonance, true);
    for (auto& c : channels)
        c.clear();
    prepared = true;
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto mode = Poles == 3 ? FxFilterMode::lowPass18 : FxFilterMode::lowPass36;
    const auto f = Config::sanitiseCutoff (Config::effectiveCutoffHz (cutoff, semitoneOffset, pitch, keyTrack, mode, sampleRate),
                                           Config::highestCutoffHz (sampleRate));
    if (std::abs (f - cutoffHz) <= 1.0e-4f)
        return;
    cutoffHz = f;
    cutoffRamp.retarget (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    resonance = clampResonance (newResonance);
    const auto q = qualities (Poles, resonance);
    const auto n = Config::rampSamples (0.05, sampleRate);
    for (size_t i = 0; i < 3; ++i)
    {
        if (immediate)
            dampings[i].setImmediately (1.0f / q[i]);
        else
            dampings[i].retarget (1.0f / q[i], n);
    }
    if (immediate)
        comp.setImmediately (compensationGain (resonance));
    else
        comp.retarget (compensationGain (resonance), n);
}

template <int Poles>
__attribute__ ((always_inline)) inline float RackVariablePoleLowPass<Poles>::processChannel (ChannelState& s, float in) noexcept
{
    const auto x = Config::sanitiseInput (in);
    StateVariableStage::Outputs o;
    float y = 0.0f;

    if constexpr (Poles == 3)
    {
        const auto v = (x - s.onePole) * onePoleCoefficient;
        const auto lp = s.onePole + v;
        s.onePole = Config::flushTiny (lp + v);
        s.stages[0].process (coefficients[0], dampingInUse[0], lp, o);
        y = gain * o.low;
    }
    else
    {
        auto signal = x;
        for (size_t i = 0; i < 3; ++i)
        {
            s.stages[i].process (coefficients[i], dampingInUse[i], signal, o);
            signal = o.low;
        }
        y = gain * signal;
    }

    auto bad = outOfRange (y, 128.0f) || outOfRange (s.onePole, 1.0e6f);
    for (const auto& stage : s.stages)
        bad = bad || outOfRange (stage.ic1, 1.0e6f) || outOfRange (stage.ic2, 1.0e6f);
    if (bad)
    {
        s.clear();
        return 0.0f;
    }
    return Config::flushTiny (y);
}

template <int Poles>
std::pair<float, float> RackVariablePoleLowPass<Poles>::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {Config::sanitiseInput (left), Config::sanitiseInput (right)};

    updateCoefficients();
    const auto l = processChannel (channels[0], left);
    const auto r = processChannel (channels[1], right);
    return {l, r};
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::updateCoefficients() noexcept
{
    const auto g = cutoffRamp.advance();
    onePoleCoefficient = g / (1.0f + g);
    constexpr size_t usedStages = Poles == 3 ? 1 : 3;
    for (size_t i = 0; i < usedStages; ++i)
    {
        dampingInUse[i] = std::max (dampings[i].advance(), minimumDamping);
        coefficients[i] = SecondOrderCoefficients::make (g, dampingInUse[i]);
    }
    gain = std::clamp (comp.advance(), 0.12f, 1.0f);
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    if (!prepared)
    {
        for (int i = 0; i < n; ++i)
            left[i] = Config::sanitiseInput (left[i]), right[i] = Config::sanitiseInput (right[i]);
        return;
    }

    // A ramp that does not move returns its value at every advance, so the
    // coefficients of the first frame are those of every frame.
    auto moving = cutoffRamp.isMoving() || comp.isMoving();
    for (const auto& d : dampings)
        moving = moving || d.isMoving();
    if (moving)
    {
        for (int i = 0; i < n; ++i)
            std::tie (left[i], right[i]) = processStereo (left[i], right[i]);
        return;
    }

    updateCoefficients();
    auto& l = channels[0];
    auto& r = channels[1];
    for (int i = 0; i < n; ++i)
    {
        left[i] = processChannel (l, left[i]);
        right[i] = processChannel (r, right[i]);
    }
}

template class RackVariablePoleLowPass<3>;
template class RackVariablePoleLowPass<6>;
} // namespace marlume::fx
