#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MARLUME_BANDS_HAVE_SSE2 1
#endif

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

float sanitiseInput (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

float sanitiseState (float s) noexcept
{
    return (std::isfinite (s) && std::abs (s) >= 1.0e-25f) ? s : 0.0f;
}

float onePoleCoefficient (double cornerHz, double sampleRate) noexcept
{
    const double fc = std::min (cornerHz, 0.45 * sampleRate);
    return static_cast<float> (1.0 - std::exp (-twoPi * fc / sampleRate));
}

float rmsOfPair (float a, float b) noexcept
{
    const float mean = 0.5f * (a * a + b * b);
    return (std::isfinite (mean) && mean > 0.0f) ? std::sqrt (mean) : 0.0f;
}
} // namespace

double clampOnsetAnalysisRate (double sampleRate) noexcept
{
    if (!std::isfinite (sampleRate))
        return 44100.0;
    return std::clamp (sampleRate, 44100.0, 192000.0);
}

namespace activity_detail
{
void StereoLinkedThreeBandAnalyzer::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    lowCoefficient = onePoleCoefficient (180.0, sampleRate);
    splitCoefficient = onePoleCoefficient (2500.0, sampleRate);
    clear();
}

void StereoLinkedThreeBandAnalyzer::clear() noexcept
{
    lowState = {};
    splitState = {};
}

ThreeBandLevels StereoLinkedThreeBandAnalyzer::processStereo (float left, float right) noexcept
{
#if MARLUME_BANDS_HAVE_SSE2
    // The scalar steps below lane by lane: both channels' two one-poles in
    // one vector, then the three bands' RMS over the channels in another.
    const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    const auto infinity = _mm_set1_ps (INFINITY);
    const auto finite = [&] (__m128 v) { return _mm_cmplt_ps (_mm_and_ps (v, signMask), infinity); };

    const auto inputs = _mm_setr_ps (left, right, 0.0f, 0.0f);
    const auto x = _mm_and_ps (finite (inputs), _mm_min_ps (_mm_max_ps (inputs, _mm_set1_ps (-16.0f)), _mm_set1_ps (16.0f)));
    const auto xx = _mm_movelh_ps (x, x); // (xL, xR, xL, xR)
    const auto states = _mm_setr_ps (lowState[0], lowState[1], splitState[0], splitState[1]);
    const auto coefficients = _mm_setr_ps (lowCoefficient, lowCoefficient, splitCoefficient, splitCoefficient);
    auto next = _mm_add_ps (states, _mm_mul_ps (_mm_sub_ps (xx, states), coefficients));
    next = _mm_and_ps (next, _mm_and_ps (finite (next), _mm_cmpge_ps (_mm_and_ps (next, signMask), _mm_set1_ps (1.0e-25f))));
    alignas (16) float updated[4];
    _mm_store_ps (updated, next);
    lowState = {updated[0], updated[1]};
    splitState = {updated[2], updated[3]};

    // Lanes low, mid, high: left in one vector, right in the other.
    const auto lowPair = next;                                   // (lowL, lowR, splitL, splitR)
    const auto split = _mm_movehl_ps (next, next);               // (splitL, splitR, ...)
    const auto mid = _mm_sub_ps (split, lowPair);                // (midL, midR, ...)
    const auto high = _mm_sub_ps (x, split);                     // (highL, highR, ...)
    const auto lows = _mm_unpacklo_ps (lowPair, mid);            // (lowL, midL, lowR, midR)
    const auto a = _mm_movelh_ps (lows, high);                   // (lowL, midL, highL, highR)
    const auto b = _mm_shuffle_ps (lows, high, _MM_SHUFFLE (1, 1, 3, 2)); // (lowR, midR, highR, highR)
    const auto leftBands = _mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 2, 1, 0));
    const auto mean = _mm_mul_ps (_mm_set1_ps (0.5f), _mm_add_ps (_mm_mul_ps (leftBands, leftBands), _mm_mul_ps (b, b)));
    // Lane 3 (high again) is cleared.
    const auto usable = _mm_and_ps (_mm_and_ps (finite (mean), _mm_cmpgt_ps (mean, _mm_setzero_ps())), _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, -1, 0)));
    ThreeBandLevels levels;
    _mm_store_ps (&levels.low, _mm_and_ps (usable, _mm_sqrt_ps (_mm_and_ps (usable, mean))));
    return levels;
#else
    return processStereoScalar (left, right);
#endif
}

void StereoLinkedThreeBandAnalyzer::processStereoRun (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept
{
    // The memories in a local copy over the run, where they can stay in registers.
    auto split = *this;
    for (std::size_t k = 0; k < count; ++k)
        levels[k] = split.processStereo (left[k], right[k]);
    *this = split;
}

ThreeBandLevels StereoLinkedThreeBandAnalyzer::processStereoScalar (float left, float right) noexcept
{
    const std::array<float, 2> input{sanitiseInput (left), sanitiseInput (right)};
    std::array<float, 2> low{}, mid{}, high{};

    for (std::size_t c = 0; c < 2; ++c)
    {
        const float x = input[c];
        lowState[c] = sanitiseState (lowState[c] + (x - lowState[c]) * lowCoefficient);
        splitState[c] = sanitiseState (splitState[c] + (x - splitState[c]) * splitCoefficient);
        low[c] = lowState[c];
        mid[c] = splitState[c] - lowState[c];
        high[c] = x - splitState[c];
    }

    return {rmsOfPair (low[0], low[1]), rmsOfPair (mid[0], mid[1]), rmsOfPair (high[0], high[1])};
}
} // namespace activity_detail
} // namespace marlume::fx
