#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace marlume::fx
{
/** The rotary's 800 Hz band split: one trapezoidal state-variable section
    with damping 2 whose low band and inverted high band sum to an all-pass.
    A section that blows up (beyond 10^6) clears itself. Audio thread. */
class RotaryCrossover
{
public:
    void prepare (double rate, float crossoverHz) noexcept
    {
        sampleRate = rate;
        auto fc = (double)crossoverHz;
        if (!std::isfinite (fc))
            fc = 800.0;
        else if (fc < 100.0)
            fc = 100.0;
        else
            fc = std::min (fc, 0.45 * rate);
        g = (float)std::tan (3.141592653589793 * fc / rate);
        k = 2.0f;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        reset();
    }

    void reset() noexcept { states = {}; }

    /** (low, inverted high) of one channel. */
    std::pair<float, float> processSample (int channel, float x) noexcept
    {
        auto& s = states[(std::size_t)channel];
        const auto w3 = x - s[1];
        const auto w1 = a1 * s[0] + a2 * w3;
        const auto w2 = s[1] + a2 * s[0] + a3 * w3;
        const auto ic1 = 2.0f * w1 - s[0];
        const auto ic2 = 2.0f * w2 - s[1];
        if (!(std::abs (ic1) <= 1.0e6f) || !(std::abs (ic2) <= 1.0e6f))
        {
            s = {};
            return {0.0f, 0.0f};
        }
        s[0] = std::abs (ic1) < 1.0e-24f ? 0.0f : ic1;
        s[1] = std::abs (ic2) < 1.0e-24f ? 0.0f : ic2;
        const auto low = w2;
        const auto high = x - k * w1 - w2;
        return {low, -high};
    }

    /** processSample on n samples of both channels: the same operations
        channel for channel, both in one register, the states held in
        registers over the stretch. */
    void processBlock (const float* inL, const float* inR, float* lowL, float* lowR, float* highL, float* highR, int n) noexcept
    {
        auto s0 = _mm_setr_ps (states[0][0], states[1][0], 0.0f, 0.0f);
        auto s1 = _mm_setr_ps (states[0][1], states[1][1], 0.0f, 0.0f);
        const auto a1s = _mm_set1_ps (a1), a2s = _mm_set1_ps (a2), a3s = _mm_set1_ps (a3), ks = _mm_set1_ps (k), two = _mm_set1_ps (2.0f);
        const auto signBit = _mm_set1_ps (-0.0f), ceiling = _mm_set1_ps (1.0e6f), tiny = _mm_set1_ps (1.0e-24f);
        for (int i = 0; i < n; ++i)
        {
            const auto x = _mm_setr_ps (inL[i], inR[i], 0.0f, 0.0f);
            const auto w3 = _mm_sub_ps (x, s1);
            const auto w1 = _mm_add_ps (_mm_mul_ps (a1s, s0), _mm_mul_ps (a2s, w3));
            const auto w2 = _mm_add_ps (_mm_add_ps (s1, _mm_mul_ps (a2s, s0)), _mm_mul_ps (a3s, w3));
            const auto ic1 = _mm_sub_ps (_mm_mul_ps (two, w1), s0);
            const auto ic2 = _mm_sub_ps (_mm_mul_ps (two, w2), s1);

            // A channel beyond 10^6 (or NaN) clears its section and gives silence.
            const auto magnitude1 = _mm_andnot_ps (signBit, ic1), magnitude2 = _mm_andnot_ps (signBit, ic2);
            const auto blown = _mm_or_ps (_mm_cmpnle_ps (magnitude1, ceiling), _mm_cmpnle_ps (magnitude2, ceiling));
            s0 = _mm_andnot_ps (_mm_or_ps (blown, _mm_cmplt_ps (magnitude1, tiny)), ic1);
            s1 = _mm_andnot_ps (_mm_or_ps (blown, _mm_cmplt_ps (magnitude2, tiny)), ic2);

            const auto high = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (ks, w1)), w2);
            const auto low = _mm_andnot_ps (blown, w2);
            const auto invertedHigh = _mm_andnot_ps (blown, _mm_xor_ps (high, signBit));
            _mm_store_ss (lowL + i, low);
            _mm_store_ss (lowR + i, _mm_shuffle_ps (low, low, _MM_SHUFFLE (1, 1, 1, 1)));
            _mm_store_ss (highL + i, invertedHigh);
            _mm_store_ss (highR + i, _mm_shuffle_ps (invertedHigh, invertedHigh, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        alignas (16) float lanes[2][4];
        _mm_store_ps (lanes[0], s0);
        _mm_store_ps (lanes[1], s1);
        states[0] = {lanes[0][0], lanes[1][0]};
        states[1] = {lanes[0][1], lanes[1][1]};
    }

private:
    double sampleRate = 48000.0;
    float g = 0.0f, k = 2.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    std::array<std::array<float, 2>, 2> states{};
};
} // namespace marlume::fx
