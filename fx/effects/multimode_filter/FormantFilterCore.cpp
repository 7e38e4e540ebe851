#include "fx/effects/multimode_filter/FormantFilterCore.h"

#include "common/VowelFormantTable.h"
#include "fx/effects/multimode_filter/MultimodeFilterLanes.h"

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
        if (!c.valid)
            channels[0][b].clear(), channels[1][b].clear();
    }
}

void FormantFilterCore::runBands (float* left, float* right, int n) noexcept
{
    // The three bands of a channel in lanes 0..2 of one vector, one vector
    // per channel. Each band runs the stage update rearranged so that a
    // memory's own term stays exact and the sample-to-sample dependency is a
    // multiply and two adds,
    //   ic1' = 2 band − ic1 = (2 a1 − 1) ic1 + 2 a2 t,
    //   ic2' = 2 low − ic2 = (ic2 + 2 a2 ic1) + 2 a3 t,  t = x − ic2,
    // the same values as the stage within float rounding. A band's memories
    // cannot leave their range while its coefficients are valid and the
    // input is limited to ±32: their range and the 1e-25 flush are checked
    // once per call (the processor's denormal guard covers the flush in
    // between). A band with invalid coefficients has zeros here and its
    // memories cleared (advanceFrames), so it stays silent.
    alignas (16) float a1[4]{}, a2[4]{}, m11[4]{}, b1[4]{}, b2[4]{}, weight[4]{};
    alignas (16) float state[4][4]{};
    for (size_t b = 0; b < 3; ++b)
    {
        const auto& f = frames[b];
        if (f.valid)
        {
            a1[b] = f.a1, a2[b] = f.a2;
            m11[b] = 2.0f * f.a1 - 1.0f, b1[b] = 2.0f * f.a2, b2[b] = 2.0f * f.a3;
            weight[b] = f.k * f.gain;
        }
        state[0][b] = channels[0][b].ic1, state[1][b] = channels[0][b].ic2;
        state[2][b] = channels[1][b].ic1, state[3][b] = channels[1][b].ic2;
    }
    const auto A1 = _mm_load_ps (a1), A2 = _mm_load_ps (a2), M11 = _mm_load_ps (m11), B1 = _mm_load_ps (b1), B2 = _mm_load_ps (b2);
    const auto W = _mm_load_ps (weight);
    auto leftIc1 = _mm_load_ps (state[0]), leftIc2 = _mm_load_ps (state[1]), rightIc1 = _mm_load_ps (state[2]), rightIc2 = _mm_load_ps (state[3]);
    const auto magnitude = [] (__m128 v) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); };
    const auto tiny = _mm_set1_ps (1.0e-25f);
    const auto flushTiny = [magnitude, tiny] (__m128 v) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (v), tiny), v); };
    const auto stage = [&] (__m128 x, __m128& ic1, __m128& ic2)
    {
        const auto t = _mm_sub_ps (x, ic2);
        const auto band = _mm_add_ps (_mm_mul_ps (A1, ic1), _mm_mul_ps (A2, t));
        const auto next1 = _mm_add_ps (_mm_mul_ps (M11, ic1), _mm_mul_ps (B1, t));
        ic2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (B1, ic1)), _mm_mul_ps (B2, t));
        ic1 = next1;
        return _mm_mul_ps (W, band);
    };

    for (int i = 0; i < n; ++i)
    {
        // (left, right) sanitised, then each broadcast to its channel's bands.
        const auto x = MultimodeFilterLanes::sanitised (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)), 32.0f);
        const auto l = stage (_mm_shuffle_ps (x, x, _MM_SHUFFLE (0, 0, 0, 0)), leftIc1, leftIc2);
        const auto r = stage (_mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)), rightIc1, rightIc2);
        // The bands summed per channel: (l0 + l1) + l2 in lane 0, the right's in lane 1.
        const auto low = _mm_unpacklo_ps (l, r), high = _mm_unpackhi_ps (l, r);
        const auto sum = _mm_add_ps (_mm_add_ps (low, _mm_movehl_ps (low, low)), high);
        const auto y = MultimodeFilterLanes::clamp (flushTiny (MultimodeFilterLanes::finiteOrZero (sum)), 32.0f);
        _mm_store_ss (left + i, y);
        _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // The memories' range and flush, once per call: a band out of range clears.
    const auto limit = _mm_set1_ps (1.0e6f);
    const auto finish = [&] (__m128 ic1, __m128 ic2, float* out1, float* out2)
    {
        const auto keep = _mm_and_ps (_mm_cmple_ps (magnitude (ic1), limit), _mm_cmple_ps (magnitude (ic2), limit));
        _mm_store_ps (out1, _mm_and_ps (keep, flushTiny (ic1)));
        _mm_store_ps (out2, _mm_and_ps (keep, flushTiny (ic2)));
    };
    finish (leftIc1, leftIc2, state[0], state[1]);
    finish (rightIc1, rightIc2, state[2], state[3]);
    for (size_t b = 0; b < 3; ++b)
    {
        channels[0][b].ic1 = state[0][b], channels[0][b].ic2 = state[1][b];
        channels[1][b].ic1 = state[2][b], channels[1][b].ic2 = state[3][b];
    }
}

std::pair<float, float> FormantFilterCore::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {0.0f, 0.0f};
    advanceFrames();
    runBands (&left, &right, 1);
    return {left, right};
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
    runBands (left, right, n);
}
} // namespace marlume::fx
