/*
 * Splits a stereo signal into low, mid and high bands and gives, for each sample, the RMS of every
 * band over the two channels. Two one-pole low-passes per channel do the split: the lower one is
 * the low band, the difference of the two is the mid band, and the input minus the upper one is
 * the high band. Single samples and runs go through the same four filter states, so calls of both
 * kinds can follow each other on one stream. prepare sets the coefficients for the rate and clears
 * the states; without SSE2 both paths fall back to the scalar step.
 */
#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Left undefined elsewhere, where #if reads it as 0 and takes the scalar path.
#define MARLUME_BANDS_HAVE_SSE2 1
#endif

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

float sanitiseInput (float x) noexcept
{
    // The finiteness test is needed beside the clamp, which would pass a NaN through. An infinity
    // becomes 0, not 16, while a finite 20 becomes 16.
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

float sanitiseState (float s) noexcept
{
    // Ends a decaying state at 0 well before it reaches the denormal range, and restarts the
    // filter from 0 after a non-finite result.
    return (std::isfinite (s) && std::abs (s) >= 1.0e-25f) ? s : 0.0f;
}

float onePoleCoefficient (double cornerHz, double sampleRate) noexcept
{
    const double fc = std::min (cornerHz, 0.45 * sampleRate);
    // At 44.1 kHz the 180 Hz corner gives about 0.0253 and the 2500 Hz corner about 0.2997: the
    // share of the distance to the input that a state covers per sample.
    return static_cast<float> (1.0 - std::exp (-twoPi * fc / sampleRate));
}

float rmsOfPair (float a, float b) noexcept
{
    // Squaring before adding keeps channels of opposite sign from cancelling: 0.5 and -0.5 give
    // 0.5, the same as 0.5 in both.
    const float mean = 0.5f * (a * a + b * b);
    return (std::isfinite (mean) && mean > 0.0f) ? std::sqrt (mean) : 0.0f;
}
} // namespace

double clampOnsetAnalysisRate (double sampleRate) noexcept
{
    // An infinite rate also ends up at 44.1 kHz, not at the upper bound.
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
    vexRuns = juce::SystemStats::hasAVX();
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
    // A NaN fails the ordered comparison just as an infinity does, so its mask is all zeros and
    // the AND that follows yields 0.
    const auto finite = [&] (__m128 v) { return _mm_cmplt_ps (_mm_and_ps (v, signMask), infinity); };

    const auto inputs = _mm_setr_ps (left, right, 0.0f, 0.0f);
    const auto x = _mm_and_ps (finite (inputs), _mm_min_ps (_mm_max_ps (inputs, _mm_set1_ps (-16.0f)), _mm_set1_ps (16.0f)));
    const auto xx = _mm_movelh_ps (x, x); // (xL, xR, xL, xR)
    const auto states = _mm_setr_ps (lowState[0], lowState[1], splitState[0], splitState[1]);
    const auto coefficients = _mm_setr_ps (lowCoefficient, lowCoefficient, splitCoefficient, splitCoefficient);
    auto next = _mm_add_ps (states, _mm_mul_ps (_mm_sub_ps (xx, states), coefficients));
    // The vector form of sanitiseState: a lane survives only when it is finite and at least 1e-25
    // in magnitude.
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
    // This aligned store writes four floats from low on, so ThreeBandLevels has to be 16-byte
    // aligned and have room for a fourth float, which gets 0.
    _mm_store_ps (&levels.low, _mm_and_ps (usable, _mm_sqrt_ps (_mm_and_ps (usable, mean))));
    return levels;
#else
    return processStereoScalar (left, right);
#endif
}

void StereoLinkedThreeBandAnalyzer::setVexRunsForTesting (bool enabled) noexcept
{
    // A request for the AVX form is ignored on a processor without it, where its instructions
    // could not run.
    vexRuns = enabled && juce::SystemStats::hasAVX();
}

