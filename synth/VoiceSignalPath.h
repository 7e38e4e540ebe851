#pragma once

#include "synth/filter/FilterTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

namespace marlume::synth
{
/**
    The audio arithmetic of one voice sample: the sources split into the
    filter 1 input F, the filter 2 input P, the share E carved out for filter
    2 and the unfiltered rest U; the two filters in series or parallel with
    their mixes; the amplifier; and the write into the output channels.

    Stateless: the voice owns the sources, filters and ramps and hands their
    values in. Threads: any; no allocation.
*/
struct VoiceSignalPath
{
    struct Stereo
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    static constexpr float vcoScale = 0.75f;
    static constexpr float subScale = 0.5f;
    static constexpr float voiceGain = 0.225f;

    /** One sample of the sources and the gains that route them. */
    struct Inputs
    {
        Stereo vco1;                         // V1 = 0.75 × level × VCO 1 output
        Stereo vco2;                         // V2
        Stereo noise;                        // N
        float sub = 0.0f;                    // S = 0.5 × sub sample, both channels
        std::array<float, 4> filter1Gains{}; // sub, VCO 1, VCO 2, noise; each 0..1
        std::array<float, 4> filter2Gains{}; // the same for filter 2 (0 while it is off)
        float driveGain = 1.0f;
        float outputGain = 1.0f;
        bool filter2Inputs = false; // compute E (and P in parallel routing)
        bool parallel = false;
    };

    struct Buses
    {
        Stereo filter1;    // F
        Stereo unfiltered; // U
        Stereo carved;     // E
        Stereo filter2;    // P (parallel routing only)
    };

    /** The bus drive: x × drive gain through the rational tanh fit (±1 beyond ±5,
        0 for a NaN), × output gain. */
    static float drive (float x, float driveGain, float outputGain) noexcept
    {
        const auto d = x * driveGain;
        float t;
        if (d == 0.0f)
            t = d; // the fit gives the signed zero back: a silent bus skips the division
        else if (d != d)
            t = 0.0f;
        else if (d >= 5.0f)
            t = 1.0f;
        else if (d <= -5.0f)
            t = -1.0f;
        else
        {
            const auto d2 = d * d;
            t = d * (135135.0f + d2 * (17325.0f + d2 * (378.0f + d2))) / (135135.0f + d2 * (62370.0f + d2 * (3150.0f + d2 * 28.0f)));
        }
        return t * outputGain;
    }

    static Stereo drive (Stereo x, float driveGain, float outputGain) noexcept
    {
        const auto l = drive (x.left, driveGain, outputGain);
        return {l, x.right == x.left ? l : drive (x.right, driveGain, outputGain)};
    }

    /** The bus sums before the drive: a for filter 1, b for the unfiltered
        rest, c for the carved share and d for filter 2 in parallel (c and d
        only where the inputs ask for them, else 0). */
    struct Premix
    {
        Stereo a, b, c, d;
    };

    // Always inlined, like route: the callers run them per sample.
    [[gnu::always_inline]] static inline Premix premix (const Inputs& in) noexcept
    {
        const auto [gSub, gV1, gV2, gNoise] = in.filter1Gains;
        const auto [hSub, hV1, hV2, hNoise] = in.filter2Inputs ? in.filter2Gains : std::array<float, 4>{};

        const auto mix2 = [] (float a, Stereo x, float b, Stereo y) noexcept
        {
            return Stereo{a * x.left + b * y.left, a * x.right + b * y.right};
        };

        Premix m;
        m.a = mix2 (gV1, in.vco1, gV2, in.vco2);
        m.b = mix2 (1.0f - gV1, in.vco1, 1.0f - gV2, in.vco2);
        if (in.filter2Inputs)
        {
            m.c = mix2 (hV1 * (1.0f - gV1), in.vco1, hV2 * (1.0f - gV2), in.vco2);
            if (in.parallel)
                m.d = mix2 (hV1, in.vco1, hV2, in.vco2);
        }
        return m;
    }

