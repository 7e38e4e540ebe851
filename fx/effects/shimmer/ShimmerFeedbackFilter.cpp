/*
 * Filters four channels at once around a pitch shifter, one channel per SSE lane. The control side
 * clamps and ramps tone and ratio; updateCoefficients turns them into two low-passes, while the
 * high-pass and DC pole are fixed at prepare. Pre-pitch spans run only when takePrePitchSpan finds
 * that no coefficient can change, and otherwise return false so that the caller goes frame by
 * frame. Post-pitch spans use whatever coefficients the pre-pitch side last set, so that side must
 * come first. Each span works on register copies of the states and writes them back at its end.
 */
#include "fx/effects/shimmer/ShimmerFeedbackFilter.h"

#include "fx/effects/shimmer/BiquadCascade.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
} // namespace

// Second-order low-pass with Q = 1/sqrt(2), hence alpha = sin(w) / sqrt(2). It is worked out in
// double, divided through by a0 and narrowed to float in the order b0, b1, b2, a1, a2.
ShimmerFeedbackFilter::Biquad ShimmerFeedbackFilter::lowPassAt (double hz) const noexcept
{
    // The cap keeps w below pi, where the design holds, and the 5 Hz floor keeps it above 0.
    const auto f = std::min (0.45 * sampleRate, hz);
    const auto w = twoPi * (f < 5.0 ? 5.0 : f) / sampleRate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    const auto a0 = 1.0 + alpha;
    return {(float)((1.0 - cosW) * 0.5 / a0), (float)((1.0 - cosW) / a0), (float)((1.0 - cosW) * 0.5 / a0), (float)(-2.0 * cosW / a0), (float)((1.0 - alpha) / a0)};
}

// Sets the rate first, because the ramps, the pole and the filters are derived from it, and the
// prepared flag last. A tone that is not finite becomes 0 and such a ratio becomes 1. The
// low-passes are left to the first processPrePitch.
void ShimmerFeedbackFilter::prepare (double newSampleRate, float tone, float ratio)
{
    sampleRate = std::max (1.0, newSampleRate);
    storedTone = std::clamp (std::isfinite (tone) ? tone : 0.0f, 0.0f, 1.0f);
    storedRatio = std::clamp (std::isfinite (ratio) ? ratio : 1.0f, 0.125f, 8.0f);
    toneRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    toneRamp.setCurrentAndTargetValue (storedTone);
    ratioRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.1));
    ratioRamp.setCurrentAndTargetValue (storedRatio);
    // At 48000 Hz this is exp(-0.00105), about 0.99895.
    dcPole = (float)std::exp (-twoPi * 8.0 / sampleRate);

    // The 70 Hz corner is capped for very low rates, as in lowPassAt. Neither tone nor ratio moves
    // this filter, so it is computed just once per prepare.
    const auto w = twoPi * std::min (70.0, 0.45 * sampleRate) / sampleRate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    const auto a0 = 1.0 + alpha;
    highPass = {(float)((1.0 + cosW) * 0.5 / a0), (float)(-(1.0 + cosW) / a0), (float)((1.0 + cosW) * 0.5 / a0), (float)(-2.0 * cosW / a0), (float)((1.0 - alpha) / a0)};
    highPassLanes = lanesOf (highPass);

    resetState();
    useAvx = juce::SystemStats::hasAVX();
    prepared = true;
}

// Leaves the ramps, their targets and the old coefficients alone. A countdown of 0 drops to -1 at
// the next processPrePitch, and the cleared flag then forces a full refresh even if tone and ratio
// equal the cached ones.
void ShimmerFeedbackFilter::resetState() noexcept
{
    lanes = {};
    coefficientCountdown = 0;
    coefficientsValid = false;
}

// A value that is not finite keeps the stored one. The comparison is with the last accepted
// target, not the last call's value, so a slow drift in tiny steps still gets through once it adds
// up to more than 1e-6.
void ShimmerFeedbackFilter::setParameters (float tone, float ratio) noexcept
{
    tone = std::clamp (std::isfinite (tone) ? tone : storedTone, 0.0f, 1.0f);
    ratio = std::clamp (std::isfinite (ratio) ? ratio : storedRatio, 0.125f, 8.0f);
    if (std::abs (tone - storedTone) > 1.0e-6f)
    {
        storedTone = tone;
        toneRamp.setTargetValue (tone);
    }
    if (std::abs (ratio - storedRatio) > 1.0e-6f)
    {
        storedRatio = ratio;
        ratioRamp.setTargetValue (ratio);
    }
}