void StereoLinkedThreeBandAnalyzer::processStereoRun (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept
{
    if (vexRuns)
        runVex (left, right, count, levels);
    else
        runBaseline (left, right, count, levels);
}

inline void StereoLinkedThreeBandAnalyzer::runStages (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept
{
#if MARLUME_BANDS_HAVE_SSE2
    // processStereo's steps in stages over chunks: the inputs sanitised four
    // at a time; the one-poles' recursion sample by sample; the bands and
    // their RMS four samples at a time, a band per vector. Sanitised inputs
    // lie within +-16, so the states stay within +-16 and every mean is
    // finite: processStereo's finiteness checks always pass and are left out.
    const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    const auto infinity = _mm_set1_ps (INFINITY);
    const auto sanitise = [&] (__m128 v) __attribute__ ((always_inline))
    {
        const auto finite = _mm_cmplt_ps (_mm_and_ps (v, signMask), infinity);
        return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (v, _mm_set1_ps (-16.0f)), _mm_set1_ps (16.0f)));
    };

    // A multiple of 4, so the padded length below never exceeds the arrays.
    constexpr std::size_t chunk = 64;
    alignas (16) float inputs[2][chunk];      // left, right
    alignas (16) float pairs[chunk][2];       // (left, right) per sample
    alignas (16) float memories[chunk][4];    // (lowL, lowR, splitL, splitR) after each sample
    auto states = _mm_setr_ps (lowState[0], lowState[1], splitState[0], splitState[1]);
    const auto coefficients = _mm_setr_ps (lowCoefficient, lowCoefficient, splitCoefficient, splitCoefficient);
    const auto floor = _mm_set1_ps (1.0e-25f);

    for (std::size_t start = 0; start < count; start += chunk)
    {
        const auto n = std::min (chunk, count - start);
        // Rounds up to whole vectors: 6 samples are padded to 8, while 64 stay 64.
        const auto padded = (n + 3) & ~std::size_t { 3 };
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4)
        {
            const auto l = sanitise (_mm_loadu_ps (left + start + k)), r = sanitise (_mm_loadu_ps (right + start + k));
            _mm_store_ps (inputs[0] + k, l);
            _mm_store_ps (inputs[1] + k, r);
            // Each interleaved vector holds two samples, so this store fills pairs[k] and pairs[k
            // + 1].
            _mm_store_ps (pairs[k], _mm_unpacklo_ps (l, r));
            _mm_store_ps (pairs[k + 2], _mm_unpackhi_ps (l, r));
        }
        for (; k < padded; ++k)
        {
            // The tail is loaded one float at a time so that nothing past the caller's arrays is
            // read; the padding becomes silence.
            const auto l = k < n ? sanitise (_mm_load_ss (left + start + k)) : _mm_setzero_ps();
            const auto r = k < n ? sanitise (_mm_load_ss (right + start + k)) : _mm_setzero_ps();
            _mm_store_ss (inputs[0] + k, l);
            _mm_store_ss (inputs[1] + k, r);
            _mm_storel_pi (reinterpret_cast<__m64*> (pairs[k]), _mm_unpacklo_ps (l, r));
        }

        // Every state depends on the one before it, so this stage cannot take four samples at
        // once; instead the four filters share a vector. The states carry over from chunk to
        // chunk.
        for (k = 0; k < n; ++k)
        {
            const auto xx = _mm_castpd_ps (_mm_load1_pd (reinterpret_cast<const double*> (pairs[k]))); // (xL, xR, xL, xR)
            auto next = _mm_add_ps (states, _mm_mul_ps (_mm_sub_ps (xx, states), coefficients));
            next = _mm_and_ps (next, _mm_cmpge_ps (_mm_and_ps (next, signMask), floor));
            _mm_store_ps (memories[k], next);
            states = next;
        }
        // The band stage loads whole groups of four, so the rows after the last sample need
        // defined values, although their results are not written out.
        for (; k < padded; ++k)
            _mm_store_ps (memories[k], _mm_setzero_ps());

        const auto rms = [] (__m128 a, __m128 b) __attribute__ ((always_inline))
        {
            const auto mean = _mm_mul_ps (_mm_set1_ps (0.5f), _mm_add_ps (_mm_mul_ps (a, a), _mm_mul_ps (b, b)));
            return _mm_and_ps (_mm_cmpgt_ps (mean, _mm_setzero_ps()), _mm_sqrt_ps (mean));
        };
        for (k = 0; k < n; k += 4)
        {
            // Until the transpose these names hold the rows of samples k to k + 3; after it each
            // holds one state over the four samples.
            auto lowL = _mm_load_ps (memories[k]), lowR = _mm_load_ps (memories[k + 1]);
            auto splitL = _mm_load_ps (memories[k + 2]), splitR = _mm_load_ps (memories[k + 3]);
            _MM_TRANSPOSE4_PS (lowL, lowR, splitL, splitR);
            const auto xL = _mm_load_ps (inputs[0] + k), xR = _mm_load_ps (inputs[1] + k);
            auto low = rms (lowL, lowR);
            auto mid = rms (_mm_sub_ps (splitL, lowL), _mm_sub_ps (splitR, lowR));
            auto high = rms (_mm_sub_ps (xL, splitL), _mm_sub_ps (xR, splitR));
            auto zero = _mm_setzero_ps();
            // Turns bands back into samples: low now holds (low, mid, high, 0) of sample k, mid
            // that of k + 1, and so on.
            _MM_TRANSPOSE4_PS (low, mid, high, zero);
            auto* out = levels + start + k;
            if (k + 4 <= n)
            {
                _mm_store_ps (&out[0].low, low);
                _mm_store_ps (&out[1].low, mid);
                _mm_store_ps (&out[2].low, high);
                _mm_store_ps (&out[3].low, zero);
                continue;
            }
            // For a last group cut short, only the rows of real samples are stored, so levels
            // needs room for exactly count entries.
            const __m128 rows[4]{low, mid, high, zero};
            for (std::size_t j = 0; k + j < n; ++j)
                _mm_store_ps (&out[j].low, rows[j]);
        }
    }

    // The members are written once, after the last chunk, and the next call resumes from there; a
    // count of 0 leaves them unchanged.
    alignas (16) float updated[4];
    _mm_store_ps (updated, states);
    lowState = {updated[0], updated[1]};
    splitState = {updated[2], updated[3]};
#else
    for (std::size_t k = 0; k < count; ++k)
        levels[k] = processStereoScalar (left[k], right[k]);
#endif
}

void StereoLinkedThreeBandAnalyzer::runBaseline (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept
{
    runStages (left, right, count, levels);
}

void StereoLinkedThreeBandAnalyzer::runVex (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept
{
    runStages (left, right, count, levels);
}

ThreeBandLevels StereoLinkedThreeBandAnalyzer::processStereoScalar (float left, float right) noexcept
{
    const std::array<float, 2> input{sanitiseInput (left), sanitiseInput (right)};
    std::array<float, 2> low{}, mid{}, high{};

    for (std::size_t c = 0; c < 2; ++c)
    {
        const float x = input[c];
        // Both states move before the bands are read, so the bands add up to the input. From
        // cleared states at 44.1 kHz, an input of 1 gives about 0.025 low, 0.274 mid and 0.700
        // high.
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
