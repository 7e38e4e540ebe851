/*
 * Saturates the signal with a feedback path, using two sets of coefficients: rate-dependent ones
 * from prepare and the character that updateCharacter derives from drive and bias. constants
 * spreads both over SSE lanes, and step applies them to the channel states sample by sample. After
 * prepare, updateCharacter has to run before processing, or the previous character stays in use.
 */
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
    // First-order form of the pole: 10 Hz at 96 kHz gives about 0.99935.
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
    // Compares the raw arguments, which are also what gets cached, so a steady value outside the
    // clamped range still skips the work.
    if (character.valid && drive == character.cachedDrive && bias == character.cachedBias)
        return;

    const auto& p = profile;
    const auto d = drive < 0.0f ? 0.0f : std::min (1.0f, drive);
    const auto b = std::clamp (bias, -1.0f, 1.0f);
    const auto pos = std::max (b, 0.0f);
    const auto neg = std::max (-b, 0.0f);

    auto& k = character;
    // The decibels grow with the square of drive: 12 dB at drive 0.5 gives 3 dB, a gain of about
    // 1.41.
    k.inputGain = std::pow (10.0f, p.driveGainDb * d * d / 20.0f);

    const auto level = (1.0f - p.driveFloor) * d + p.driveFloor;
    const auto hardness = (p.positiveBiasSaturation * pos + p.saturationBase + p.negativeBiasSaturation * neg) * level;

    const auto w = 0.75f * d + 0.25f;
    // Moves hardness from the positive half to the negative one and keeps their mean: an asymmetry
    // of 0.2 gives factors of 0.8 and 1.2.
    const auto asymmetry = p.negativeBiasAsymmetry * neg * w;
    k.positiveHalf = (1.0f - asymmetry) * hardness;
    k.negativeHalf = (1.0f + asymmetry) * hardness;
    k.feedback = (1.0f - p.positiveBiasFeedbackCut * pos) * w * (p.negativeBiasFeedback * neg + p.feedbackBase);
    k.adaptive = p.adaptiveBase * (1.0f - 0.35f * neg) + p.positiveBiasAdaptive * pos;

    // The mean hardness relative to that at zero bias, so the second power below is 1 when bias is
    // 0. The floor prevents a division by zero.
    const auto ratio = ((k.positiveHalf + k.negativeHalf) * 0.5f) / std::max (1.0e-6f, p.saturationBase * level);
    k.outputGain = std::pow (k.inputGain, -p.outputCompensationExponent) * std::pow (ratio, p.saturationCompensationExponent);

    k.cachedDrive = drive;
    k.cachedBias = bias;
    k.valid = true;
}

CassetteMagneticStage::Constants CassetteMagneticStage::constants() const noexcept
{
    const auto& k = character;
    // The order must match the members of Constants. The last two entries split adaptive between
    // the old ratio and the new treble share, as step needs for its single division.
    return {_mm_set1_ps (k.inputGain), _mm_set1_ps (k.feedback), _mm_set1_ps (k.positiveHalf), _mm_set1_ps (k.negativeHalf), _mm_set1_ps (k.outputGain),
            _mm_set1_ps (split), _mm_set1_ps (feedbackSmoothing), _mm_set1_ps (dcPole), _mm_set1_ps (k.adaptive * (1.0f - split)),
            _mm_set1_ps (k.adaptive * split)};
}

void CassetteMagneticStage::processBlock (float* left, float* right, int n) noexcept
{
    // The upper two lanes carry zeros; the 1e-6 in step's sum keeps their division from becoming
    // 0/0.
    const auto pairOf = [] (float l, float r) { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
    Lanes s{pairOf (channels[0].y1, channels[1].y1), pairOf (channels[0].lp, channels[1].lp), pairOf (channels[0].ratio, channels[1].ratio),
            pairOf (channels[0].yPrevious, channels[1].yPrevious), pairOf (channels[0].dc, channels[1].dc)};
    const auto k = constants();
    for (int i = 0; i < n; ++i)
    {
        const auto out = step (s, k, pairOf (left[i], right[i]));
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // Rows in ChannelState order, with the previous output fourth, so the assignment below
    // restores each field for the next call.
    alignas (16) float lanes[5][4];
    _mm_store_ps (lanes[0], s.y1);
    _mm_store_ps (lanes[1], s.lp);
    _mm_store_ps (lanes[2], s.ratio);
    _mm_store_ps (lanes[3], s.previous);
    _mm_store_ps (lanes[4], s.dc);
    for (std::size_t c = 0; c < 2; ++c)
        channels[c] = {lanes[0][c], lanes[1][c], lanes[2][c], lanes[3][c], lanes[4][c]};
}
} // namespace marlume::fx
