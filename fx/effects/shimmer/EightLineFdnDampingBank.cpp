#include "fx/effects/shimmer/EightLineFdnDampingBank.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

void EightLineFdnDampingBank::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    dcPole = (float)std::exp (-twoPi * 18.0 / sampleRate);
    multiplier = cutoffMultipliers;
    setTone (0.42f);
    reset();
}

void EightLineFdnDampingBank::reset() noexcept
{
    previousInput = {};
    highPassed = {};
    lowPassed = {};
}

void EightLineFdnDampingBank::setTone (float tone) noexcept
{
    const auto base = tone < 0.0f ? 2200.0 : 2200.0 * std::pow (8.636364, (double)std::min (1.0f, tone));
    const auto top = 0.45 * sampleRate;
    for (size_t j = 0; j < 8; ++j)
    {
        cutoffHz[j] = (float)std::clamp (base * multiplier[j], std::min (2200.0, top), top);
        lowPassPole[j] = (float)std::exp (-twoPi * cutoffHz[j] / sampleRate);
    }
}

void EightLineFdnDampingBank::process (std::array<float, 8>& values) noexcept
{
    // Four lines per vector, each lane the scalar steps in their order; a
    // lane whose low-pass is not finite clears its three states and gives 0.
    const auto zero = _mm_setzero_ps();
    const auto pole = _mm_set1_ps (dcPole), one = _mm_set1_ps (1.0f);
    for (size_t j = 0; j < 8; j += 4)
    {
        const auto x = _mm_loadu_ps (&values[j]);
        const auto y = _mm_add_ps (_mm_sub_ps (x, _mm_loadu_ps (&previousInput[j])), _mm_mul_ps (pole, _mm_loadu_ps (&highPassed[j])));
        auto low = _mm_loadu_ps (&lowPassed[j]);
        low = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (y, low), _mm_sub_ps (one, _mm_loadu_ps (&lowPassPole[j]))));
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (low, low), zero);
        _mm_storeu_ps (&previousInput[j], _mm_and_ps (finite, x));
        _mm_storeu_ps (&highPassed[j], _mm_and_ps (finite, y));
        low = _mm_and_ps (finite, low);
        _mm_storeu_ps (&lowPassed[j], low);
        _mm_storeu_ps (&values[j], low);
    }
}
} // namespace marlume::fx