// Exact comparison is enough to skip the work, since a held ramp gives the same value each time.
void ShimmerFeedbackFilter::updateCoefficients (float tone, float ratio) noexcept
{
    if (coefficientsValid && tone == cachedTone && ratio == cachedRatio)
        return;

    const auto sr = (float)sampleRate;
    const auto t = std::min (1.0f, tone);
    // Tone 0 gives 2000 Hz before the shift and 1500 Hz after it; tone 1 gives 21000 Hz for both.
    const auto openPre = tone < 0.0f ? 2000.0f : 2000.0f * std::pow (10.5f, t);
    // Dividing by the ratio leaves room for the upward shift: at 48000 Hz and ratio 2 the cutoff
    // stops at 10800 Hz, which the shifter raises to 21600 Hz. Ratios below 1 don't raise the
    // limit. The lower bound is itself capped, because std::clamp needs it no higher than the
    // upper one.
    preCutoffHz = std::clamp (std::min (openPre, 0.45f * sr / std::max (1.0f, ratio)), std::min (200.0f, 0.45f * sr), 0.45f * sr);
    const auto openPost = tone < 0.0f ? 1500.0f : 1500.0f * std::pow (14.0f, t);
    postCutoffHz = std::clamp (openPost, std::min (1500.0f, 0.42f * sr), 0.42f * sr);
    preLowPass = lowPassAt (preCutoffHz);
    postLowPass = lowPassAt (postCutoffHz);
    preLowPassLanes = lanesOf (preLowPass);
    postLowPassLanes = lanesOf (postLowPass);
    // Must be rebuilt with preLowPass, or the AVX spans would filter differently from the
    // four-lane steps.
    for (size_t k = 0; k < 5; ++k)
        for (size_t lane = 0; lane < 8; ++lane)
            prePitchCascade[k][lane] = lane < 4 ? highPass[k] : preLowPass[k];
    cachedTone = tone;
    cachedRatio = ratio;
    coefficientsValid = true;
}

// The AVX variant may run only where prepare found AVX. False from either means that no state,
// countdown or output was touched.
bool ShimmerFeedbackFilter::processPrePitchSpan (const float (*inputs)[4], __m128* outputs, int numFrames) noexcept
{
    return useAvx ? processPrePitchSpanAvx (inputs, outputs, numFrames) : processPrePitchSpanSteps (inputs, outputs, numFrames);
}

bool ShimmerFeedbackFilter::processPrePitchSpanAvx (const float (*inputs)[4], __m128* outputs, int numFrames) noexcept
{
    // Success has already moved the countdown, so nothing after this may refuse the span.
    if (!takePrePitchSpan (numFrames))
        return false;
    if (numFrames < 1)
        return true;
    auto s = loadPrePitchStates();
    const auto pole = _mm_set1_ps (dcPole);
    // Each call moves the DC blocker on by one frame, so frames must be fetched once each and in
    // order.
    const auto input = [&] (int i) noexcept { return blockDcLanes (_mm_loadu_ps (inputs[i]), s.dcInput, s.dcOutput, pole); };
    // The path's whole span with its length known here, so that its frames
    // run straight through with no count to keep, each pair of frames'
    // outputs checked and stored in one vector.
    if (numFrames == wholeSpan)
    {
        const auto zero = _mm256_setzero_ps();
        // One store covers outputs[i] and outputs[i + 1]; y - y equals 0 only in finite lanes, so
        // the mask zeroes the others.
        BiquadCascade::runJoinedInPairs<wholeSpan> (highPassLanes.c, preLowPassLanes.c, prePitchCascade, s.highPass, s.lowPass, input,
                                                    [outputs, zero] (int i, __m256 y) noexcept __attribute__ ((target ("avx"), always_inline))
                                                    { _mm256_storeu_ps ((float*)(outputs + i), _mm256_and_ps (y, _mm256_cmp_ps (_mm256_sub_ps (y, y), zero, _CMP_EQ_OQ))); });
    }
    else
    {
        BiquadCascade::runJoined (highPassLanes.c, preLowPassLanes.c, prePitchCascade, s.highPass, s.lowPass, numFrames, input,
                                  [outputs] (int i, __m128 y) noexcept { outputs[i] = finiteOrZeroLanes (y); });
    }
    storePrePitchStates (s);
    return true;
}

