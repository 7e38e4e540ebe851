/*
 * Runs a stereo second-order state-variable filter whose cutoff and resonance glide to their
 * targets. The setters only aim ramps and raise stale flags; processStereo advances the ramps,
 * rebuilds gains and coefficients when needed, then runs one frame of the kernel. processBlock
 * hands whole blocks to that kernel once nothing moves and otherwise goes sample by sample. Both
 * routes share the channel memories, so they can alternate from block to block without a reset.
 */
#include "fx/effects/multimode_filter/MultimodeSvfCore.h"

#include "fx/effects/multimode_filter/MultimodeFilterLanes.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <emmintrin.h>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;

// Equals dampingFor (1), the damping at full resonance (q = 18), so the ramp cannot take the
// filter below it.
constexpr float minimumDamping = 1.0f / 18.0f;

float clampResonance (float r) noexcept
{
    return std::isfinite (r) ? std::clamp (r, 0.0f, 1.0f) : 0.0f;
}

float dampingFor (float r) noexcept
{
    return 1.0f / (0.5f * std::pow (36.0f, r * r));
}

// Modes this core does not implement become the 12 dB low-pass, so the mode stored by prepare has
// a kernel of its own below.
FxFilterMode svfMode (FxFilterMode mode) noexcept
{
    switch (mode)
    {
        case FxFilterMode::lowPass12:
        case FxFilterMode::highPass12:
        case FxFilterMode::bandPass:
        case FxFilterMode::notch:
        case FxFilterMode::peak:
            return mode;
        default:
            return FxFilterMode::lowPass12;
    }
}
} // namespace

void MultimodeSvfCore::prepare (double rate, FxFilterMode newMode, float cutoff, float newResonance) noexcept
{
    // Comes first: the cutoff's upper limit and the warped coefficient both depend on the rate.
    sampleRate = Config::sanitiseSampleRate (rate);
    mode = svfMode (newMode);
    cutoffHz = Config::sanitiseCutoff (cutoff, Config::highestCutoffHz (sampleRate));
    resonance = clampResonance (newResonance);
    cutoffRamp.setCurrentAndTargetValue (Config::warpedCoefficient (cutoffHz, sampleRate));
    // The jumped ramps do not count as moving, so this flag is what gets the coefficients built on
    // the first sample.
    coefficientsStale = true;
    setResonanceTargets (resonance, true);
    for (auto& c : channels)
        c.clear();
    prepared = true;
}

void MultimodeSvfCore::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto f = Config::sanitiseCutoff (Config::effectiveCutoffHz (cutoff, semitoneOffset, pitch, keyTrack, mode, sampleRate),
                                           Config::highestCutoffHz (sampleRate));
    // Compares with the last accepted target, so repeating a setting does not restart the ramp,
    // while smaller drifts add up until they pass the threshold.
    if (std::abs (f - cutoffHz) <= 1.0e-4f)
        return;
    cutoffHz = f;
    cutoffRamp.restart (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

// Damping drives the filter and r the output gains, so each has its own ramp. Even an unchanged
// value marks the gains stale, which sends the next block through the per-sample path.
void MultimodeSvfCore::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    const auto r = clampResonance (newResonance);
    resonance = r;
    if (immediate)
    {
        dampingRamp.setCurrentAndTargetValue (dampingFor (r));
        resonanceRamp.setCurrentAndTargetValue (r);
    }
    else
    {
        const auto n = Config::rampSamples (0.05, sampleRate);
        dampingRamp.restart (dampingFor (r), n);
        resonanceRamp.restart (r, n);
    }
    derivedGainsStale = true;
}

// Reads the ramps' current values, so it has to run after they advance and before the coefficients
// are made from dampingInUse. From r = 0 to 1, bandGain goes from 1 to 2.5 and peakBoost from 0 to
// about 6.94 (18 dB in all at the centre).
void MultimodeSvfCore::updateDerivedGains() noexcept
{
    dampingInUse = std::max (dampingRamp.getCurrentValue(), minimumDamping);
    const auto r = std::clamp (resonanceRamp.getCurrentValue(), 0.0f, 1.0f);
    const auto r2 = r * r;
    bandGain = 1.0f + 1.5f * r2;
    peakBoost = std::pow (10.0f, 18.0f * r2 / 20.0f) - 1.0f;
    // Lowers the low- and high-pass level as resonance grows: at r = 1 and damping 1/18 it is 1 /
    // sqrt (1 + 0.08 · 17.5), about 0.65. The max stops it from ever exceeding 1.
    norm = 1.0f / std::sqrt (1.0f + 0.08f * r2 * std::max (1.0f / dampingInUse - 0.5f, 0.0f));
}

