// Every function in this file that uses AVX is compiled for it through its
// own target attribute; nothing here is shared inline code, so no AVX
// instruction reaches code that runs on processors without it.

#include "synth/voice/DeferredMixAvx.h"

#include <immintrin.h>

#define MARLUME_AVX __attribute__ ((target ("avx")))

namespace marlume::synth
{
namespace
{
/** x where x - x is 0 (finite), else 0. */
MARLUME_AVX inline __m256 finiteOnly (__m256 x)
{
    return _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ), x);
}
} // namespace

MARLUME_AVX int DeferredMixAvx::mixStereo (const float* filterLeft, const float* filterRight, const float* dryLeft, const float* dryRight,
                                           const float* gains, int count, float* left, float* right) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 g = _mm256_loadu_ps (gains + i);
        const __m256 l = _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (filterLeft + i), _mm256_loadu_ps (dryLeft + i)), g);
        const __m256 r = _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (filterRight + i), _mm256_loadu_ps (dryRight + i)), g);
        _mm256_storeu_ps (left + i, _mm256_add_ps (_mm256_loadu_ps (left + i), finiteOnly (l)));
        _mm256_storeu_ps (right + i, _mm256_add_ps (_mm256_loadu_ps (right + i), finiteOnly (r)));
    }
    return i;
}
} // namespace marlume::synth
