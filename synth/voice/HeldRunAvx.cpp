// Every function in this file that uses AVX is compiled for it through its
// own target attribute; nothing here is shared inline code, so no AVX
// instruction reaches code that runs on processors without it.

#include "synth/voice/HeldRunAvx.h"

#include <immintrin.h>

#define MARLUME_AVX __attribute__ ((target ("avx")))

namespace marlume::synth
{
namespace
{
// Takes a where the mask is set and b elsewhere, bit by bit, so each mask lane must be all ones or
// all zeros, as the compares deliver it.
MARLUME_AVX inline __m256 select (__m256 mask, __m256 a, __m256 b)
{
    return _mm256_or_ps (_mm256_and_ps (mask, a), _mm256_andnot_ps (mask, b));
}

/** VoiceSignalPath::driveFit on eight lanes. */
MARLUME_AVX inline __m256 driveFit (__m256 d)
{
    const __m256 zero = _mm256_setzero_ps();
    // Only when all eight lanes are zero; -0 counts as zero and keeps its sign. A NaN lane
    // compares unequal and sends the register through the full path, where the last select treats
    // zero lanes the same way.
    if (_mm256_movemask_ps (_mm256_cmp_ps (d, zero, _CMP_EQ_OQ)) == 0xff)
        return d;
    const __m256 d2 = _mm256_mul_ps (d, d);
    const __m256 p = _mm256_add_ps (_mm256_set1_ps (135135.0f),
                                    _mm256_mul_ps (d2, _mm256_add_ps (_mm256_set1_ps (17325.0f),
                                                                      _mm256_mul_ps (d2, _mm256_add_ps (_mm256_set1_ps (378.0f), d2)))));
    const __m256 q = _mm256_add_ps (
        _mm256_set1_ps (135135.0f),
        _mm256_mul_ps (d2, _mm256_add_ps (_mm256_set1_ps (62370.0f),
                                          _mm256_mul_ps (d2, _mm256_add_ps (_mm256_set1_ps (3150.0f), _mm256_mul_ps (d2, _mm256_set1_ps (28.0f)))))));
    // An odd rational approximation of tanh in Horner form: d = 1 gives 152839 / 200683, about
    // 0.7616.
    __m256 t = _mm256_div_ps (_mm256_mul_ps (d, p), q);
    // The fit is used only between -5 and 5; at 5 it already gives about 1.00001 and it grows from
    // there. An infinite d makes the quotient NaN, but these two selects replace it with -1 or 1.
    t = select (_mm256_cmp_ps (d, _mm256_set1_ps (-5.0f), _CMP_LE_OS), _mm256_set1_ps (-1.0f), t);
    t = select (_mm256_cmp_ps (d, _mm256_set1_ps (5.0f), _CMP_GE_OS), _mm256_set1_ps (1.0f), t);
    // The test looks at d, not t, so only a NaN input becomes 0 and an infinite one keeps its -1
    // or 1.
    t = select (_mm256_cmp_ps (d, d, _CMP_UNORD_Q), zero, t);
    return select (_mm256_cmp_ps (d, zero, _CMP_EQ_OQ), d, t);
}

/** The drive of stereo pairs (a whole register of them): each right side
    equal to its left takes the left's result. */
MARLUME_AVX inline __m256 drivePairLanes (__m256 v, __m256 g, __m256 o)
{
    const __m256 y = _mm256_mul_ps (driveFit (_mm256_mul_ps (v, g)), o);
    // Copies each left over its right, for the inputs here and the results below. The compare
    // treats +0 and -0 as equal, so a pair of +0 and -0 leaves with the left's zero on both sides.
    // A NaN side equals nothing and keeps its own result.
    const __m256 leftOfPair = _mm256_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0));
    const __m256 leftResult = _mm256_shuffle_ps (y, y, _MM_SHUFFLE (2, 2, 0, 0));
    return select (_mm256_cmp_ps (v, leftOfPair, _CMP_EQ_OQ), leftResult, y);
}

