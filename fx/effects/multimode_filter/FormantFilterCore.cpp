#include "fx/effects/multimode_filter/FormantFilterCore.h"

#include "common/VowelFormantTable.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;

float clampPosition (float p) noexcept
{
    return std::isfinite (p) ? std::clamp (p, 0.0f, 4.0f) : 0.0f;
}

float clampResonance (float r) noexcept
{
    return std::isfinite (r) ? std::clamp (r, 0.0f, 1.0f) : 0.18f;
}
} // namespace

float FormantFilterCore::knobShift (float cutoff, double rate) noexcept
{
    const auto maxHz = Config::highestCutoffHz (rate);
    const auto c = Config::sanitiseCutoff (cutoff, maxHz);
    const auto dflt = std::min (maxHz, Config::defaultCutoffHz);
    if (c > dflt)
    {
        const auto l = std::log (maxHz / dflt);
        return l > 0.0f ? std::exp2 (2.0f * std::log (c / dflt) / l) : 1.0f;
    }
    const auto l = std::log (dflt / 20.0f);
    return l > 0.0f ? 0.25f * std::exp2 (2.0f * std::log (c / 20.0f) / l) : 1.0f;
}

void FormantFilterCore::prepare (double rate, float position, float cutoff, float newResonance) noexcept
{
    sampleRate = Config::sanitiseSampleRate (rate);
    vowelPosition = clampPosition (position);
    cutoffHz = Config::sanitiseCutoff (cutoff, Config::highestCutoffHz (sampleRate));
    formantShift = knobShift (cutoffHz, sampleRate);
    resonance = clampResonance (newResonance);
    rebuildCoefficientTargets (1, true);
    for (auto& channel : channels)
        for (auto& stage : channel)
            stage.clear();
    prepared = true;
}

void FormantFilterCore::setVowelPosition (float position) noexcept
{
    vowelPosition = clampPosition (position);
}

void FormantFilterCore::setResonance (float newResonance) noexcept
{
    resonance = clampResonance (newResonance);
}

void FormantFilterCore::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto maxHz = Config::highestCutoffHz (sampleRate);
    const auto c0 = Config::sanitiseCutoff (cutoff, maxHz);
    const auto s = std::isfinite (semitoneOffset) ? std::clamp (semitoneOffset, -Config::semitoneRange, Config::semitoneRange) : 0.0f;
    const auto semitoneFactor = std::exp2 (s / 12.0f);
    const auto keyFactor = std::exp2 (Config::keyTrackingSemitones (pitch, keyTrack) / 12.0f);
    cutoffHz = Config::sanitiseCutoff (c0 * semitoneFactor * keyFactor, maxHz);

    auto shift = knobShift (cutoffHz, sampleRate) * semitoneFactor * keyFactor;
    shift = std::isfinite (shift) ? std::clamp (shift, 0.25f, 4.0f) : 1.0f;
    if (std::abs (shift - formantShift) > 1.0e-6f)
    {
        formantShift = shift;
        rebuildCoefficientTargets (Config::rampSamples (0.03, sampleRate), false);
    }
}

FormantFilterCore::BandTarget FormantFilterCore::getBandTarget (int band) const noexcept
{
    const auto& b = bands[(size_t)std::clamp (band, 0, 2)];
    return {b.frequency.getTargetValue(), b.k.getTargetValue(), b.gain.getTargetValue()};
}

void FormantFilterCore::rebuildCoefficientTargets (int rampSamples, bool immediate) noexcept
{
    const auto formants = VowelFormantTable::interpolate (vowelPosition);

    std::array<float, 3> linear{};
    float energy = 0.0f;
    for (size_t b = 0; b < 3; ++b)
    {
        linear[b] = std::pow (10.0f, formants.formants[b].gainDb / 20.0f);
        energy += linear[b] * linear[b];
    }
    const auto norm = 1.15f / std::sqrt (std::max (1.0e-12f, energy));
    const auto resonanceScale = std::clamp (std::exp2 (2.0f * (resonance - 0.18f)), 0.5f, 4.0f);
    const auto n = std::max (1, rampSamples);

    for (size_t b = 0; b < 3; ++b)
    {
        auto f = formants.formants[b].frequencyHz * formantShift;
        if (!std::isfinite (f))
            f = 1000.0f;
        f = f < 20.0f ? 20.0f : std::min ((float)(0.45 * sampleRate), f);
        auto bw = formants.formants[b].bandwidthHz * formantShift;
        if (!(bw > 10.0f))
            bw = 10.0f;
        const auto q = (f / bw) * resonanceScale;
        const float targets[]{Config::warpedCoefficient (f, sampleRate), q < 0.7f ? 1.0f / 0.7f : 1.0f / std::min (q, 30.0f),
                              linear[b] * norm, f};
        dsp::LinearRamp* ramps[]{&bands[b].g, &bands[b].k, &bands[b].gain, &bands[b].frequency};
        for (size_t i = 0; i < 4; ++i)
        {
            if (immediate)
                ramps[i]->setCurrentAndTargetValue (targets[i]);
            else
                ramps[i]->restart (targets[i], n);
        }
    }
}

void FormantFilterCore::advanceFrames() noexcept
{
    for (size_t b = 0; b < 3; ++b)
    {
        auto& band = bands[b];
        auto& frame = frames[b];
        frame.g = std::max (band.g.getNextValue(), 0.0f);
        frame.k = std::max (band.k.getNextValue(), 1.0f / 30.0f);
        frame.gain = band.gain.getNextValue();
        band.frequency.getNextValue();
        const auto c = SecondOrderCoefficients::make (frame.g, frame.k);
        frame.a1 = c.a1, frame.a2 = c.a2, frame.a3 = c.a3, frame.valid = c.valid;
    }
}

__attribute__ ((always_inline)) inline std::pair<float, float> FormantFilterCore::runBands (float left, float right) noexcept
{
    float out[2]{};
    const float in[2]{Config::sanitiseInput (left), Config::sanitiseInput (right)};
    for (size_t ch = 0; ch < 2; ++ch)
    {
        float sum = 0.0f;
        for (size_t b = 0; b < 3; ++b)
        {
            const auto& frame = frames[b];
            const SecondOrderCoefficients c{frame.a1, frame.a2, frame.a3, frame.valid};
            StateVariableStage::Outputs o;
            if (channels[ch][b].process (c, frame.k, in[ch], o))
                sum += frame.k * o.band * frame.gain;
        }
        out[ch] = std::isfinite (sum) ? std::clamp (Config::flushTiny (sum), -32.0f, 32.0f) : 0.0f;
    }
    return {out[0], out[1]};
}

std::pair<float, float> FormantFilterCore::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {0.0f, 0.0f};
    advanceFrames();
    return runBands (left, right);
}

void FormantFilterCore::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    auto moving = !prepared;
    for (const auto& band : bands)
        moving = moving || band.g.isSmoothing() || band.k.isSmoothing() || band.gain.isSmoothing() || band.frequency.isSmoothing();
    if (moving)
    {
        for (int i = 0; i < n; ++i)
            std::tie (left[i], right[i]) = processStereo (left[i], right[i]);
        return;
    }

    // Ramps that do not move return their values at every advance: the
    // frames computed once hold for the whole block.
    advanceFrames();
    for (int i = 0; i < n; ++i)
        std::tie (left[i], right[i]) = runBands (left[i], right[i]);
}
} // namespace marlume::fx
