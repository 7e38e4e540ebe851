/*
 * Makes two partly correlated streams of low-passed noise, one for each voice, from three random
 * generators. The generator called left is shared by both outputs, while right and mono each
 * belong to one of them. next() makes one sample and fill() a block with the same arithmetic in
 * SSE lanes; both load and store the same members, so calls to them can be mixed freely. prepare
 * seeds the generators and then has configure derive the coefficients for the new rate.
 */
#include "fx/effects/bbd_chorus/BbdNoiseModel.h"

#include "fx/effects/shared/SplitMix64.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
// Advances the state in place and returns it. Zero maps to itself, so the state must start
// nonzero; it then stays nonzero.
std::uint32_t xorshift (std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float lowPass (float& state, float smoothing, std::uint32_t u) noexcept
{
    // Maps the 32-bit draw onto -1 to 1: 2^31 gives 0 and 3 * 2^30 gives 0.5.
    const auto value = (float)((double)u * 0x1.0p-31 - 1.0);
    state = smoothing * state + (1.0f - smoothing) * value;
    if (std::abs (state) < 1.0e-24f)
        state = 0.0f;
    return state;
}
} // namespace

void BbdNoiseModel::prepare (double rate, std::uint64_t seed) noexcept
{
    sampleRate = std::max (8000.0, rate);
    std::uint32_t states[3];
    for (std::uint64_t i = 1; i <= 3; ++i)
    {
        // Setting the low bit makes seeds 6 and 7 give the same noise; the multiple of the
        // increment gives each generator its own start.
        const auto z = (std::uint32_t)SplitMix64::mix ((seed | 1u) + i * SplitMix64::increment);
        // A zero would leave xorshift stuck at zero.
        states[i - 1] = z != 0 ? z : 0x01234567u;
    }
    stereoState = {states[0], states[1]};
    monoState = states[2];
    stereoNoise = {};
    monoNoise = 0.0f;

    // configure computes the gain from a level, so the current gain is turned back into dB: 0.1
    // becomes -20. A gain of 0 has no logarithm and takes -80 dB, which is a gain of 0.0001.
    const auto level = gain > 0.0f ? 20.0f * std::log10 (gain) : -80.0f;
    // Otherwise configure would see unchanged arguments and keep the smoothing of the old sample
    // rate.
    ready = false;
    configure (level, cutoffHz, correlation);
}

void BbdNoiseModel::configure (float level, float cutoff, float correlationToUse) noexcept
{
    if (ready && level == levelDb && cutoff == cutoffHz && correlationToUse == correlation)
        return;

    levelDb = level;
    cutoffHz = cutoff;
    correlation = correlationToUse;
    gain = std::pow (10.0f, level / 20.0f);
    // A cutoff of 1 kHz at 48 kHz gives exp(-0.131), about 0.88 of the old state kept per sample.
    smoothing = (float)std::exp (-2.0 * 3.141592653589793 * cutoff / sampleRate);
    // The squares of the two weights add up to 1, so the correlation does not alter the noise
    // power. With 0.5 the weights are 0.5 and 0.87. The max keeps the root real if the correlation
    // exceeds 1 in size.
    independence = std::sqrt (std::max (0.0f, 1.0f - correlation * correlation));
    ready = true;
}

namespace
{
/** One sample of the three generators: the two voices' noise. */
struct Generators
{
    std::uint32_t left, right, mono;
    float leftNoise, rightNoise, monoNoise;

    __attribute__ ((always_inline)) std::array<float, 2> next (float smoothing, float correlation, float independence, float gain) noexcept
    {
        const auto zL = lowPass (leftNoise, smoothing, xorshift (left));
        const auto zR = lowPass (rightNoise, smoothing, xorshift (right));
        const auto zM = lowPass (monoNoise, smoothing, xorshift (mono));
        const auto common = 3.0f * correlation * zL;
        return {gain * (3.0f * independence * zR + common), gain * (3.0f * independence * zM + common)};
    }
};
} // namespace

std::array<float, 2> BbdNoiseModel::next() noexcept
{
    // Filled by position, so this list must follow the member order of Generators.
    Generators g{stereoState[0], stereoState[1], monoState, stereoNoise[0], stereoNoise[1], monoNoise};
    const auto out = g.next (smoothing, correlation, independence, gain);
    stereoState = {g.left, g.right};
    monoState = g.mono;
    stereoNoise = {g.leftNoise, g.rightNoise};
    monoNoise = g.monoNoise;
    return out;
}

void BbdNoiseModel::fill (float* a, float* b, int n) noexcept
{
    // The three generators side by side, left, right and mono in lanes 0, 1
    // and 2: next()'s operations lane for lane. The draw's value,
    // u / 2^31 - 1 in double then rounded to float, is the integer u - 2^31
    // (u with its top bit flipped, read as signed) rounded once to float and
    // scaled by 2^-31, both exactly: the same float.
    const auto signFlip = _mm_set1_epi32 ((int)0x80000000u);
    const auto scale = _mm_set1_ps (0x1.0p-31f), smoothingLanes = _mm_set1_ps (smoothing), rest = _mm_set1_ps (1.0f - smoothing);
    const auto tiny = _mm_set1_ps (1.0e-24f), signBit = _mm_set1_ps (-0.0f), gainLanes = _mm_set1_ps (gain);
    // Lane 0 carries the shared part, lanes 1 and 2 the separate ones. Lane 3 is idle: its weight
    // is 0 and its state is not kept.
    const auto weights = _mm_setr_ps (3.0f * correlation, 3.0f * independence, 3.0f * independence, 0.0f);
    auto states = _mm_setr_epi32 ((int)stereoState[0], (int)stereoState[1], (int)monoState, 1);
    auto filtered = _mm_setr_ps (stereoNoise[0], stereoNoise[1], monoNoise, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        states = _mm_xor_si128 (states, _mm_slli_epi32 (states, 13));
        // A logical shift, as on the unsigned scalar; an arithmetic one would drag the top bit
        // down and change the sequence.
        states = _mm_xor_si128 (states, _mm_srli_epi32 (states, 17));
        states = _mm_xor_si128 (states, _mm_slli_epi32 (states, 5));
        const auto value = _mm_mul_ps (_mm_cvtepi32_ps (_mm_xor_si128 (states, signFlip)), scale);
        filtered = _mm_add_ps (_mm_mul_ps (smoothingLanes, filtered), _mm_mul_ps (rest, value));
        filtered = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (signBit, filtered), tiny), filtered);

        // common = 3·correlation·zL, added to each voice's own 3·independence·z.
        const auto scaled = _mm_mul_ps (weights, filtered);
        // The shared lane is added to every lane. Lane 0 then holds it twice and is not used;
        // lanes 1 and 2 are the outputs for a and b.
        const auto out = _mm_mul_ps (gainLanes, _mm_add_ps (scaled, _mm_shuffle_ps (scaled, scaled, _MM_SHUFFLE (0, 0, 0, 0))));
        _mm_store_ss (a + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        _mm_store_ss (b + i, _mm_movehl_ps (out, out));
    }

    alignas (16) std::uint32_t words[4];
    alignas (16) float noises[4];
    // Stored back so that the next call, of either kind, carries on the same sequence.
    _mm_store_si128 ((__m128i*)words, states);
    _mm_store_ps (noises, filtered);
    stereoState = {words[0], words[1]};
    monoState = words[2];
    stereoNoise = {noises[0], noises[1]};
    monoNoise = noises[2];
}

} // namespace marlume::fx
