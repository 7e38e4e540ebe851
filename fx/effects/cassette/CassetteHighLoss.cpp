/*
 * Filters treble in a fixed order: split into low and high bands, compress the high band by its
 * envelope, apply the shelf, then the final low-pass. prepare sets the coefficients that depend on
 * the rate, updateControl those that follow the controls, and processBlock reads both without
 * changing them. The filter states live in channels, which processBlock loads at its start and
 * writes back at its end, so successive blocks join without a break.
 */
#include "fx/effects/cassette/CassetteHighLoss.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
float CassetteHighLoss::onePoleCoefficient (double frequency, double rate) noexcept
{
    constexpr auto twoPi = 6.283185307179586;
    // The exact pole of a one-pole low-pass whose gain is −3 dB at f.
    const auto omega = frequency < 1.0 ? twoPi / rate : twoPi * std::min (frequency, 0.499 * rate) / rate;
    // At a quarter of the rate the cosine is 0 and the coefficient is √3 − 1, about 0.732.
    // Frequencies are held between 1 Hz and 0.499 of the rate, so the corner stays below Nyquist.
    const auto c = std::cos (omega);
    return static_cast<float> (c - 1.0 + std::sqrt (c * c - 4.0 * c + 3.0));
}

void CassetteHighLoss::prepare (const CassetteProfile& newProfile, double rate) noexcept
{
    profile = newProfile;
    sampleRate = rate > 0.0 ? rate : 48000.0;

    toneCoefficient = onePoleCoefficient (profile.toneShelfHz, sampleRate);
    lossEndCoefficient = onePoleCoefficient (profile.highLossEndHz, sampleRate);
    splitCoefficient = onePoleCoefficient (profile.hfCompressionSplitHz, sampleRate);
    // Share of the remaining distance covered per sample: a 1 ms attack at 48 kHz gives about
    // 0.0206.
    attack = static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * profile.hfCompressionAttackMs * sampleRate)));
    release = static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * profile.hfCompressionReleaseMs * sampleRate)));

    // Neutral controls until updateControl runs: no compression, no shelf, and a final low-pass
    // with coefficient 1 that follows its input directly.
    lossCoefficient = 1.0f;
    shelfGain[0] = shelfGain[1] = 1.0f;
    drive = 0.0f;
    a1 = a2 = a3 = a4 = 0.0f;
    noLoss = true;
    reset();
}

void CassetteHighLoss::reset() noexcept
{
    for (auto& s : channels)
        s = {};
}

void CassetteHighLoss::updateControl (float newDrive, float bias, float highLoss, float toneLoss, float shelfLeft, float shelfRight) noexcept
{
    drive = newDrive < 0.0f ? 0.0f : std::min (1.0f, newDrive);
    const auto d2 = drive * drive;
    // Each coefficient carries its power of drive, so the polynomial that processBlock evaluates
    // in o is really one in o × drive. At full drive, o = 0.5 gives a treble gain of about 0.596
    // (−4.5 dB), and as o nears 1 it approaches 0.355 (−9 dB).
    a1 = -1.0356998f * drive;
    a2 = 0.53236735f * d2;
    a3 = -0.17141458f * d2 * drive;
    a4 = 0.029588122f * d2 * d2;

    const auto hc = std::clamp (highLoss, 0.0f, 1.0f);
    const auto pos = bias > 0.0f ? 1.0f + 0.1f * std::min (1.0f, bias) : 1.0f;
    const auto neg = bias < 0.0f ? std::min (1.0f, -bias) : 0.0f;
    // Positive bias raises the loss and negative bias lowers it: at full highLoss with no
    // toneLoss, bias +1 gives 1.1 and −1 gives 0.94. A positive toneLoss also lowers it. highLoss
    // multiplies the whole sum, so at 0 no wander can bring loss back.
    const auto f = hc * (pos - 0.06f * neg - 0.35f * toneLoss);

    const auto amount = f < 0.0f ? 0.0f : std::min (f, 1.25f);
    noLoss = amount == 0.0f;

    // An amount of 1 lands on lossEndCoefficient; larger amounts, up to 1.25, go past it and close
    // the filter further.
    lossCoefficient = std::pow (amount, profile.highLossCurve) * (lossEndCoefficient - 1.0f) + 1.0f;
    shelfGain[0] = std::pow (10.0f, (shelfLeft + 1.0f) * amount * profile.toneShelfDb / 20.0f);
    shelfGain[1] = std::pow (10.0f, (shelfRight + 1.0f) * amount * profile.toneShelfDb / 20.0f);
}