/** A stereo pair of floats in all four pairs of a register. */
MARLUME_AVX inline __m256 pairFourTimes (const float* pair)
{
    // The double is only a 64-bit carrier for two floats: no arithmetic is done on it, so their
    // bits arrive unchanged.
    return _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (pair)));
}

/** routeSamples for one route shape: without the filter 2 inputs the carved
    lanes are dropped and the rest keeps its value (route takes nothing off it). */
template <bool Filter2Inputs>
MARLUME_AVX inline void routeRun (const float* samples, int count, const HeldRunAvx::RouteTerms& t, const HeldRunAvx::BusPlanes& planes)
{
    const __m256 l1 = _mm256_set1_ps (t.level1), l2 = _mm256_set1_ps (t.level2);
    const __m256 g = _mm256_set1_ps (t.driveGain), o = _mm256_set1_ps (t.outputGain);
    const __m256 fromVco1 = _mm256_loadu_ps (t.fromVco1), fromVco2 = _mm256_loadu_ps (t.fromVco2);
    const __m256 fromNoise = _mm256_loadu_ps (t.fromNoise), fromSub = _mm256_loadu_ps (t.fromSub);
    // The lanes the route keeps: filter 2's own input only in parallel.
    const __m256 keep = _mm256_castsi256_ps (Filter2Inputs ? (t.parallel ? _mm256_set1_epi32 (-1) : _mm256_setr_epi32 (-1, -1, -1, -1, -1, -1, 0, 0))
                                                           : _mm256_setr_epi32 (-1, -1, -1, -1, 0, 0, 0, 0));
    const __m128 restLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));

    // One sample's buses: (filter 1, unfiltered) in the low half, (carved, filter 2) in the high.
    const auto buses = [&] (const float* x, __m128& low, __m128& high) MARLUME_AVX
    {
        const __m256 v1 = _mm256_mul_ps (l1, pairFourTimes (x));
        const __m256 v2 = _mm256_mul_ps (l2, pairFourTimes (x + 2));
        // The mask is applied before the drive, after it and on the final sum, so a dropped lane
        // ends as +0 whatever the route terms hold there. Zeroing it before the drive also lets
        // driveFit return early when the kept lanes are zero.
        const __m256 sums = _mm256_and_ps (_mm256_add_ps (_mm256_mul_ps (fromVco1, v1), _mm256_mul_ps (fromVco2, v2)), keep);
        const __m256 driven = _mm256_and_ps (drivePairLanes (sums, g, o), keep);
        const __m256 noiseTerm = _mm256_mul_ps (fromNoise, pairFourTimes (x + 4));
        const __m256 subTerm = _mm256_mul_ps (fromSub, _mm256_broadcast_ss (x + 6));
        const __m256 r = _mm256_and_ps (_mm256_add_ps (_mm256_add_ps (driven, noiseTerm), subTerm), keep);
        low = _mm256_castps256_ps128 (r);
        high = _mm256_extractf128_ps (r, 1);
        // The rest gives up the carved share.
        if constexpr (Filter2Inputs)
            low = _mm_or_ps (_mm_and_ps (restLanes, _mm_sub_ps (low, _mm_movelh_ps (high, high))), _mm_andnot_ps (restLanes, low));
    };

    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        __m128 f0, f1, f2, f3, e0, e1, e2, e3;
        buses (samples + 8 * k, f0, e0);
        buses (samples + 8 * (k + 1), f1, e1);
        buses (samples + 8 * (k + 2), f2, e2);
        buses (samples + 8 * (k + 3), f3, e3);
        // Each f holds one sample's filter left, filter right, dry left and dry right; the
        // transpose turns four samples into one register per plane.
        _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
        _mm_storeu_ps (planes.filterLeft + k, f0);
        _mm_storeu_ps (planes.filterRight + k, f1);
        _mm_storeu_ps (planes.dryLeft + k, f2);
        _mm_storeu_ps (planes.dryRight + k, f3);
        if (planes.ownLeft != nullptr)
        {
            // After the transpose e0 and e1 are the carved left and right, e2 and e3 filter 2's
            // own input. Without the filter 2 inputs all four are zero, so planes given here are
            // still written, with +0. ownLeft alone is tested, so ownRight must be set whenever it
            // is.
            _MM_TRANSPOSE4_PS (e0, e1, e2, e3);
            _mm_storeu_ps (planes.ownLeft + k, planes.ownIsCarved ? e0 : e2);
            _mm_storeu_ps (planes.ownRight + k, planes.ownIsCarved ? e1 : e3);
        }
    }
    // The last one to three samples go through the same lambda, so the whole count is written: 6
    // samples are one group of four and two singles.
    for (; k < count; ++k)
    {
        __m128 f, e;
        buses (samples + 8 * k, f, e);
        alignas (16) float lanes[8];
        _mm_store_ps (lanes, f);
        _mm_store_ps (lanes + 4, e);
        planes.filterLeft[k] = lanes[0];
        planes.filterRight[k] = lanes[1];
        planes.dryLeft[k] = lanes[2];
        planes.dryRight[k] = lanes[3];
        if (planes.ownLeft != nullptr)
        {
            planes.ownLeft[k] = lanes[planes.ownIsCarved ? 4 : 6];
            planes.ownRight[k] = lanes[planes.ownIsCarved ? 5 : 7];
        }
    }
}