    /** The buses from premix's sums after the drive, with the noise and the sub. */
    [[gnu::always_inline]] static inline Buses assemble (const Inputs& in, const Premix& driven) noexcept
    {
        const auto [gSub, gV1, gV2, gNoise] = in.filter1Gains;
        const auto [hSub, hV1, hV2, hNoise] = in.filter2Inputs ? in.filter2Gains : std::array<float, 4>{};
        const auto& a = driven.a;
        const auto& b = driven.b;

        Buses out;
        if (in.filter2Inputs)
        {
            const auto& c = driven.c;
            const auto noiseShare = hNoise * (1.0f - gNoise);
            const auto subShare = hSub * (1.0f - gSub);
            out.carved = {c.left + noiseShare * in.noise.left + subShare * in.sub,
                          c.right + noiseShare * in.noise.right + subShare * in.sub};

            if (in.parallel)
            {
                const auto& d = driven.d;
                out.filter2 = {d.left + hNoise * in.noise.left + hSub * in.sub,
                               d.right + hNoise * in.noise.right + hSub * in.sub};
            }
        }

        out.filter1 = {a.left + gNoise * in.noise.left + gSub * in.sub,
                       a.right + gNoise * in.noise.right + gSub * in.sub};
        out.unfiltered = {b.left + (1.0f - gNoise) * in.noise.left + (1.0f - gSub) * in.sub - out.carved.left,
                          b.right + (1.0f - gNoise) * in.noise.right + (1.0f - gSub) * in.sub - out.carved.right};
        return out;
    }

    // Always inlined: each caller runs it per sample, and a caller that holds
    // some inputs still for a call lets the compiler set their part up once.
    [[gnu::always_inline]] static inline Buses route (const Inputs& in) noexcept
    {
        const auto m = premix (in);
        Premix driven;
        driven.a = drive (m.a, in.driveGain, in.outputGain);
        driven.b = drive (m.b, in.driveGain, in.outputGain);
        if (in.filter2Inputs)
        {
            driven.c = drive (m.c, in.driveGain, in.outputGain);
            if (in.parallel)
                driven.d = drive (m.d, in.driveGain, in.outputGain);
        }
        return assemble (in, driven);
    }

    /** a where the mask is set, else b, lane by lane. */
    static __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    /** (left, right, left, right) from a pair of floats held as one double. */
    template <typename Pair>
    [[gnu::always_inline]] static inline __m128 pairTwice (Pair x) noexcept
    {
        static_assert (sizeof (Pair) == sizeof (double));
        double bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto pair = _mm_castpd_ps (_mm_set_sd (bits));
        return _mm_movelh_ps (pair, pair);
    }

    /** drive's fit on four driven values (before the output gain): the fit
        computed on every lane and the cases picked by mask, so each lane is
        the scalar drive's value; four zeros (a silent bus) skip the division
        and keep their signed zeros. A caller that fits many values in a row
        keeps one, its constants held in registers. */
    struct DriveFit
    {
        const __m128 c135135 = _mm_set1_ps (135135.0f), c17325 = _mm_set1_ps (17325.0f), c378 = _mm_set1_ps (378.0f);
        const __m128 c62370 = _mm_set1_ps (62370.0f), c3150 = _mm_set1_ps (3150.0f), c28 = _mm_set1_ps (28.0f);
        const __m128 five = _mm_set1_ps (5.0f), minusFive = _mm_set1_ps (-5.0f), one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);