template <FxFilterMode response>
__attribute__ ((always_inline)) inline float MultimodeSvfCore::processChannelAs (StateVariableStage& stage, float in) noexcept
{
    const auto x = Config::sanitiseInput (in);
    StateVariableStage::Outputs o;
    if (!stage.process (coefficients, dampingInUse, x, o))
        return 0.0f;

    float y = 0.0f;
    if constexpr (response == FxFilterMode::highPass12)
        y = o.high * norm;
    else if constexpr (response == FxFilterMode::bandPass)
        y = bandGain * dampingInUse * o.band;
    else if constexpr (response == FxFilterMode::notch)
        y = x - dampingInUse * o.band;
    else if constexpr (response == FxFilterMode::peak)
        y = x + peakBoost * dampingInUse * o.band;
    else
        y = o.low * norm;

    // A runaway or non-finite output empties the memories, so the next sample starts from rest
    // instead of feeding the fault back.
    if (!std::isfinite (y) || std::abs (y) > 128.0f)
    {
        stage.clear();
        return 0.0f;
    }
    return Config::flushTiny (y);
}

// Expects gains and coefficients to be current, as it neither advances ramps nor looks at the
// stale flags. The response is a template argument, so the sample loop carries no mode branch.
template <FxFilterMode response>
void MultimodeSvfCore::processSettledBlock (float* left, float* right, int n) noexcept
{
    auto& l = channels[0];
    auto& r = channels[1];
    if (!coefficients.valid)
    {
        for (int i = 0; i < n; ++i)
            left[i] = processChannelAs<response> (l, left[i]), right[i] = processChannelAs<response> (r, right[i]);
        return;
    }

    // Both channels at once, left in lane 0 and right in lane 1. The stage
    // runs its update rearranged so that a memory's own term stays exact and
    // the sample-to-sample dependency is a multiply and two adds:
    //   ic1' = 2 band − ic1 = (2 a1 − 1) ic1 + 2 a2 t,
    //   ic2' = 2 low − ic2 = (ic2 + 2 a2 ic1) + 2 a3 t,  t = x − ic2,
    // the same values as the stage within float rounding. An output out of
    // range clears its channel at that sample; the memories' range and the
    // 1e-25 flush are checked once per call (a memory cannot leave the range
    // while the output stays within it, and the processor's denormal guard
    // covers the flush in between).
    const auto magnitude = [] (__m128 v) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); };
    const auto tiny = _mm_set1_ps (1.0e-25f);
    const auto flushTiny = [magnitude, tiny] (__m128 v) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (v), tiny), v); };
    const auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    const auto a1 = _mm_set1_ps (coefficients.a1), a2 = _mm_set1_ps (coefficients.a2), a3 = _mm_set1_ps (coefficients.a3);
    const auto m11 = _mm_set1_ps (2.0f * coefficients.a1 - 1.0f), b1 = _mm_set1_ps (2.0f * coefficients.a2), b2 = _mm_set1_ps (2.0f * coefficients.a3);
    const auto k = _mm_set1_ps (dampingInUse), outputLimit = _mm_set1_ps (128.0f);
    const auto outputNorm = _mm_set1_ps (norm), bandScale = _mm_set1_ps (bandGain * dampingInUse), peakScale = _mm_set1_ps (peakBoost * dampingInUse);
    const auto laneMask = [] (bool keepLeft, bool keepRight)
    { return _mm_castsi128_ps (_mm_setr_epi32 (keepLeft ? -1 : 0, keepRight ? -1 : 0, 0, 0)); };

    // From here the memories live in these registers; the stages are out of date until the
    // write-back after the loop.
    auto ic1 = pair (l.ic1, r.ic1), ic2 = pair (l.ic2, r.ic2);
    for (int i = 0; i < n; ++i)
    {
        // Single-float loads read nothing past the buffers' ends, and the unused upper lanes stay
        // zero.
        const auto x = MultimodeFilterLanes::sanitised (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)), 32.0f);
        const auto t = _mm_sub_ps (x, ic2);
        const auto band = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, t));

        __m128 y;
        if constexpr (response == FxFilterMode::highPass12)
        {
            const auto low = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, t));
            y = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, band)), low), outputNorm);
        }
        else if constexpr (response == FxFilterMode::bandPass)
            y = _mm_mul_ps (bandScale, band);
        else if constexpr (response == FxFilterMode::notch)
            y = _mm_sub_ps (x, _mm_mul_ps (k, band));
        else if constexpr (response == FxFilterMode::peak)
            y = _mm_add_ps (x, _mm_mul_ps (peakScale, band));
        else
            y = _mm_mul_ps (_mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, t)), outputNorm);

        // Held back because the ic2 update still needs the old ic1. With a1 = 0.5, a2 = 0.25, a3 =
        // 0.125, empty memories and x = 1: t = 1, band = 0.25 and low = 0.125, so the memories
        // become 0.5 and 0.25.
        const auto next1 = _mm_add_ps (_mm_mul_ps (m11, ic1), _mm_mul_ps (b1, t));
        ic2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (b1, ic1)), _mm_mul_ps (b2, t));
        ic1 = next1;

        y = flushTiny (y);
        // The comparison is false for NaN too, so a non-finite output counts as out of range. The
        // mask drops the two unused lanes.
        const auto inRange = _mm_movemask_ps (_mm_cmple_ps (magnitude (y), outputLimit)) & 3;
        if (__builtin_expect (inRange != 3, 0))
        {
            // The channel's stage cleared, silence for this sample.
            const auto keep = laneMask ((inRange & 1) != 0, (inRange & 2) != 0);
            ic1 = _mm_and_ps (keep, ic1), ic2 = _mm_and_ps (keep, ic2);
            y = _mm_and_ps (keep, y);
        }
        _mm_store_ss (left + i, y);
        _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // The memories' range and flush, once per call.
    const auto stateLimit = _mm_set1_ps (1.0e6f);
    // A channel keeps its memories only if both are in range; NaN fails here as well.
    const auto bits = _mm_movemask_ps (_mm_and_ps (_mm_cmple_ps (magnitude (ic1), stateLimit), _mm_cmple_ps (magnitude (ic2), stateLimit)));
    const auto keep = laneMask ((bits & 1) != 0, (bits & 2) != 0);
    // _mm_store_ps needs 16-byte alignment and writes all four lanes.
    alignas (16) float a[4], b[4];
    _mm_store_ps (a, _mm_and_ps (keep, flushTiny (ic1)));
    _mm_store_ps (b, _mm_and_ps (keep, flushTiny (ic2)));
    l.ic1 = a[0], r.ic1 = a[1], l.ic2 = b[0], r.ic2 = b[1];
}