/** The left sides of eight stereo pairs. */
MARLUME_AVX inline __m256 lefts (const float* x)
{
    // The even floats of each half are gathered with 128-bit shuffles and then joined, because a
    // 256-bit shuffle works within its halves and would leave the samples out of order. Sixteen
    // floats are read from x.
    const __m128 early = _mm_shuffle_ps (_mm_loadu_ps (x), _mm_loadu_ps (x + 4), _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 late = _mm_shuffle_ps (_mm_loadu_ps (x + 8), _mm_loadu_ps (x + 12), _MM_SHUFFLE (2, 0, 2, 0));
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (early), late, 1);
}

/** renderMono's run; with SecondSilent, x2 is +0 on every side and VCO 2's
    products, the same on every sample, are formed once. */
template <bool SecondSilent>
MARLUME_AVX inline int renderMonoRun (const float* x1, const float* x2, int count, const HeldRunAvx::Terms& terms, float* filterLeft,
                                      float* filterRight, float* dryLeft, float* dryRight)
{
    const __m256 l1 = _mm256_set1_ps (terms.level1), l2 = _mm256_set1_ps (terms.level2);
    const __m256 f1 = _mm256_set1_ps (terms.toFilter1), f2 = _mm256_set1_ps (terms.toFilter2);
    const __m256 d1 = _mm256_set1_ps (terms.toDry1), d2 = _mm256_set1_ps (terms.toDry2);
    const __m256 fNoise = _mm256_set1_ps (terms.filterNoise), fSub = _mm256_set1_ps (terms.filterSub);
    const __m256 uNoise = _mm256_set1_ps (terms.dryNoise), uSub = _mm256_set1_ps (terms.drySub);
    const __m256 driveGain = _mm256_set1_ps (terms.driveGain), outputGain = _mm256_set1_ps (terms.outputGain);
    const auto drive = [&] (__m256 x) MARLUME_AVX { return _mm256_mul_ps (driveFit (_mm256_mul_ps (x, driveGain)), outputGain); };

    // The products are multiplied out instead of set to zero because a negative level or gain
    // turns +0 into -0, and the sums below must match those of a VCO 2 stream of +0.
    const __m256 silentV2 = _mm256_mul_ps (l2, _mm256_setzero_ps());
    const __m256 silentToFilter = _mm256_mul_ps (f2, silentV2);
    const __m256 silentToDry = _mm256_mul_ps (d2, silentV2);

    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const __m256 v1 = _mm256_mul_ps (l1, lefts (x1 + 2 * k));
        __m256 toFilter2 = silentToFilter, toDry2 = silentToDry;
        if constexpr (! SecondSilent)
        {
            const __m256 v2 = _mm256_mul_ps (l2, lefts (x2 + 2 * k));
            toFilter2 = _mm256_mul_ps (f2, v2);
            toDry2 = _mm256_mul_ps (d2, v2);
        }
        // Both VCOs are summed before the drive, since it is not linear; noise and sub join after
        // it, undriven. One result serves left and right.
        const __m256 f = drive (_mm256_add_ps (_mm256_mul_ps (f1, v1), toFilter2));
        const __m256 u = drive (_mm256_add_ps (_mm256_mul_ps (d1, v1), toDry2));
        const __m256 filtered = _mm256_add_ps (_mm256_add_ps (f, fNoise), fSub);
        // Subtracting +0 changes no value, not even -0. It stands where routeRun takes off the
        // carved share, which is nothing here.
        const __m256 dry = _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (u, uNoise), uSub), _mm256_setzero_ps());
        _mm256_storeu_ps (filterLeft + k, filtered);
        _mm256_storeu_ps (filterRight + k, filtered);
        _mm256_storeu_ps (dryLeft + k, dry);
        _mm256_storeu_ps (dryRight + k, dry);
    }
    return k;
}
} // namespace