// A false return has already written outputs, which the clipped run then overwrites. That run
// reads inputs again, so the two buffers must not overlap.
template <bool clip>
bool ShimmerFeedbackFilter::runPostPitchSpan (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept
{
    // The clipper changes only lanes above 2, which are rare: the span runs
    // without it, noting the largest magnitude it met, and runs again with
    // it from the same states when one was above 2.
    const auto& c = postLowPassLanes;
    const auto signBit = _mm_set1_ps (-0.0f);
    auto s0 = _mm_load_ps (lanes.postLowPass0.data()), s1 = _mm_load_ps (lanes.postLowPass1.data());
    auto largest = _mm_setzero_ps();
    for (int i = 0; i < numFrames; ++i)
    {
        // runBiquad with its states in registers.
        auto x = finiteOrZeroLanes (inputs[i]);
        // x is already finite here, which the peak needs: _mm_max_ps would hand on a NaN, and the
        // next frame would then replace it and lose the earlier peaks.
        if constexpr (clip)
            x = clipLanes (x);
        else
            largest = _mm_max_ps (largest, _mm_andnot_ps (signBit, x));
        const auto y = _mm_add_ps (_mm_mul_ps (c[0], x), s0);
        // Needs the old s1, so s1 is updated after it.
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y));
        _mm_storeu_ps (outputs[i], finiteOrZeroLanes (y));
    }
    // Strictly above 2, as in clipLanes: 2.0 passes unchanged, while 2.5 would become 2 + 2
    // tanh(0.25), about 2.49.
    if (!clip && _mm_movemask_ps (_mm_cmpgt_ps (largest, _mm_set1_ps (2.0f))) != 0)
        return false;
    // Stored only once the run is accepted, so a rerun starts from the same states.
    _mm_store_ps (lanes.postLowPass0.data(), s0);
    _mm_store_ps (lanes.postLowPass1.data(), s1);
    return true;
}

// Only the checks and the peak work on two frames together. The biquad is recursive, so the second
// frame of a pair needs the states the first one leaves.
bool ShimmerFeedbackFilter::runPostPitchWholeSpanEight (const __m128* inputs, float (*outputs)[4]) noexcept
{
    const auto& c = postLowPassLanes;
    const auto zero = _mm256_setzero_ps(), signBit = _mm256_set1_ps (-0.0f);
    // finiteOrZeroLanes on two frames.
    const auto finiteOrZero = [zero] (__m256 x) noexcept __attribute__ ((target ("avx"), always_inline))
    { return _mm256_and_ps (x, _mm256_cmp_ps (_mm256_sub_ps (x, x), zero, _CMP_EQ_OQ)); };
    auto s0 = _mm_load_ps (lanes.postLowPass0.data()), s1 = _mm_load_ps (lanes.postLowPass1.data());
    // runBiquad's steps with its states in registers.
    const auto step = [&c, &s0, &s1] (__m128 x) noexcept __attribute__ ((target ("avx"), always_inline))
    {
        const auto y = _mm_add_ps (_mm_mul_ps (c[0], x), s0);
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y));
        return y;
    };
    auto largest = zero;
#pragma GCC unroll 4
    for (int i = 0; i < wholeSpan; i += 2)
    {
        const auto x = finiteOrZero (_mm256_loadu_ps ((const float*)(inputs + i)));
        largest = _mm256_max_ps (largest, _mm256_andnot_ps (signBit, x));
        const auto first = step (_mm256_castps256_ps128 (x));
        const auto second = step (_mm256_extractf128_ps (x, 1));
        _mm256_storeu_ps (outputs[i], finiteOrZero (_mm256_insertf128_ps (_mm256_castps128_ps256 (first), second, 1)));
    }
    // All eight lanes count, so one loud channel in one frame rejects the whole span.
    if (_mm256_movemask_ps (_mm256_cmp_ps (largest, _mm256_set1_ps (2.0f), _CMP_GT_OQ)) != 0)
        return false;
    _mm_store_ps (lanes.postLowPass0.data(), s0);
    _mm_store_ps (lanes.postLowPass1.data(), s1);
    return true;
}