void MultimodeSvfCore::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    // The stale flags matter as much as the ramps: after prepare nothing moves, yet the
    // coefficients do not exist until processStereo makes them. A ramp ending inside the block
    // still leaves the rest of it on this path.
    if (!prepared || cutoffRamp.isSmoothing() || dampingRamp.isSmoothing() || resonanceRamp.isSmoothing() || derivedGainsStale || coefficientsStale)
    {
        for (int i = 0; i < n; ++i)
            std::tie (left[i], right[i]) = processStereo (left[i], right[i]);
        return;
    }

    // Nothing moves: processStereo would only run the channels.
    switch (mode)
    {
        case FxFilterMode::highPass12:
            return processSettledBlock<FxFilterMode::highPass12> (left, right, n);
        case FxFilterMode::bandPass:
            return processSettledBlock<FxFilterMode::bandPass> (left, right, n);
        case FxFilterMode::notch:
            return processSettledBlock<FxFilterMode::notch> (left, right, n);
        case FxFilterMode::peak:
            return processSettledBlock<FxFilterMode::peak> (left, right, n);
        default:
            return processSettledBlock<FxFilterMode::lowPass12> (left, right, n);
    }
}

std::pair<float, float> MultimodeSvfCore::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {Config::sanitiseInput (left), Config::sanitiseInput (right)};

    // Asked before the ramp advances, so that the step reaching the target still counts as moving
    // and its coefficients are computed.
    const auto cutoffMoving = cutoffRamp.isSmoothing();
    const auto g = cutoffRamp.getNextValue();
    const auto dampingMoving = dampingRamp.isSmoothing() || resonanceRamp.isSmoothing();
    dampingRamp.getNextValue();
    resonanceRamp.getNextValue();
    if (dampingMoving || derivedGainsStale)
    {
        updateDerivedGains();
        derivedGainsStale = false;
        // The coefficients contain the damping, so new gains always mean new coefficients.
        coefficientsStale = true;
    }
    // Settled ramps return the same g and damping, so the coefficients (and
    // their division) are only recomputed while one of them moves.
    if (cutoffMoving || coefficientsStale)
    {
        coefficients = SecondOrderCoefficients::make (g, dampingInUse);
        coefficientsStale = false;
    }

    // One frame of the mode's block kernel, so that blocks and single
    // samples give the same values.
    switch (mode)
    {
        case FxFilterMode::highPass12:
            // The by-value arguments serve as one-frame buffers, overwritten with the output. With
            // n = 1 the kernel's once-per-call memory check runs on every sample.
            processSettledBlock<FxFilterMode::highPass12> (&left, &right, 1);
            break;
        case FxFilterMode::bandPass:
            processSettledBlock<FxFilterMode::bandPass> (&left, &right, 1);
            break;
        case FxFilterMode::notch:
            processSettledBlock<FxFilterMode::notch> (&left, &right, 1);
            break;
        case FxFilterMode::peak:
            processSettledBlock<FxFilterMode::peak> (&left, &right, 1);
            break;
        default:
            processSettledBlock<FxFilterMode::lowPass12> (&left, &right, 1);
            break;
    }
    return {left, right};
}
} // namespace marlume::fx
