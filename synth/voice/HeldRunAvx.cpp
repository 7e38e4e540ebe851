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
MARLUME_AVX inline __m256 select (__m256 mask, __m256 a, __m256 b)
{
    return _mm256_or_ps (_mm256_and_ps (mask, a), _mm256_andnot_ps (mask, b));
}

/** VoiceSignalPath::driveFit on eight lanes. */
MARLUME_AVX inline __m256 driveFit (__m256 d)
{
    const __m256 zero = _mm256_setzero_ps();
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
    __m256 t = _mm256_div_ps (_mm256_mul_ps (d, p), q);
    t = select (_mm256_cmp_ps (d, _mm256_set1_ps (-5.0f), _CMP_LE_OS), _mm256_set1_ps (-1.0f), t);
    t = select (_mm256_cmp_ps (d, _mm256_set1_ps (5.0f), _CMP_GE_OS), _mm256_set1_ps (1.0f), t);
    t = select (_mm256_cmp_ps (d, d, _CMP_UNORD_Q), zero, t);
    return select (_mm256_cmp_ps (d, zero, _CMP_EQ_OQ), d, t);
}

/** The left sides of eight stereo pairs. */
MARLUME_AVX inline __m256 lefts (const float* x)
{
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
        const __m256 f = drive (_mm256_add_ps (_mm256_mul_ps (f1, v1), toFilter2));
        const __m256 u = drive (_mm256_add_ps (_mm256_mul_ps (d1, v1), toDry2));
        const __m256 filtered = _mm256_add_ps (_mm256_add_ps (f, fNoise), fSub);
        const __m256 dry = _mm256_sub_ps (_mm256_add_ps (_mm256_add_ps (u, uNoise), uSub), _mm256_setzero_ps());
        _mm256_storeu_ps (filterLeft + k, filtered);
        _mm256_storeu_ps (filterRight + k, filtered);
        _mm256_storeu_ps (dryLeft + k, dry);
        _mm256_storeu_ps (dryRight + k, dry);
    }
    return k;
}
} // namespace

MARLUME_AVX int HeldRunAvx::renderMono (const float* x1, const float* x2, int count, const Terms& terms, float* filterLeft,
                                        float* filterRight, float* dryLeft, float* dryRight) noexcept
{
    if (x2 == nullptr)
        return renderMonoRun<true> (x1, x2, count, terms, filterLeft, filterRight, dryLeft, dryRight);
    return renderMonoRun<false> (x1, x2, count, terms, filterLeft, filterRight, dryLeft, dryRight);
}

MARLUME_AVX int HeldRunAvx::drivePairs (float* pairs, int count, float driveGain, float outputGain) noexcept
{
    const __m256 g = _mm256_set1_ps (driveGain), o = _mm256_set1_ps (outputGain);
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m256 v = _mm256_loadu_ps (pairs + 2 * k);
        const __m256 y = _mm256_mul_ps (driveFit (_mm256_mul_ps (v, g)), o);

        // A right side equal to its left takes the left's value (pairs stay inside a half).
        const __m256 leftOfPair = _mm256_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0));
        const __m256 leftResult = _mm256_shuffle_ps (y, y, _MM_SHUFFLE (2, 2, 0, 0));
        _mm256_storeu_ps (pairs + 2 * k, select (_mm256_cmp_ps (v, leftOfPair, _CMP_EQ_OQ), leftResult, y));
    }
    return k;
}

MARLUME_AVX int HeldRunAvx::driveMono (float* values, int count, float driveGain, float outputGain) noexcept
{
    const __m256 g = _mm256_set1_ps (driveGain), o = _mm256_set1_ps (outputGain);
    int k = 0;
    for (; k + 8 <= count; k += 8)
        _mm256_storeu_ps (values + k, _mm256_mul_ps (driveFit (_mm256_mul_ps (_mm256_loadu_ps (values + k), g)), o));
    return k;
}
} // namespace marlume::synth