void CassetteHighLoss::processBlock (float* left, float* right, int n) noexcept
{
    const auto pairOf = [] (float l, float r) { return _mm_setr_ps (l, r, 0.0f, 0.0f); };
    auto split = pairOf (channels[0].split, channels[1].split);
    auto envelope = pairOf (channels[0].envelope, channels[1].envelope);
    auto tone = pairOf (channels[0].tone, channels[1].tone);
    auto loss = pairOf (channels[0].loss, channels[1].loss);

    const auto splitLanes = _mm_set1_ps (splitCoefficient), attackLanes = _mm_set1_ps (attack), releaseLanes = _mm_set1_ps (release);
    const auto toneLanes = _mm_set1_ps (toneCoefficient), lossLanes = _mm_set1_ps (lossCoefficient), shelf = pairOf (shelfGain[0], shelfGain[1]);
    const auto c1 = _mm_set1_ps (a1), c2 = _mm_set1_ps (a2), c3 = _mm_set1_ps (a3), c4 = _mm_set1_ps (a4);
    const auto one = _mm_set1_ps (1.0f), tenth = _mm_set1_ps (0.1f), signBit = _mm_set1_ps (-0.0f);
    const auto compress = drive != 0.0f, shelve = !noLoss;
    for (int i = 0; i < n; ++i)
    {
        const auto x = pairOf (left[i], right[i]);
        split = _mm_add_ps (split, _mm_mul_ps (splitLanes, _mm_sub_ps (x, split)));
        const auto hf = _mm_sub_ps (x, split);
        const auto absHf = _mm_andnot_ps (signBit, hf);
        const auto rising = _mm_cmpgt_ps (absHf, envelope);
        // Each lane picks its own rate through the mask, since one channel may be rising while the
        // other falls.
        const auto rate = _mm_or_ps (_mm_and_ps (rising, attackLanes), _mm_andnot_ps (rising, releaseLanes));
        envelope = _mm_add_ps (envelope, _mm_mul_ps (rate, _mm_sub_ps (absHf, envelope)));

        auto u = _mm_add_ps (hf, split); // a compression of 1
        if (compress)
        {
            const auto o = _mm_div_ps (envelope, _mm_add_ps (envelope, tenth));
            const auto compression = _mm_add_ps (one, _mm_mul_ps (o, _mm_add_ps (c1, _mm_mul_ps (o, _mm_add_ps (c2, _mm_mul_ps (o, _mm_add_ps (c3, _mm_mul_ps (o, c4))))))));
            u = _mm_add_ps (_mm_mul_ps (hf, compression), split);
        }
        // Updated even when the shelf is off, so its state is current once the loss returns.
        tone = _mm_add_ps (tone, _mm_mul_ps (toneLanes, _mm_sub_ps (u, tone)));
        if (shelve)
            u = _mm_add_ps (tone, _mm_mul_ps (shelf, _mm_sub_ps (u, tone)));
        loss = _mm_add_ps (loss, _mm_mul_ps (lossLanes, _mm_sub_ps (u, loss)));
        _mm_store_ss (left + i, loss);
        _mm_store_ss (right + i, _mm_shuffle_ps (loss, loss, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // _mm_store_ps needs 16-byte alignment. The rows follow the field order of ChannelState, which
    // the aggregate assignment below relies on.
    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], split);
    _mm_store_ps (lanes[1], envelope);
    _mm_store_ps (lanes[2], tone);
    _mm_store_ps (lanes[3], loss);
    for (std::size_t c = 0; c < 2; ++c)
        channels[c] = {lanes[0][c], lanes[1][c], lanes[2][c], lanes[3][c]};
}
} // namespace marlume::fx
