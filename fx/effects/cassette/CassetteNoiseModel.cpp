/*
 * Makes stereo tape noise from three xorshift streams, one shared and one for each channel. Each
 * channel's mix feeds two one-pole lowpasses: the mix minus the first is the hiss, the second is
 * the rumble. prepare sets seeds, coefficients and gains, updateLevel sets the loudness, and
 * render and addBlock advance the same states, so calls to the two can be interleaved without a
 * break in the sequence.
 */
#include "fx/effects/cassette/CassetteNoiseModel.h"

#include "fx/effects/cassette/CassetteRandomLane.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void CassetteNoiseModel::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t seed) noexcept
{
    using cassette_random::seedStream;

    profile = newProfile;
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    constexpr auto twoPi = 6.283185307179586;

    commonState = seedStream (seed, 0x71374491u);
    channelState[0] = seedStream (seed, 0xb5c0fbcfu);
    channelState[1] = seedStream (seed, 0xe9b5dba5u);

    // Each is 1 − exp (−2πf / rate), the share of the remaining distance a one-pole filter covers
    // per sample: 4200 Hz at 48 kHz gives about 0.42, 160 Hz about 0.021.
    hissCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * profile.hissSplitHz / rate));
    rumbleCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * profile.rumbleLowpassHz / rate));
    hissState[0] = hissState[1] = 0.0f;
    rumbleState[0] = rumbleState[1] = 0.0f;
    // Floor and makeup add in dB: −34 + 9 = −25 dB, an amplitude of about 0.056.
    baseLevel = std::pow (10.0f, (profile.noiseFloorDb + profile.noiseMakeupDb) / 20.0f);
    rumbleMix = std::pow (10.0f, profile.rumbleLevelDb / 20.0f);
    level = 0.0f;
}

void CassetteNoiseModel::updateLevel (float noise, float noiseDb) noexcept
{
    // A NaN slips through both comparisons and is caught by the isfinite test below, while
    // positive infinity becomes 1. A noise of 0.5 gives 0.25 of the base level at 0 dB.
    const auto nc = noise < 0.0f ? 0.0f : std::min (noise, 1.0f);
    level = nc == 0.0f || !std::isfinite (nc) ? 0.0f : nc * nc * baseLevel * std::pow (10.0f, noiseDb / 20.0f);
}

void CassetteNoiseModel::render (float& left, float& right) noexcept
{
    using namespace cassette_random;

    // The negated test also treats a NaN level as silence. The filter states stay put along with
    // the streams.
    if (!(level > 0.0f))
    {
        left = right = 0.0f;
        return;
    }

    commonState = xorshift (commonState);
    const auto common = bipolar (commonState) * profile.noiseCommonLevel;
    channelState[0] = xorshift (channelState[0]);
    channelState[1] = xorshift (channelState[1]);

    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const auto h = common + profile.noiseChannelLevel * bipolar (channelState[c]);
        // The filter moves first and the hiss is taken against its new state; addBlock keeps this
        // order, and its samples match only while both do.
        hissState[c] += hissCoefficient * (h - hissState[c]);
        rumbleState[c] += rumbleCoefficient * (h - rumbleState[c]);
        out[c] = level * ((h - hissState[c]) + rumbleMix * rumbleState[c]);
    }

    left = out[0];
    right = out[1];
}

void CassetteNoiseModel::addBlock (float* left, float* right, int n) noexcept
{
    if (!(level > 0.0f))
    {
        // render gives 0 here: x + 0 leaves every sample as it is but -0.
        for (int i = 0; i < n; ++i)
        {
            left[i] += 0.0f;
            right[i] += 0.0f;
        }
        return;
    }

    // The three streams side by side, common, left and right in lanes 0, 1
    // and 2, and the two channels' filters in lanes 1 and 2: render()'s
    // operations lane for lane (bipolar's steps are exact in every lane).
    const auto unitScale = _mm_set1_ps (1.0f / 16777216.0f), two = _mm_set1_ps (2.0f), one = _mm_set1_ps (1.0f);
    const auto commonLevel = _mm_set1_ps (profile.noiseCommonLevel), channelLevel = _mm_set1_ps (profile.noiseChannelLevel);
    const auto hiss = _mm_set1_ps (hissCoefficient), rumble = _mm_set1_ps (rumbleCoefficient), mix = _mm_set1_ps (rumbleMix), gain = _mm_set1_ps (level);
    // Lane 3 belongs to no stream: its results are neither written out nor saved.
    auto states = _mm_setr_epi32 ((int)commonState, (int)channelState[0], (int)channelState[1], 1);
    auto hissStates = _mm_setr_ps (0.0f, hissState[0], hissState[1], 0.0f);
    auto rumbleStates = _mm_setr_ps (0.0f, rumbleState[0], rumbleState[1], 0.0f);
    for (int i = 0; i < n; ++i)
    {
        states = _mm_xor_si128 (states, _mm_slli_epi32 (states, 13));
        states = _mm_xor_si128 (states, _mm_srli_epi32 (states, 17));
        states = _mm_xor_si128 (states, _mm_slli_epi32 (states, 5));
        // The shift leaves 24 bits, which a float holds exactly and the signed conversion reads as
        // positive. A value of 8388608 scales to 0.5 and maps to 0; the range is −1 to just under
        // 1.
        const auto draws = _mm_sub_ps (_mm_mul_ps (two, _mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (states, 8)), unitScale)), one);
        const auto shared = _mm_mul_ps (_mm_shuffle_ps (draws, draws, _MM_SHUFFLE (0, 0, 0, 0)), commonLevel);
        const auto h = _mm_add_ps (shared, _mm_mul_ps (channelLevel, draws));
        hissStates = _mm_add_ps (hissStates, _mm_mul_ps (hiss, _mm_sub_ps (h, hissStates)));
        rumbleStates = _mm_add_ps (rumbleStates, _mm_mul_ps (rumble, _mm_sub_ps (h, rumbleStates)));
        const auto out = _mm_mul_ps (gain, _mm_add_ps (_mm_sub_ps (h, hissStates), _mm_mul_ps (mix, rumbleStates)));
        _mm_store_ss (left + i, _mm_add_ss (_mm_load_ss (left + i), _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1))));
        _mm_store_ss (right + i, _mm_add_ss (_mm_load_ss (right + i), _mm_movehl_ps (out, out)));
    }

    // Saving the lanes lets the next call go on from here, so a block may be split at any point
    // with the same result.
    alignas (16) std::uint32_t words[4];
    alignas (16) float hissLanes[4], rumbleLanes[4];
    _mm_store_si128 ((__m128i*)words, states);
    _mm_store_ps (hissLanes, hissStates);
    _mm_store_ps (rumbleLanes, rumbleStates);
    commonState = words[0];
    channelState[0] = words[1];
    channelState[1] = words[2];
    hissState[0] = hissLanes[1];
    hissState[1] = hissLanes[2];
    rumbleState[0] = rumbleLanes[1];
    rumbleState[1] = rumbleLanes[2];
}
} // namespace marlume::fx
