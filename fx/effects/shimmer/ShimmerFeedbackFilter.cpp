#include "fx/effects/shimmer/ShimmerFeedbackFilter.h"


#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
} // namespace

__m128 ShimmerFeedbackFilter::runBiquad (const Biquad& c, std::array<float, 4>& s0, std::array<float, 4>& s1, __m128 x) noexcept
{
    // y = b0 x + s0; s0 = b1 x − a1 y + s1; s1 = b2 x − a2 y.
    const auto y = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (c[0]), x), _mm_load_ps (s0.data()));
    _mm_store_ps (s0.data(), _mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (c[1]), x), _mm_mul_ps (_mm_set1_ps (c[3]), y)), _mm_load_ps (s1.data())));
    _mm_store_ps (s1.data(), _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (c[2]), x), _mm_mul_ps (_mm_set1_ps (c[4]), y)));
    return y;
}

namespace
{
/** Lanes that are not finite become 0 (x − x is 0 only for a finite x). */
__m128 finiteOrZeroLanes (__m128 x) noexcept
{
    return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()));
}
} // namespace

ShimmerFeedbackFilter::Biquad ShimmerFeedbackFilter::lowPassAt (double hz) const noexcept
{
    const auto f = std::min (0.45 * sampleRate, hz);
    const auto w = twoPi * (f < 5.0 ? 5.0 : f) / sampleRate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    const auto a0 = 1.0 + alpha;
    return {(float)((1.0 - cosW) * 0.5 / a0), (float)((1.0 - cosW) / a0), (float)((1.0 - cosW) * 0.5 / a0), (float)(-2.0 * cosW / a0), (float)((1.0 - alpha) / a0)};
}

void ShimmerFeedbackFilter::prepare (double newSampleRate, float tone, float ratio)
{
    sampleRate = std::max (1.0, newSampleRate);
    storedTone = std::clamp (std::isfinite (tone) ? tone : 0.0f, 0.0f, 1.0f);
    storedRatio = std::clamp (std::isfinite (ratio) ? ratio : 1.0f, 0.125f, 8.0f);
    toneRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    toneRamp.setCurrentAndTargetValue (storedTone);
    ratioRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.1));
    ratioRamp.setCurrentAndTargetValue (storedRatio);
    dcPole = (float)std::exp (-twoPi * 8.0 / sampleRate);

    const auto w = twoPi * std::min (70.0, 0.45 * sampleRate) / sampleRate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    const auto a0 = 1.0 + alpha;
    highPass = {(float)((1.0 + cosW) * 0.5 / a0), (float)(-(1.0 + cosW) / a0), (float)((1.0 + cosW) * 0.5 / a0), (float)(-2.0 * cosW / a0), (float)((1.0 - alpha) / a0)};

    resetState();
    prepared = true;
}

void ShimmerFeedbackFilter::resetState() noexcept
{
    lanes = {};
    coefficientCountdown = 0;
    coefficientsValid = false;
}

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

void ShimmerFeedbackFilter::updateCoefficients (float tone, float ratio) noexcept
{
    if (coefficientsValid && tone == cachedTone && ratio == cachedRatio)
        return;

    const auto sr = (float)sampleRate;
    const auto t = std::min (1.0f, tone);
    const auto openPre = tone < 0.0f ? 2000.0f : 2000.0f * std::pow (10.5f, t);
    preCutoffHz = std::clamp (std::min (openPre, 0.45f * sr / std::max (1.0f, ratio)), std::min (200.0f, 0.45f * sr), 0.45f * sr);
    const auto openPost = tone < 0.0f ? 1500.0f : 1500.0f * std::pow (14.0f, t);
    postCutoffHz = std::clamp (openPost, std::min (1500.0f, 0.42f * sr), 0.42f * sr);
    preLowPass = lowPassAt (preCutoffHz);
    postLowPass = lowPassAt (postCutoffHz);
    cachedTone = tone;
    cachedRatio = ratio;
    coefficientsValid = true;
}

__m128 ShimmerFeedbackFilter::processPrePitch (__m128 x) noexcept
{
    if (!prepared)
        return _mm_setzero_ps();

    const auto tone = toneRamp.getNextValue();
    const auto ratio = ratioRamp.getNextValue();
    if (--coefficientCountdown < 0)
    {
        updateCoefficients (tone, std::max (storedRatio, ratio));
        coefficientCountdown = 63;
    }

    // Every channel at once, lane for lane the scalar steps.
    const auto dcOutput = _mm_load_ps (lanes.dcPreviousOutput.data());
    const auto y = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (dcPole), dcOutput), x), _mm_load_ps (lanes.dcPreviousInput.data()));
    _mm_store_ps (lanes.dcPreviousInput.data(), x);
    const auto tiny = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), y), _mm_set1_ps (1.0e-30f));
    _mm_store_ps (lanes.dcPreviousOutput.data(), _mm_andnot_ps (tiny, y));
    const auto high = runBiquad (highPass, lanes.highPass0, lanes.highPass1, y);
    return finiteOrZeroLanes (runBiquad (preLowPass, lanes.preLowPass0, lanes.preLowPass1, high));
}

__m128 ShimmerFeedbackFilter::processPostPitch (__m128 x) noexcept
{
    if (!prepared)
        return _mm_setzero_ps();

    x = finiteOrZeroLanes (x);
    // Above 2 the soft clipper bends towards ±4 (rare; channel by channel).
    if (_mm_movemask_ps (_mm_cmpgt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (2.0f))) != 0)
    {
        alignas (16) float values[4];
        _mm_store_ps (values, x);
        for (auto& value : values)
        {
            const auto magnitude = std::abs (value);
            if (magnitude > 2.0f)
                value = std::copysign (2.0f + 2.0f * std::tanh ((magnitude - 2.0f) * 0.5f), value);
        }
        x = _mm_load_ps (values);
    }
    return finiteOrZeroLanes (runBiquad (postLowPass, lanes.postLowPass0, lanes.postLowPass1, x));
}
} // namespace marlume::fx