// Right sides are not read and the left result is written to both, so this suits only pairs with
// equal sides. A count of 20 renders 16 samples and leaves the other 4 to the caller.
MARLUME_AVX int HeldRunAvx::renderMono (const float* x1, const float* x2, int count, const Terms& terms, float* filterLeft,
                                        float* filterRight, float* dryLeft, float* dryRight) noexcept
{
    // The choice is made once, outside the loop. The null pointer is passed on but not read, as
    // the SecondSilent run leaves out that load.
    if (x2 == nullptr)
        return renderMonoRun<true> (x1, x2, count, terms, filterLeft, filterRight, dryLeft, dryRight);
    return renderMonoRun<false> (x1, x2, count, terms, filterLeft, filterRight, dryLeft, dryRight);
}

// A count of 7 drives pairs 0 to 3 and leaves 4 to 6 as they were. The caller must go on from the
// returned index: the work is in place, so starting over would drive the first pairs twice.
MARLUME_AVX int HeldRunAvx::drivePairs (float* pairs, int count, float driveGain, float outputGain) noexcept
{
    const __m256 g = _mm256_set1_ps (driveGain), o = _mm256_set1_ps (outputGain);
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm256_storeu_ps (pairs + 2 * k, drivePairLanes (_mm256_loadu_ps (pairs + 2 * k), g, o));
    return k;
}

// Each value is driven on its own, without the left and right matching of drivePairs, so
// neighbours do not affect each other.
MARLUME_AVX int HeldRunAvx::driveMono (float* values, int count, float driveGain, float outputGain) noexcept
{
    const __m256 g = _mm256_set1_ps (driveGain), o = _mm256_set1_ps (outputGain);
    int k = 0;
    for (; k + 8 <= count; k += 8)
        _mm256_storeu_ps (values + k, _mm256_mul_ps (driveFit (_mm256_mul_ps (_mm256_loadu_ps (values + k), g)), o));
    return k;
}
MARLUME_AVX void HeldRunAvx::routeSamples (const float* samples, int count, const RouteTerms& terms, const BusPlanes& planes) noexcept
{
    // The flag picks the route shape once per call, so the loop does not test it. Without the
    // filter 2 inputs, parallel has no effect.
    if (terms.filter2Inputs)
        routeRun<true> (samples, count, terms, planes);
    else
        routeRun<false> (samples, count, terms, planes);
}
} // namespace marlume::synth
