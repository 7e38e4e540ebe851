#include "fx/effects/cassette/CassetteMagneticStage.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void CassetteMagneticStage::prepare (const CassetteProfile& newProfile, double stageRate) noexcept
{
    profile = newProfile;
    const auto rate = stageRate > 0.0 ? stageRate : 48000.0;
    constexpr auto twoPi = 6.283185307179586;

    feedbackSmoothing = static_cast<float> (1.0 - std::exp (-twoPi * profile.feedbackLowpassHz / rate));
    split = static_cast<float> (1.0 - std::exp (-twoPi * profile.splitLowpassHz / rate));
    dcPole = static_cast<float> (1.0 - twoPi * profile.dcBlockHz / rate);
    character.valid = false;
    reset();
}

void CassetteMagneticStage::reset() noexcept
{
    for (auto& s : channels)
        s = {};
}

void CassetteMagneticStage::updateCharacter (float drive, float bias) noexcept
{
    if (character.valid && drive == character.cachedDrive && bias == character.cachedBias)
        return;

    const auto& p = profile;
    const auto d = drive < 0.0f ? 0.0f : std::min (1.0f, drive);
    const auto b = std::clamp (bias, -1.0f, 1.0f);
    const auto pos = std::max (b, 0.0f);
    const auto neg = std::max (-b, 0.0f);

    auto& k = character;
    k.inputGain = std::pow (10.0f, p.driveGainDb * d * d / 20.0f);

    const auto level = (1.0f - p.driveFloor) * d + p.driveFloor;
    const auto hardness = (p.positiveBiasSaturation * pos + p.saturationBase + p.negativeBiasSaturation * neg) * level;

    const auto w = 0.75f * d + 0.25f;
    const auto asymmetry = p.negativeBiasAsymmetry * neg * w;
    k.positiveHalf = (1.0f - asymmetry) * hardness;
    k.negativeHalf = (1.0f + asymmetry) * hardness;
    k.feedback = (1.0f - p.positiveBiasFeedbackCut * pos) * w * (p.negativeBiasFeedback * neg + p.feedbackBase);
    k.adaptive = p.adaptiveBase * (1.0f - 0.35f * neg) + p.positiveBiasAdaptive * pos;

    const auto ratio = ((k.positiveHalf + k.negativeHalf) * 0.5f) / std::max (1.0e-6f, p.saturationBase * level);
    k.outputGain = std::pow (k.inputGain, -p.outputCompensationExponent) * std::pow (ratio, p.saturationCompensationExponent);

    k.cachedDrive = drive;
    k.cachedBias = bias;
    k.valid = true;
}

void CassetteMagneticStage::processBlock (float* left, float* right, int n) noexcept
{
    const auto& k = character;
    const auto pairOf = [] (float l, float r) { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
    auto y1 = pairOf (channels[0].y1, channels[1].y1);
    auto lp = pairOf (channels[0].lp, channels[1].lp);
    auto ratio = pairOf (channels[0].ratio, channels[1].ratio);
    auto previous = pairOf (channels[0].yPrevious, channels[1].yPrevious);
    auto dc = pairOf (channels[0].dc, channels[1].dc);

    const auto inputGain = _mm_set1_ps (k.inputGain), feedback = _mm_set1_ps (k.feedback), adaptive = _mm_set1_ps (k.adaptive);
    const auto positiveHalf = _mm_set1_ps (k.positiveHalf), negativeHalf = _mm_set1_ps (k.negativeHalf), outputGain = _mm_set1_ps (k.outputGain);
    const auto splitLanes = _mm_set1_ps (split), smoothing = _mm_set1_ps (feedbackSmoothing), pole = _mm_set1_ps (dcPole);
    const auto one = _mm_set1_ps (1.0f), epsilon = _mm_set1_ps (1.0e-6f), floor = _mm_set1_ps (1.0e-30f), signBit = _mm_set1_ps (-0.0f);
    const auto magnitude = [signBit] (__m128 x) { return _mm_andnot_ps (signBit, x); };
    for (int i = 0; i < n; ++i)
    {
        const auto x = pairOf (left[i], right[i]);
        const auto u = _mm_add_ps (_mm_mul_ps (x, inputGain), _mm_mul_ps (feedback, y1));
        lp = _mm_add_ps (lp, _mm_mul_ps (splitLanes, _mm_sub_ps (u, lp)));
        const auto hp = _mm_sub_ps (u, lp);
        const auto absHp = magnitude (hp);
        ratio = _mm_add_ps (ratio, _mm_mul_ps (splitLanes, _mm_sub_ps (_mm_div_ps (absHp, _mm_add_ps (_mm_add_ps (magnitude (lp), absHp), epsilon)), ratio)));

        const auto negative = _mm_cmplt_ps (u, _mm_setzero_ps());
        const auto half = _mm_or_ps (_mm_and_ps (negative, negativeHalf), _mm_andnot_ps (negative, positiveHalf));
        const auto hardness = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (ratio, adaptive), one), half);
        const auto y = _mm_div_ps (u, _mm_add_ps (one, _mm_mul_ps (hardness, magnitude (u))));

        y1 = _mm_add_ps (y1, _mm_mul_ps (smoothing, _mm_sub_ps (y, y1)));
        dc = _mm_add_ps (_mm_sub_ps (y, previous), _mm_mul_ps (pole, dc));
        previous = y;
        dc = _mm_andnot_ps (_mm_cmplt_ps (magnitude (dc), floor), dc);

        const auto out = _mm_mul_ps (dc, outputGain);
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    alignas (16) float lanes[5][4];
    _mm_store_ps (lanes[0], y1);
    _mm_store_ps (lanes[1], lp);
    _mm_store_ps (lanes[2], ratio);
    _mm_store_ps (lanes[3], previous);
    _mm_store_ps (lanes[4], dc);
    for (std::size_t c = 0; c < 2; ++c)
        channels[c] = {lanes[0][c], lanes[1][c], lanes[2][c], lanes[3][c], lanes[4][c]};
}
} // namespace marlume::fx