        [[gnu::always_inline]] inline __m128 operator() (__m128 d) const noexcept
        {
            const auto zero = _mm_setzero_ps();
            if (_mm_movemask_ps (_mm_cmpeq_ps (d, zero)) == 0xf)
                return d;
            const auto d2 = _mm_mul_ps (d, d);
            const auto p = _mm_add_ps (c135135, _mm_mul_ps (d2, _mm_add_ps (c17325, _mm_mul_ps (d2, _mm_add_ps (c378, d2)))));
            const auto q = _mm_add_ps (c135135, _mm_mul_ps (d2, _mm_add_ps (c62370, _mm_mul_ps (d2, _mm_add_ps (c3150, _mm_mul_ps (d2, c28))))));
            auto t = _mm_div_ps (_mm_mul_ps (d, p), q);
            t = select (_mm_cmple_ps (d, minusFive), minusOne, t);
            t = select (_mm_cmpge_ps (d, five), one, t);
            t = select (_mm_cmpunord_ps (d, d), zero, t);
            return select (_mm_cmpeq_ps (d, zero), d, t);
        }
    };

    static __m128 driveFit (__m128 d) noexcept { return DriveFit{}(d); }

    /** drive (Stereo) over count pairs, two pairs per SSE register: the same
        values, the fit computed on every lane and the cases picked by mask. */
    static void driveRun (const Stereo* x, Stereo* out, int count, float driveGain, float outputGain) noexcept
    {
        static_assert (sizeof (Stereo) == 2 * sizeof (float));
        const auto* in = reinterpret_cast<const float*> (x);
        auto* result = reinterpret_cast<float*> (out);
        const auto g = _mm_set1_ps (driveGain);
        const auto o = _mm_set1_ps (outputGain);

        int k = 0;
        for (; k + 2 <= count; k += 2)
        {
            const auto v = _mm_loadu_ps (in + 2 * k);
            const auto d = _mm_mul_ps (v, g);
            const auto t = driveFit (d);
            const auto y = _mm_mul_ps (t, o);

            // A right side equal to its left takes the left's value.
            const auto leftOfPair = _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0));
            const auto leftResult = _mm_shuffle_ps (y, y, _MM_SHUFFLE (2, 2, 0, 0));
            _mm_storeu_ps (result + 2 * k, select (_mm_cmpeq_ps (v, leftOfPair), leftResult, y));
        }
        for (; k < count; ++k)
            out[k] = drive (x[k], driveGain, outputGain);
    }

    /** drive (float) over count values, four per SSE register: the same
        values, the fit computed on every lane and the cases picked by mask. */
    static void driveMonoRun (const float* x, float* out, int count, float driveGain, float outputGain) noexcept
    {
        const auto g = _mm_set1_ps (driveGain);
        const auto o = _mm_set1_ps (outputGain);

        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const auto d = _mm_mul_ps (_mm_loadu_ps (x + k), g);
            const auto t = driveFit (d);
            _mm_storeu_ps (out + k, _mm_mul_ps (t, o));
        }
        for (; k < count; ++k)
            out[k] = drive (x[k], driveGain, outputGain);
    }

    /** Whether every pair's right side equals its left (as floats: drive
        (Stereo) then gives both the left's result). */
    static bool pairsAreMono (const Stereo* x, int count) noexcept
    {
        const auto* v = reinterpret_cast<const float*> (x);
        int k = 0;
        int equal = 0xf;
        for (; k + 2 <= count; k += 2)
        {
            const auto pair = _mm_loadu_ps (v + 2 * k);
            equal &= _mm_movemask_ps (_mm_cmpeq_ps (pair, _mm_shuffle_ps (pair, pair, _MM_SHUFFLE (2, 2, 0, 0))));
        }
        for (; k < count; ++k)
            if (!(x[k].right == x[k].left))
                return false;
        return equal == 0xf;
    }

    /** How the filter section is set for one sample. */
    struct FilterSection
    {
        bool filter2On = false;
        bool serial = true;
        bool mixesApply = false; // the filter 2 inputs were computed (Inputs::filter2Inputs)
        float filter1Mix = 1.0f;
        float filter2Mix = 1.0f;
    };

    /** The pre-amplifier output O = y + U. Filter1 and Filter2 offer
        advanceControlState() and processStereoWithCurrentControl (left, right). */
    template <typename Filter1, typename Filter2>
    static Stereo filter (const Buses& buses, const FilterSection& section, Filter1& filter1, Filter2& filter2) noexcept
    {
        filter1.advanceControlState();
        const auto f1 = filter1.processStereoWithCurrentControl (buses.filter1.left, buses.filter1.right);
        Stereo y1{f1.left, f1.right};

        if (section.mixesApply)
        {
            const auto m1 = clampMix (section.filter1Mix);
            if (m1 < 1.0f)
                y1 = {(1.0f - m1) * buses.filter1.left + m1 * y1.left, (1.0f - m1) * buses.filter1.right + m1 * y1.right};
        }

        Stereo y = y1;
        if (section.filter2On)
        {
            const auto input = filter2Input (section.serial, section.serial ? buses.carved : buses.filter2, y1);
            filter2.advanceControlState();
            const auto f2 = filter2.processStereoWithCurrentControl (input.left, input.right);
            y = filter2Output (section.serial, section.filter2Mix, y1, input, {f2.left, f2.right});
        }

        return {y.left + buses.unfiltered.left, y.right + buses.unfiltered.right};
    }

    /** Filter 2's input: in series its own share (the carved bus E) plus
        filter 1's output y1, in parallel its own bus P alone. */
    static Stereo filter2Input (bool serial, Stereo own, Stereo y1) noexcept
    {
        return serial ? Stereo{own.left + y1.left, own.right + y1.right} : own;
    }

    /** Filter 2's output f2 mixed with its input at the clamped mix; in
        parallel added to filter 1's output y1. */
    static Stereo filter2Output (bool serial, float filter2Mix, Stereo y1, Stereo input, Stereo f2) noexcept
    {
        const auto m2 = clampMix (filter2Mix);
        const Stereo wet{(1.0f - m2) * input.left + m2 * f2.left, (1.0f - m2) * input.right + m2 * f2.right};
        return serial ? wet : Stereo{y1.left + wet.left, y1.right + wet.right};
    }

    /** The raised-cosine note-on fade: 0 on the first sample, 1 on sample length - 1 and after. */
    static float deClickGain (int position, int length) noexcept
    {
        if (position >= length || length < 2)
            return 1.0f;
        return 0.5f - 0.5f * std::cos (3.14159265358979323846f * static_cast<float> (position) / static_cast<float> (length - 1));
    }

    /** ceil (0.00075 × rate), at least 2 samples. */
    static int deClickLength (double sampleRate) noexcept
    {
        const auto n = std::ceil (0.00075 * sampleRate);
        return std::isfinite (n) && n >= 2.0 ? static_cast<int> (std::min (n, 1.0e6)) : 2;
    }

    /** The output-level follower: one step toward the clamped mean square. */
    static float followPower (float level, Stereo out, float attack, float release) noexcept
    {
        auto q = 0.5f * out.left * out.left + 0.5f * out.right * out.right;
        q = q == q ? std::clamp (q, 0.0f, 4.0f) : 0.0f;
        return q + (level - q) * (q > level ? attack : release);
    }

    /** Adds one sample at index: mono gets (L + R) / 2, stereo L and R, and
        every channel after the second (L + R) / 2. */
    static void addToChannels (float* const* channels, int numChannels, int index, Stereo out) noexcept
    {
        if (numChannels <= 0)
            return;

        const auto mid = 0.5f * (out.left + out.right);
        if (numChannels == 1)
        {
            channels[0][index] += mid;
            return;
        }

        channels[0][index] += out.left;
        channels[1][index] += out.right;
        for (int c = 2; c < numChannels; ++c)
            channels[c][index] += mid;
    }

    /** A filter mix within 0..1, NaN → 0. */
    static float clampMix (float mix) noexcept { return mix == mix ? std::clamp (mix, 0.0f, 1.0f) : 0.0f; }
};
} // namespace marlume::synth