void ShimmerFeedbackFilter::processPostPitchSpan (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept
{
    if (useAvx)
        processPostPitchSpanAvx (inputs, outputs, numFrames);
    else
        processPostPitchSpanSteps (inputs, outputs, numFrames);
}

void ShimmerFeedbackFilter::processPostPitchSpanAvx (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept
{
    // The path's whole span with its length known here, so that its frames
    // run straight through with no count to keep.
    if (prepared && numFrames == wholeSpan)
    {
        if (!runPostPitchWholeSpanEight (inputs, outputs))
            runClippedPostPitchSpan (inputs, outputs, wholeSpan);
        return;
    }
    processPostPitchSpanSteps (inputs, outputs, numFrames);
}

void ShimmerFeedbackFilter::processPostPitchSpanSteps (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept
{
    // Unlike the pre-pitch span, this one has no way to refuse, so it must fill every output.
    if (!prepared)
    {
        for (int i = 0; i < numFrames; ++i)
            _mm_storeu_ps (outputs[i], _mm_setzero_ps());
        return;
    }
    if (!runPostPitchSpan<false> (inputs, outputs, numFrames))
        runClippedPostPitchSpan (inputs, outputs, numFrames);
}

// The result can be ignored, as the clipped run never returns false.
void ShimmerFeedbackFilter::runClippedPostPitchSpan (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept
{
    runPostPitchSpan<true> (inputs, outputs, numFrames);
}

bool ShimmerFeedbackFilter::takePrePitchSpan (int numFrames) noexcept
{
    // Held ramps give their targets; the coefficients then stay as they are
    // when the countdown outlasts the span or the refresh finds them current.
    if (!prepared || toneRamp.isSmoothing() || ratioRamp.isSmoothing())
        return false;
    // The same pair that processPrePitch hands to updateCoefficients. Taking the larger ratio
    // closes the low-pass at once for a rising shift and opens it only as the ramp falls.
    const auto tone = toneRamp.getTargetValue(), ratio = std::max (storedRatio, ratioRamp.getTargetValue());
    // A refresh falls on the frame that takes the countdown below 0: with 8 left, eight frames
    // pass without one, but with 7 left the eighth frame would refresh.
    if (coefficientCountdown < numFrames && !(coefficientsValid && tone == cachedTone && ratio == cachedRatio))
        return false;
    // From 3, eight frames give -5 and then 59, just as single frames would: three count down to
    // 0, the fourth sets 63 and four more reach 59.
    coefficientCountdown -= numFrames;
    while (coefficientCountdown < 0)
        coefficientCountdown += 64; // the refresh found nothing to do and counted 63 again
    return true;
}

ShimmerFeedbackFilter::PrePitchStates ShimmerFeedbackFilter::loadPrePitchStates() const noexcept
{
    // The aligned loads rely on the alignas (16) in Lanes, and the values must follow the field
    // order of PrePitchStates.
    return {_mm_load_ps (lanes.dcPreviousInput.data()),
            _mm_load_ps (lanes.dcPreviousOutput.data()),
            {_mm_load_ps (lanes.highPass0.data()), _mm_load_ps (lanes.highPass1.data())},
            {_mm_load_ps (lanes.preLowPass0.data()), _mm_load_ps (lanes.preLowPass1.data())}};
}

// Must follow the span's last frame, or the next frame would continue from stale states.
void ShimmerFeedbackFilter::storePrePitchStates (const PrePitchStates& s) noexcept
{
    _mm_store_ps (lanes.dcPreviousInput.data(), s.dcInput);
    _mm_store_ps (lanes.dcPreviousOutput.data(), s.dcOutput);
    _mm_store_ps (lanes.highPass0.data(), s.highPass[0]);
    _mm_store_ps (lanes.highPass1.data(), s.highPass[1]);
    _mm_store_ps (lanes.preLowPass0.data(), s.lowPass[0]);
    _mm_store_ps (lanes.preLowPass1.data(), s.lowPass[1]);
}

bool ShimmerFeedbackFilter::processPrePitchSpanSteps (const float (*inputs)[4], __m128* outputs, int numFrames) noexcept
{
    if (!takePrePitchSpan (numFrames))
        return false;
    auto s = loadPrePitchStates();
    const auto pole = _mm_set1_ps (dcPole);
    const auto biquad = [] (const BiquadLanes& c, __m128 (&states)[2], __m128 x) noexcept
    {
        // runBiquad with its states in registers.
        const auto y = _mm_add_ps (_mm_mul_ps (c[0], x), states[0]);
        states[0] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), states[1]);
        states[1] = _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y));
        return y;
    };
    for (int i = 0; i < numFrames; ++i)
    {
        // The same order as processPrePitch: DC blocker, high-pass, low-pass. Only the final
        // output is checked for finiteness.
        const auto high = biquad (highPassLanes, s.highPass, blockDcLanes (_mm_loadu_ps (inputs[i]), s.dcInput, s.dcOutput, pole));
        outputs[i] = finiteOrZeroLanes (biquad (preLowPassLanes, s.lowPass, high));
    }
    storePrePitchStates (s);
    return true;
}
} // namespace marlume::fx
