#include "fx/effects/shimmer/EightLineFDN.h"

#include "fx/effects/shared/CachePrefetch.h"
#include "fx/effects/shared/EightLaneDelayRead.h"
#include "fx/effects/shared/SplitMix64.h"
#include "fx/effects/shared/LaneHalves.h"
#include "fx/effects/shimmer/EightLineFdnFrameMatrix.h"
#include "fx/effects/shimmer/ShimmerFeedbackPath.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float twoPiF = 6.2831853f;
constexpr float inverseRootEight = EightLineFdnFrameMatrix::scale; // 1 / sqrt 8, one value for every form of the mix
constexpr float lineLimit = 16.0f;
constexpr float softKnee = 8.0f;
constexpr std::array<float, 8> inputLeftSignValues{1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
constexpr std::array<float, 8> inputRightSignValues{1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
static_assert ([]
               {
                   for (std::size_t j = 0; j < 8; ++j)
                       if (inputLeftSignValues[j] != (float)EightLineFDN::inputLeftSigns[j] || inputRightSignValues[j] != (float)EightLineFDN::inputRightSigns[j])
                           return false;
                   return true;
               }());

float smoothstep (float x) noexcept
{
    return x * x * (3.0f - 2.0f * x);
}

/** Equal as stored: NaNs with the same payload match and +0 does not match -0. */
bool sameBits (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}
} // namespace

namespace
{
/** Eight modulators' phases one step on, less 2π where they reach it. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 nextPhases (__m256 phase, __m256 increment) noexcept
{
    const auto twoPiLanes = _mm256_set1_ps (twoPiF);
    const auto next = _mm256_add_ps (phase, increment);
    const auto turned = _mm256_cmp_ps (next, twoPiLanes, _CMP_GE_OS);
    return _mm256_or_ps (_mm256_and_ps (turned, _mm256_sub_ps (next, twoPiLanes)), _mm256_andnot_ps (turned, next));
}
} // namespace

//==============================================================================
void EightLineFDN::ModulatorBank::restart (std::size_t j) noexcept
{
    phase[j] = initialPhase[j];
    rngState[j] = seed[j];
    randomCurrent[j] = randomTarget[j] = randomStep[j] = 0.0f;
    countdown[j] = 0;
}

void EightLineFDN::ModulatorBank::drawTarget (std::size_t j) noexcept
{
    auto& state = rngState[j];
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const auto output = state * 0x2545f4914f6cdd1dull;
    const auto r = (float)((double)(output >> 40) / 16777215.0 * 2.0 - 1.0);
    randomTarget[j] += (r - randomTarget[j]) * randomSmoothing[j];
    randomStep[j] = (randomTarget[j] - randomCurrent[j]) / 64.0f;
}

void EightLineFDN::ModulatorBank::drawAllTargets() noexcept
{
    // Two generators to a vector: the xorshift in 64-bit lanes, and the
    // product's low 64 bits (whose top 24 the draw keeps) made of 32-bit
    // products, s · m = lo (s) lo (m) + ((hi (s) lo (m) + lo (s) hi (m)) << 32)
    // modulo 2^64. Then drawTarget's double and float steps on four and
    // eight lanes.
    constexpr std::uint64_t multiplier = 0x2545f4914f6cdd1dull;
    const auto multiplierLow = _mm_set1_epi64x ((long long)(multiplier & 0xffffffffu)), multiplierHigh = _mm_set1_epi64x ((long long)(multiplier >> 32));
    __m128i top[4];
    for (std::size_t k = 0; k < 4; ++k)
    {
        auto state = _mm_loadu_si128 ((const __m128i*)&rngState[2 * k]);
        state = _mm_xor_si128 (state, _mm_srli_epi64 (state, 12));
        state = _mm_xor_si128 (state, _mm_slli_epi64 (state, 25));
        state = _mm_xor_si128 (state, _mm_srli_epi64 (state, 27));
        _mm_storeu_si128 ((__m128i*)&rngState[2 * k], state);
        const auto cross = _mm_add_epi64 (_mm_mul_epu32 (_mm_srli_epi64 (state, 32), multiplierLow), _mm_mul_epu32 (state, multiplierHigh));
        const auto product = _mm_add_epi64 (_mm_mul_epu32 (state, multiplierLow), _mm_slli_epi64 (cross, 32));
        top[k] = _mm_srli_epi64 (product, 40); // below 2^24: the low 32 bits of each lane
    }
    const auto draws = [&top] (std::size_t k) __attribute__ ((target ("avx")))
    {
        // Lines 2k … 2k + 3's 24-bit draws, as whole 32-bit lanes, to r.
        const auto whole = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (top[k]), _mm_castsi128_ps (top[k + 1]), _MM_SHUFFLE (2, 0, 2, 0)));
        const auto unit = _mm256_div_pd (_mm256_cvtepi32_pd (whole), _mm256_set1_pd (16777215.0));
        return _mm256_cvtpd_ps (_mm256_sub_pd (_mm256_mul_pd (unit, _mm256_set1_pd (2.0)), _mm256_set1_pd (1.0)));
    };
    const auto r = _mm256_insertf128_ps (_mm256_castps128_ps256 (draws (0)), draws (2), 1);
    auto target = _mm256_loadu_ps (randomTarget.data());
    target = _mm256_add_ps (target, _mm256_mul_ps (_mm256_sub_ps (r, target), _mm256_loadu_ps (randomSmoothing.data())));
    _mm256_storeu_ps (randomTarget.data(), target);
    _mm256_storeu_ps (randomStep.data(), _mm256_div_ps (_mm256_sub_ps (target, _mm256_loadu_ps (randomCurrent.data())), _mm256_set1_ps (64.0f)));
}

void EightLineFDN::ModulatorBank::drawTargets (std::size_t first) noexcept
{
    for (std::size_t j = first; j < first + 4; ++j)
        if (countdown[j] == 0)
            drawTarget (j);
}

void EightLineFDN::ModulatorBank::stepCountdowns (std::size_t first) noexcept
{
    // Countdown 0: a new random target and step (line by line, rare);
    // otherwise one step closer.
    auto count = _mm_load_si128 ((const __m128i*)&countdown[first]);
    const auto drawing = _mm_cmpeq_epi32 (count, _mm_setzero_si128());
    if (_mm_movemask_ps (_mm_castsi128_ps (drawing)) != 0)
        drawTargets (first);
    count = _mm_sub_epi32 (count, _mm_set1_epi32 (1));
    count = _mm_or_si128 (_mm_and_si128 (drawing, _mm_set1_epi32 (63)), _mm_andnot_si128 (drawing, count));
    _mm_store_si128 ((__m128i*)&countdown[first], count);
}

void EightLineFDN::ModulatorBank::advanceEight (__m256& phases, __m256& randoms) noexcept
{
    // The countdowns four lines at a time (AVX has no eight-lane integer
    // operations), the rest eight.
    stepCountdowns (0);
    stepCountdowns (4);

    const auto random = _mm256_add_ps (_mm256_loadu_ps (randomCurrent.data()), _mm256_loadu_ps (randomStep.data()));
    _mm256_storeu_ps (randomCurrent.data(), random);
    randoms = random;

    const auto start = _mm256_loadu_ps (phase.data());
    _mm256_storeu_ps (phase.data(), nextPhases (start, _mm256_loadu_ps (phaseIncrement.data())));
    phases = start;
}

void EightLineFDN::ModulatorBank::advance (__m128 (&phases)[2], __m128 (&randoms)[2]) noexcept
{
    const auto twoPiLanes = _mm_set1_ps (twoPiF);
    for (std::size_t group = 0; group < 8; group += 4)
    {
        stepCountdowns (group);
        const auto random = _mm_add_ps (_mm_load_ps (&randomCurrent[group]), _mm_load_ps (&randomStep[group]));
        _mm_store_ps (&randomCurrent[group], random);
        randoms[group / 4] = random;

        const auto start = _mm_load_ps (&phase[group]);
        auto next = _mm_add_ps (start, _mm_load_ps (&phaseIncrement[group]));
        const auto turned = _mm_cmpge_ps (next, twoPiLanes);
        next = _mm_or_ps (_mm_and_ps (turned, _mm_sub_ps (next, twoPiLanes)), _mm_andnot_ps (turned, next));
        _mm_store_ps (&phase[group], next);
        phases[group / 4] = start;
    }
}

__m128 EightLineFDN::sine (__m128 phase) noexcept
{
    // Brought to [−π, π] about the nearest whole turn, folded into
    // [−π/2, π/2] (sin (π − x) = sin x) and an odd Taylor polynomial to x¹¹
    // (its remainder at π/2 is below 6e-8). 2π and π are taken in two parts
    // (a short head, exact in the products, and the tail), so the reduction
    // adds next to nothing: within 2e-7 of the sine for phases of a few
    // turns, which moves a modulated delay by less than a millionth of a
    // sample.
    const auto inverseTwoPi = _mm_set1_ps (0.159154943f);
    const auto twoPiHead = _mm_set1_ps (6.28125f), twoPiTail = _mm_set1_ps (1.93530717e-3f);
    const auto piHead = _mm_set1_ps (3.140625f), piTail = _mm_set1_ps (9.67653589e-4f), halfPi = _mm_set1_ps (1.57079633f);
    const auto turns = _mm_cvtepi32_ps (_mm_cvtps_epi32 (_mm_mul_ps (phase, inverseTwoPi)));
    auto x = _mm_sub_ps (_mm_sub_ps (phase, _mm_mul_ps (turns, twoPiHead)), _mm_mul_ps (turns, twoPiTail));
    const auto sign = _mm_and_ps (x, _mm_set1_ps (-0.0f));
    auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    const auto beyond = _mm_cmpgt_ps (magnitude, halfPi);
    magnitude = _mm_or_ps (_mm_and_ps (beyond, _mm_add_ps (_mm_sub_ps (piHead, magnitude), piTail)), _mm_andnot_ps (beyond, magnitude));
    x = _mm_or_ps (magnitude, sign);

    const auto x2 = _mm_mul_ps (x, x);
    auto p = _mm_set1_ps (-2.50521084e-8f);
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (2.75573192e-6f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (-1.98412698e-4f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (8.33333333e-3f));
    p = _mm_add_ps (_mm_mul_ps (p, x2), _mm_set1_ps (-1.66666667e-1f));
    return _mm_add_ps (x, _mm_mul_ps (_mm_mul_ps (x, x2), p));
}

void EightLineFDN::nextModulation (__m128& lo, __m128& hi) noexcept
{
    __m128 phases[2], randoms[2];
    modulators.advance (phases, randoms);

    const auto value = [] (__m128 phase, __m128 random) { return _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.76f), sine (phase)), _mm_mul_ps (_mm_set1_ps (0.24f), random)); };
    lo = value (phases[0], randoms[0]);
    hi = value (phases[1], randoms[1]);

    // x − x is 0 only for a finite x.
    const auto zero = _mm_setzero_ps();
    const auto finiteLo = _mm_cmpeq_ps (_mm_sub_ps (lo, lo), zero), finiteHi = _mm_cmpeq_ps (_mm_sub_ps (hi, hi), zero);
    const auto finite = _mm_movemask_ps (finiteLo) | (_mm_movemask_ps (finiteHi) << 4);
    if (finite != 0xff)
    {
        for (size_t j = 0; j < 8; ++j)
            if ((finite & (1 << j)) == 0)
            {
                modulators.restart (j);
                raiseFault();
            }
        lo = _mm_and_ps (finiteLo, lo);
        hi = _mm_and_ps (finiteHi, hi);
    }
}

namespace
{
/** EightLineFDN::sine on eight lanes: the same operations in the same order. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 sineEight (__m256 phase) noexcept
{
    const auto inverseTwoPi = _mm256_set1_ps (0.159154943f);
    const auto twoPiHead = _mm256_set1_ps (6.28125f), twoPiTail = _mm256_set1_ps (1.93530717e-3f);
    const auto piHead = _mm256_set1_ps (3.140625f), piTail = _mm256_set1_ps (9.67653589e-4f), halfPi = _mm256_set1_ps (1.57079633f);
    const auto turns = _mm256_cvtepi32_ps (_mm256_cvtps_epi32 (_mm256_mul_ps (phase, inverseTwoPi)));
    auto x = _mm256_sub_ps (_mm256_sub_ps (phase, _mm256_mul_ps (turns, twoPiHead)), _mm256_mul_ps (turns, twoPiTail));
    const auto sign = _mm256_and_ps (x, _mm256_set1_ps (-0.0f));
    auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    const auto beyond = _mm256_cmp_ps (magnitude, halfPi, _CMP_GT_OS);
    magnitude = _mm256_or_ps (_mm256_and_ps (beyond, _mm256_add_ps (_mm256_sub_ps (piHead, magnitude), piTail)), _mm256_andnot_ps (beyond, magnitude));
    x = _mm256_or_ps (magnitude, sign);

    const auto x2 = _mm256_mul_ps (x, x);
    auto p = _mm256_set1_ps (-2.50521084e-8f);
    p = _mm256_add_ps (_mm256_mul_ps (p, x2), _mm256_set1_ps (2.75573192e-6f));
    p = _mm256_add_ps (_mm256_mul_ps (p, x2), _mm256_set1_ps (-1.98412698e-4f));
    p = _mm256_add_ps (_mm256_mul_ps (p, x2), _mm256_set1_ps (8.33333333e-3f));
    p = _mm256_add_ps (_mm256_mul_ps (p, x2), _mm256_set1_ps (-1.66666667e-1f));
    return _mm256_add_ps (x, _mm256_mul_ps (_mm256_mul_ps (x, x2), p));
}

/** The weights EightLaneDelayRead::lagrange gives at fraction f, for reads
    that share a fraction over many frames. */
struct EightLaneLagrangeWeights
{
    __m256 w0, w1, w2, w3;

    __attribute__ ((target ("avx"), always_inline)) inline explicit EightLaneLagrangeWeights (__m256 f) noexcept
    {
        const auto fp1 = _mm256_add_ps (f, _mm256_set1_ps (1.0f));
        const auto fm1 = _mm256_sub_ps (f, _mm256_set1_ps (1.0f));
        const auto fm2 = _mm256_sub_ps (f, _mm256_set1_ps (2.0f));
        const auto negate = _mm256_set1_ps (-0.0f);
        const auto six = _mm256_set1_ps (6.0f), half = _mm256_set1_ps (0.5f);
        w0 = _mm256_div_ps (_mm256_xor_ps (_mm256_mul_ps (_mm256_mul_ps (f, fm1), fm2), negate), six);
        w1 = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (fp1, fm1), fm2), half);
        w2 = _mm256_mul_ps (_mm256_xor_ps (_mm256_mul_ps (_mm256_mul_ps (fp1, f), fm2), negate), half);
        w3 = _mm256_div_ps (_mm256_mul_ps (_mm256_mul_ps (fp1, f), fm1), six);
    }

    /** lagrange's sum with these weights, in its order. */
    __attribute__ ((target ("avx"), always_inline)) inline __m256 sum (__m256 x0, __m256 x1, __m256 x2, __m256 x3) const noexcept
    {
        auto y = _mm256_add_ps (_mm256_mul_ps (x0, w0), _mm256_mul_ps (x1, w1));
        y = _mm256_add_ps (y, _mm256_mul_ps (x2, w2));
        return _mm256_add_ps (y, _mm256_mul_ps (x3, w3));
    }
};
} // namespace

namespace
{
/** The first two stages of an eight-by-eight transpose, within each half:
    u[k] and u[k + 4] then hold in their halves what column k takes. */
__attribute__ ((target ("avx"), always_inline)) inline void transposeWithinHalves (const __m256 (&r)[8], __m256 (&u)[8]) noexcept
{
    __m256 t[8];
    for (int k = 0; k < 8; k += 2)
    {
        t[k] = _mm256_unpacklo_ps (r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps (r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4)
    {
        u[k] = _mm256_shuffle_ps (t[k], t[k + 2], 0x44);
        u[k + 1] = _mm256_shuffle_ps (t[k], t[k + 2], 0xee);
        u[k + 2] = _mm256_shuffle_ps (t[k + 1], t[k + 3], 0x44);
        u[k + 3] = _mm256_shuffle_ps (t[k + 1], t[k + 3], 0xee);
    }
}

/** Eight rows of eight to their columns: r[k] lane j becomes r[j] lane k. */
__attribute__ ((target ("avx"), always_inline)) inline void transposeEight (__m256 (&r)[8]) noexcept
{
    __m256 u[8];
    transposeWithinHalves (r, u);
    for (int k = 0; k < 4; ++k)
    {
        r[k] = LaneHalves::lower (u[k], u[k + 4]);
        r[k + 4] = LaneHalves::upper (u[k], u[k + 4]);
    }
}

/** transposeEight of r stored straight into rows: rows[k][j] = r[j] lane k.
    (Storing the columns here, not through a transposed copy, keeps GCC from
    moving them through the stack.) */
__attribute__ ((target ("avx"), always_inline)) inline void storeTransposed (const __m256 (&r)[8], std::array<float, 8>* rows) noexcept
{
    __m256 u[8];
    transposeWithinHalves (r, u);
    for (int k = 0; k < 4; ++k)
    {
        _mm256_store_ps (rows[k].data(), LaneHalves::lower (u[k], u[k + 4]));
        _mm256_store_ps (rows[k + 4].data(), LaneHalves::upper (u[k], u[k + 4]));
    }
}

/** EightLaneDelayRead::position in two halves: the read's fraction and its
    position back from the write position before any wrap (a whole number
    below 2^24 in magnitude, as a float), then the slot, that position
    wrapped into the line (a whole number below 2^24, as a float, whose
    truncation is the index): the same operations. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 positionBeforeWrap (__m256 writePositions, __m256 delays, __m256& fraction) noexcept
{
    __m256 whole, carry;
    EightLaneDelayRead::splitDelays (delays, whole, carry, fraction);
    return _mm256_sub_ps (_mm256_sub_ps (writePositions, whole), _mm256_and_ps (carry, _mm256_set1_ps (1.0f)));
}

__attribute__ ((target ("avx"), always_inline)) inline __m256 slotOf (__m256 position, __m256 sizes) noexcept
{
    return _mm256_add_ps (position, _mm256_and_ps (_mm256_cmp_ps (position, _mm256_setzero_ps(), _CMP_LT_OQ), sizes));
}

/** Slots first … first + length − 1 of a line of n slots, taken round its
    end (first may lie up to a line below 0), into one run. */
void gatherAcrossEnd (const float* store, int n, int first, float* window, int length) noexcept
{
    auto slot = first < 0 ? first + n : first;
    for (int t = 0; t < length; ++t)
    {
        window[t] = store[slot];
        if (++slot == n)
            slot = 0;
    }
}

/** v's eight values into slots w … w + 7 of a line of n slots, those past
    its end at its start. */
__attribute__ ((target ("avx"))) void storeAcrossEnd (float* store, int n, int w, __m256 v) noexcept
{
    alignas (32) float values[8];
    _mm256_store_ps (values, v);
    for (int t = 0; t < 8; ++t)
        store[w + t < n ? w + t : w + t - n] = values[t];
}

__attribute__ ((target ("avx"))) void storeAcrossEnd (float* store, int n, int w, __m128 v) noexcept
{
    alignas (16) float values[4];
    _mm_store_ps (values, v);
    for (int t = 0; t < 4; ++t)
        store[w + t < n ? w + t : w + t - n] = values[t];
}
} // namespace

__m256 EightLineFDN::nextModulationEight() noexcept
{
    __m256 phase, random;
    modulators.advanceEight (phase, random);
    auto values = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (0.76f), sineEight (phase)), _mm256_mul_ps (_mm256_set1_ps (0.24f), random));

    // x − x is 0 only for a finite x.
    const auto finite = _mm256_cmp_ps (_mm256_sub_ps (values, values), _mm256_setzero_ps(), _CMP_EQ_OQ);
    const auto finiteLines = _mm256_movemask_ps (finite);
    if (finiteLines != 0xff)
    {
        for (size_t j = 0; j < 8; ++j)
            if ((finiteLines & (1 << j)) == 0)
            {
                modulators.restart (j);
                raiseFault();
            }
        values = _mm256_and_ps (finite, values);
    }
    return values;
}

namespace
{
/** The phases a group of frames starts each frame from (into starts) and the
    phases after its last, as nextPhases steps them. The increments are
    positive, so a lane's phase turns within the group only where its last
    step reaches 2π. Where none does, the turn would keep every step as it
    is, and the steps go without it. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 groupPhases (__m256 phase, __m256 increment, __m256 (&starts)[8]) noexcept
{
    const auto first = phase;
    for (int i = 0; i < 8; ++i)
    {
        starts[i] = phase;
        phase = _mm256_add_ps (phase, increment);
    }
    if (_mm256_movemask_ps (_mm256_cmp_ps (phase, _mm256_set1_ps (twoPiF), _CMP_GE_OS)) != 0)
    {
        phase = first;
        for (int i = 0; i < 8; ++i)
        {
            starts[i] = phase;
            phase = nextPhases (phase, increment);
        }
    }
    return phase;
}
} // namespace

bool EightLineFDN::modulationForGroup (__m256 (&values)[groupFrames]) noexcept
{
    // A countdown below the group's length reaches 0 within it (a draw).
    auto& m = modulators;
    const auto lo = _mm_load_si128 ((const __m128i*)&m.countdown[0]), hi = _mm_load_si128 ((const __m128i*)&m.countdown[4]);
    const auto frames = _mm_set1_epi32 (groupFrames);
    if (_mm_movemask_ps (_mm_castsi128_ps (_mm_or_si128 (_mm_cmpgt_epi32 (frames, lo), _mm_cmpgt_epi32 (frames, hi)))) != 0)
        return modulationDrawingInGroup (values);

    // advanceEight's steps and nextModulationEight's values, frame by frame.
    static_assert (groupFrames == 8);
    const auto zero = _mm256_setzero_ps();
    const auto step = _mm256_loadu_ps (m.randomStep.data());
    __m256 starts[groupFrames];
    const auto phase = groupPhases (_mm256_loadu_ps (m.phase.data()), _mm256_loadu_ps (m.phaseIncrement.data()), starts);

    // x − x is 0 for a finite x, NaN otherwise, and a NaN stays in the sum.
    auto random = _mm256_loadu_ps (m.randomCurrent.data());
    auto nonFinite = zero;
    for (int i = 0; i < groupFrames; ++i)
    {
        random = _mm256_add_ps (random, step);
        const auto v = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (0.76f), sineEight (starts[i])), _mm256_mul_ps (_mm256_set1_ps (0.24f), random));
        nonFinite = _mm256_add_ps (nonFinite, _mm256_sub_ps (v, v));
        values[i] = v;
    }
    if (_mm256_movemask_ps (_mm256_cmp_ps (nonFinite, zero, _CMP_EQ_OQ)) != 0xff)
        return false;

    _mm256_storeu_ps (m.randomCurrent.data(), random);
    _mm256_storeu_ps (m.phase.data(), phase);
    _mm_store_si128 ((__m128i*)&m.countdown[0], _mm_sub_epi32 (lo, frames));
    _mm_store_si128 ((__m128i*)&m.countdown[4], _mm_sub_epi32 (hi, frames));
    return true;
}

bool EightLineFDN::modulationDrawingInGroup (__m256 (&values)[groupFrames]) noexcept
{
    // modulationForGroup where lines draw within the group (every line once
    // in 64 frames, the lines as a rule together): line j, its countdown c
    // below the group's length, draws at frame c from its random value
    // after c steps, as advanceEight would, and steps by the new step from
    // there; its countdown, 63 after the draw, ends 7 − c lower.
    auto& m = modulators;
    unsigned drawing[groupFrames]{}; // frame i: the lines that draw there
    for (std::size_t j = 0; j < 8; ++j)
    {
        const auto c = m.countdown[j];
        if (c < 0)
            return false;
        if (c < groupFrames)
            drawing[c] |= 1u << j;
    }

    // The draws change the targets, steps and generators: kept, to be put
    // back where a value comes out not finite (nothing changed then).
    const auto keptTarget = m.randomTarget;
    const auto keptStep = m.randomStep;
    const auto keptState = m.rngState;

    __m256 starts[groupFrames];
    const auto phase = groupPhases (_mm256_loadu_ps (m.phase.data()), _mm256_loadu_ps (m.phaseIncrement.data()), starts);

    const auto zero = _mm256_setzero_ps();
    const auto start = _mm256_loadu_ps (m.randomCurrent.data());
    auto step = _mm256_loadu_ps (m.randomStep.data());
    auto random = start;
    auto nonFinite = zero;
    for (int i = 0; i < groupFrames; ++i)
    {
        if (drawing[i] != 0)
        {
            _mm256_storeu_ps (m.randomCurrent.data(), random);
            if (drawing[i] == 0xffu) // as a rule every line draws at once
                m.drawAllTargets();
            else
                for (auto lines = drawing[i]; lines != 0; lines &= lines - 1)
                    m.drawTarget ((std::size_t)std::countr_zero (lines));
            step = _mm256_loadu_ps (m.randomStep.data());
        }
        random = _mm256_add_ps (random, step);
        const auto v = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (0.76f), sineEight (starts[i])), _mm256_mul_ps (_mm256_set1_ps (0.24f), random));
        nonFinite = _mm256_add_ps (nonFinite, _mm256_sub_ps (v, v));
        values[i] = v;
    }
    if (_mm256_movemask_ps (_mm256_cmp_ps (nonFinite, zero, _CMP_EQ_OQ)) != 0xff)
    {
        m.randomTarget = keptTarget;
        m.randomStep = keptStep;
        m.rngState = keptState;
        _mm256_storeu_ps (m.randomCurrent.data(), start);
        return false;
    }

    _mm256_storeu_ps (m.randomCurrent.data(), random);
    _mm256_storeu_ps (m.phase.data(), phase);
    const auto frames = _mm_set1_epi32 (groupFrames), restart = _mm_set1_epi32 (64);
    for (std::size_t k = 0; k < 8; k += 4)
    {
        const auto c = _mm_load_si128 ((const __m128i*)&m.countdown[k]);
        const auto drew = _mm_cmpgt_epi32 (frames, c);
        _mm_store_si128 ((__m128i*)&m.countdown[k], _mm_add_epi32 (_mm_sub_epi32 (c, frames), _mm_and_si128 (drew, restart)));
    }
    return true;
}

//==============================================================================
std::array<float, 8> EightLineFDN::hadamard (std::array<float, 8> x) noexcept
{
    auto lo = _mm_loadu_ps (x.data()), hi = _mm_loadu_ps (x.data() + 4);
    hadamardInPlace (lo, hi);
    _mm_storeu_ps (x.data(), lo);
    _mm_storeu_ps (x.data() + 4, hi);
    return x;
}

void EightLineFDN::hadamardInPlace (__m128& lo, __m128& hi) noexcept
{
    // The three butterfly passes (pairs 1, 2 and 4 apart) on two vectors of
    // four, each sum and difference the one the pass makes, then the scale.
    const auto even = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
    const auto odd = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
    auto sum = _mm_add_ps (even, odd), difference = _mm_sub_ps (even, odd);
    lo = _mm_unpacklo_ps (sum, difference);
    hi = _mm_unpackhi_ps (sum, difference);

    const auto first = _mm_movelh_ps (lo, hi), second = _mm_movehl_ps (hi, lo);
    sum = _mm_add_ps (first, second);
    difference = _mm_sub_ps (first, second);
    lo = _mm_movelh_ps (sum, difference);
    hi = _mm_movehl_ps (difference, sum);

    const auto scale = _mm_set1_ps (inverseRootEight);
    const auto outLo = _mm_mul_ps (_mm_add_ps (lo, hi), scale);
    hi = _mm_mul_ps (_mm_sub_ps (lo, hi), scale);
    lo = outLo;
}

void EightLineFDN::syncLineStates() noexcept
{
    if (lineStatesCurrent)
        return;
    for (size_t j = 0; j < 8; ++j)
    {
        const auto around = framesWritten >= lineSizeInts[j];
        linesA[j].setWriteState (writePositions[j], around);
        linesB[j].setWriteState (writePositions[j], around);
    }
    lineStatesCurrent = true;
}

__m128 EightLineFDN::readFourGeneral (const std::array<ModulatedDelayLine, 8>& bank, std::size_t group, __m128 delays) noexcept
{
    syncLineStates();
    const ModulatedDelayLine* lines[4]{&bank[group], &bank[group + 1], &bank[group + 2], &bank[group + 3]};
    return ModulatedDelayLine::readFour (lines, delays);
}

inline __m128 EightLineFDN::readFour (const std::array<ModulatedDelayLine, 8>& bank, std::size_t group, __m128 delays) noexcept
{
    const auto positions = _mm_load_si128 ((const __m128i*)&writePositions[group]);
    __m128i whole;
    __m128 f;
    FractionalDelayLine::positionFour (positions, delays, _mm_load_si128 ((const __m128i*)&lineSizeInts[group]), whole, f);

    // Every lane's four taps side by side inside a line written all the way
    // round: 1 <= index and index + 2 < N. Otherwise the general read.
    const auto inside = _mm_and_si128 (_mm_cmpgt_epi32 (whole, _mm_setzero_si128()),
                                       _mm_cmplt_epi32 (_mm_add_epi32 (whole, _mm_set1_epi32 (2)), _mm_load_si128 ((const __m128i*)&lineSizeInts[group])));
    if (!linesWrittenAround || _mm_movemask_ps (_mm_castsi128_ps (inside)) != 0xf) [[unlikely]]
        return readFourGeneral (bank, group, delays);

    alignas (16) std::int32_t index[4];
    _mm_store_si128 ((__m128i*)index, whole);
    const float* const data[4]{bank[group].getData(), bank[group + 1].getData(), bank[group + 2].getData(), bank[group + 3].getData()};
    __m128 x0, x1, x2, x3;
    FractionalDelayLine::loadInteriorTapsFour (data, index, x0, x1, x2, x3);
    return FractionalDelayLine::lagrangeFour (f, x0, x1, x2, x3);
}

void EightLineFDN::prepare (double newSampleRate, float newSize, float newDecay, float newTone, float newMotion, std::int64_t seed, float newShimmer)
{
    sampleRate = std::isfinite (newSampleRate) ? std::max (1.0, newSampleRate) : 48000.0;
    longestLine = 0;

    for (size_t j = 0; j < 8; ++j)
    {
        baseDelaySamples[j] = (float)(sampleRate * baseDelayMilliseconds[j] * 0.001);
        const auto seconds = (2.2 * baseDelayMilliseconds[j] + maximumMotionDepthMilliseconds[j] + 2.0) * 0.001;
        linesA[j].prepare (sampleRate, seconds);
        linesB[j].prepare (sampleRate, seconds);
        lineSizeInts[j] = linesA[j].getSize();
        lineSizes[j] = (float)lineSizeInts[j];
        storesA[j] = linesA[j].getWritableData();
        storesB[j] = linesB[j].getWritableData();
        longestLine = std::max (longestLine, lineSizeInts[j]);

        auto& m = modulators;
        m.sampleRate = sampleRate;
        m.rateHz[j] = modulationRatesHz[j];
        m.initialPhase[j] = m.phase[j] = modulationPhases[j];
        m.randomSmoothing[j] = (float)(1.0 - std::exp (-twoPi * modulationRatesHz[j] * 64.0 / sampleRate));
        const auto mixed = (std::uint64_t)seed ^ ((std::uint64_t) (j + 1) * SplitMix64::increment);
        m.seed[j] = mixed == 0 ? SplitMix64::increment : SplitMix64::mix (mixed);
        m.restart (j);
    }

    dampingA.prepare (sampleRate);
    dampingB.prepare (sampleRate);

    sizeScale.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.25));
    decay.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.22));
    toneRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    motionRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.15));
    shimmerRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.075));
    crossfade.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.1));

    if (std::isfinite (newSize))
        size = std::clamp (newSize, 0.0f, 1.0f);
    if (std::isfinite (newDecay))
        decaySeconds = std::clamp (newDecay, 0.8f, 30.0f);
    if (std::isfinite (newTone))
        tone = std::clamp (newTone, 0.0f, 1.0f);
    if (std::isfinite (newMotion))
        motion = std::clamp (newMotion, 0.0f, 1.0f);
    if (std::isfinite (newShimmer))
        shimmer = std::clamp (newShimmer, 0.0f, 1.0f);

    sizeScale.setCurrentAndTargetValue (1.6f * size + 0.6f);
    decay.setCurrentAndTargetValue (decaySeconds);
    toneRamp.setCurrentAndTargetValue (tone);
    motionRamp.setCurrentAndTargetValue (motion);
    shimmerRamp.setCurrentAndTargetValue (shimmer);
    crossfade.setCurrentAndTargetValue (1.0f);
    useEightLanes = juce::SystemStats::hasAVX();
    groupBounds.valid = false;
    settledReadsB.valid = false;
    prepared = true;
    reset();
}

void EightLineFDN::reset() noexcept
{
    for (size_t j = 0; j < 8; ++j)
    {
        linesA[j].reset();
        linesB[j].reset();
        // The stores hold 0 wherever nothing has been written since: what the
        // lines' own reads see there. The groups read the stores as they are,
        // so they run while the lines fill as well.
        std::fill_n (storesA[j], lineSizeInts[j], 0.0f);
        std::fill_n (storesB[j], lineSizeInts[j], 0.0f);
        modulators.restart (j);
        caches[j] = {};
    }
    writePositions = {};
    framesWritten = 0;
    linesWrittenAround = false;
    lineStatesCurrent = true;
    dampingA.reset();
    dampingB.reset();
    outputsA = {};
    outputsB = {};
    decayGains = {};
    gainsA = {};
    gainsB = {};
    outputEnergy = shimmerEnergy = 0.0f;
    controlCountdown = 0;
    controlCacheValid = runtimeCacheValid = false;
    cachedMotion = -1.0f;
    cachedPathDiffusion = -1.0f;
    feedbackMuteSamples = 0;
    crossfading = false;
    crossfade.setCurrentAndTargetValue (1.0f);
}

void EightLineFDN::setParameters (float newSize, float newDecay, float newTone, float newMotion, float newShimmer) noexcept
{
    if (std::isfinite (newSize))
    {
        newSize = std::clamp (newSize, 0.0f, 1.0f);
        if (std::abs (newSize - size) > 1.0e-6f)
        {
            const auto s = 1.6f * newSize + 0.6f;
            if (std::abs (newSize - size) >= 0.18f && prepared)
            {
                crossfadeFromScale = crossfading ? crossfadeScale() : sizeScale.getCurrentValue();
                crossfadeToScale = s;
                sizeScale.setCurrentAndTargetValue (s);
                crossfade.setCurrentAndTargetValue (0.0f);
                crossfade.setTargetValue (1.0f);
                crossfading = crossfade.isSmoothing();
            }
            else
            {
                sizeScale.setTargetValue (s);
            }
            size = newSize;
        }
    }

    const auto ramp = [] (float value, float low, float high, float& stored, dsp::LinearRamp& r)
    {
        if (!std::isfinite (value))
            return;
        value = std::clamp (value, low, high);
        if (std::abs (value - stored) > 1.0e-6f)
        {
            stored = value;
            r.setTargetValue (value);
        }
    };
    ramp (newDecay, 0.8f, 30.0f, decaySeconds, decay);
    ramp (newTone, 0.0f, 1.0f, tone, toneRamp);
    ramp (newMotion, 0.0f, 1.0f, motion, motionRamp);
    ramp (newShimmer, 0.0f, 1.0f, shimmer, shimmerRamp);
}

float EightLineFDN::crossfadeScale() const noexcept
{
    return crossfadeFromScale + (crossfadeToScale - crossfadeFromScale) * crossfade.getCurrentValue();
}

int EightLineFDN::faultMuteSamples() const noexcept
{
    return std::max (1, (int)std::round (0.1 * sampleRate));
}

void EightLineFDN::raiseFault() noexcept
{
    feedbackMuteSamples = faultMuteSamples();
    ++faultCount;
}

void EightLineFDN::updateControlValues (float scale, float newDecay, float newTone) noexcept
{
    if (controlCacheValid && scale == cachedControlScale && newDecay == cachedControlDecay && newTone == cachedControlTone)
        return;

    if (!controlCacheValid || newTone != cachedControlTone)
    {
        dampingA.setTone (newTone);
        dampingB.setTone (newTone);
    }

    const auto t = std::clamp (std::isfinite (newDecay) ? newDecay : 8.5f, 0.8f, 30.0f);
    for (size_t j = 0; j < 8; ++j)
    {
        const auto tau = scale * baseDelayMilliseconds[j] / 1000.0f;
        decayGains[j] = tau <= 0.0f ? 0.9995f : std::min (0.9995f, std::pow (10.0f, -3.0f * tau / t));
    }
    cachedControlScale = scale;
    cachedControlDecay = newDecay;
    cachedControlTone = newTone;
    controlCacheValid = true;
    runtimeCacheValid = false;
}

inline void EightLineFDN::updateShimmerRuntimeValues (float currentDecay, float s, const ShimmerFeedbackPath* path) noexcept
{
    auto k = path != nullptr ? path->getShiftSemitones() : 0.0f;
    if (!std::isfinite (k))
        k = 0.0f;
    const auto hasPath = path != nullptr;
    if (runtimeCacheValid && currentDecay == cachedRuntimeDecay && s == cachedRuntimeShimmer && k == cachedRuntimeShift && hasPath == cachedRuntimeHadPath)
        return;
    recomputeShimmerRuntimeValues (currentDecay, s, k, hasPath);
}

float EightLineFDN::longDecayBoostFor (float currentDecay, float s) noexcept
{
    const auto m = (currentDecay - 0.8f) / 29.2f;
    // Up to 0.82 (decays below about 24.7 s) q is at most 0, or the
    // constant below 0, which the clamp and smoothstep take to +0 (a q of
    // −0 passes the clamp, and −0 · −0 · 3 is +0): the boost is s · 0.
    if (m <= 0.82f)
        return s * 0.0f;
    const auto q = m < 0.0f ? -4.5555553f : (std::min (1.0f, m) - 0.82f) / 0.18f;
    return s * smoothstep (std::clamp (q, 0.0f, 1.0f));
}

void EightLineFDN::recomputeShimmerRuntimeValues (float currentDecay, float s, float k, bool hasPath) noexcept
{
    const auto h = s < 0.0f ? 0.9f : 0.9f + 0.095f * std::min (1.0f, s);
    bankBDecayScale = h;
    const auto r = std::min (0.995f, 1.08f * std::sqrt (std::max (0.0f, s)) / h);
    const auto u = longDecayBoostFor (currentDecay, s);
    longDecayBoost = u;
    const auto clampedShimmer = std::clamp (s, 0.0f, 1.0f);
    shimmerSend = std::min (clampedShimmer * clampedShimmer, 0.72f);
    shimmerFeedbackGain = std::sqrt (shimmerSend);
    const auto v = smoothstep (std::min (1.0f, 2.0f * std::abs (k)));
    returnGain = hasPath ? r * v : r;
    returnComplement = std::sqrt (std::max (0.0f, 1.0f - returnGain * returnGain)) - 1.0f;

    const auto boostA = hasPath ? v * u : 0.0f;
    for (size_t j = 0; j < 8; ++j)
    {
        const auto g = decayGains[j];
        gainsA[j] = g + (0.9992f - g) * boostA;
        const auto hg = h * g;
        gainsB[j] = hg + (0.9992f - hg) * u;
    }

    cachedRuntimeDecay = currentDecay;
    cachedRuntimeShimmer = s;
    cachedRuntimeShift = k;
    cachedRuntimeHadPath = hasPath;
    runtimeCacheValid = true;
}

void EightLineFDN::checkInputs (float& inLeft, float& inRight) noexcept
{
    if (!std::isfinite (inLeft) || !std::isfinite (inRight))
    {
        inLeft = inRight = 0.0f;
        raiseFault();
    }
}

EightLineFDN::FrameControls EightLineFDN::beginFrame (float& inLeft, float& inRight, const ShimmerFeedbackPath* path) noexcept
{
    checkInputs (inLeft, inRight);

    const auto advance = [this] (dsp::LinearRamp& r, float stored)
    {
        const auto value = r.getNextValue();
        if (std::isfinite (value))
            return value;
        r.setCurrentAndTargetValue (stored);
        raiseFault();
        return stored;
    };
    FrameControls c;
    c.decay = advance (decay, decaySeconds);
    const auto currentTone = advance (toneRamp, tone);
    c.motion = advance (motionRamp, motion);
    c.shimmer = advance (shimmerRamp, shimmer);

    auto scale = sizeScale.getNextValue();
    c.progress = 1.0f;
    if (!std::isfinite (scale))
    {
        scale = 1.6f * size + 0.6f;
        sizeScale.setCurrentAndTargetValue (scale);
        crossfading = false;
        crossfade.setCurrentAndTargetValue (1.0f);
        raiseFault();
    }
    c.reading = crossfading;
    if (crossfading)
    {
        c.progress = crossfade.getNextValue();
        if (!std::isfinite (c.progress))
        {
            crossfade.setCurrentAndTargetValue (1.0f);
            c.progress = 1.0f;
            crossfading = c.reading = false;
            scale = crossfadeToScale;
            raiseFault();
        }
        else
        {
            scale = crossfadeFromScale + (crossfadeToScale - crossfadeFromScale) * c.progress;
            if (c.progress >= 1.0f)
                crossfading = false;
        }
    }
    c.scale = scale;

    if (controlCountdown == 0)
    {
        updateControlValues (scale, c.decay, currentTone);
        controlCountdown = 63;
    }
    else
    {
        --controlCountdown;
    }

    const auto pathDiffusion = path != nullptr ? path->getDiffusion() : 1.0f;
    if (pathDiffusion != cachedPathDiffusion)
    {
        cachedPathDiffusion = pathDiffusion;
        const auto m = std::clamp ((pathDiffusion - 0.1f) / 0.75f, 0.0f, 1.0f);
        blend = m * m * (3.0f - 2.0f * m);
    }

    if (c.motion != cachedMotion)
    {
        cachedMotion = c.motion;
        const auto factor = c.motion < 0.0f ? 0.9 : 0.9 + 0.2 * std::clamp ((double)c.motion, 0.0, 1.0);
        for (size_t j = 0; j < 8; ++j)
            modulators.phaseIncrement[j] = (float)(twoPi * modulators.rateHz[j] * factor / sampleRate);
    }
    return c;
}

bool EightLineFDN::heldControls (const ShimmerFeedbackPath* path, FrameControls& held, bool decayMayGlide) const noexcept
{
    // Ramps at rest give their targets; beginFrame's other steps then
    // change nothing while the send blend and the rates were worked out
    // from the values they hold. A gliding decay steps between finite
    // values where it starts from one. (A ramp's remaining steps never fall
    // below 0, so the other ramps all rest where their bits together are 0.)
    if ((toneRamp.getRemainingSteps() | motionRamp.getRemainingSteps() | shimmerRamp.getRemainingSteps() | sizeScale.getRemainingSteps()) != 0 || crossfading
        || (decay.isSmoothing() && !(decayMayGlide && std::isfinite (decay.getCurrentValue()))))
        return false;
    held.decay = decay.getTargetValue();
    held.motion = motionRamp.getTargetValue();
    held.shimmer = shimmerRamp.getTargetValue();
    held.scale = sizeScale.getTargetValue();
    held.progress = 1.0f;
    held.reading = false;
    // x − x is 0 only for a finite x, and a sum of such differences 0 only
    // where every one is.
    const auto heldTone = toneRamp.getTargetValue();
    const auto finite = (held.decay - held.decay) + (heldTone - heldTone) + (held.motion - held.motion) + (held.shimmer - held.shimmer) + (held.scale - held.scale) == 0.0f;
    const auto blendHeld = path != nullptr ? !path->isDiffusionGliding() && path->getDiffusion() == cachedPathDiffusion : cachedPathDiffusion == 1.0f;
    return finite && blendHeld && held.motion == cachedMotion;
}

void EightLineFDN::heldFrame (float& inLeft, float& inRight, const FrameControls& held) noexcept
{
    checkInputs (inLeft, inRight);
    if (controlCountdown == 0)
    {
        updateControlValues (held.scale, held.decay, toneRamp.getTargetValue());
        controlCountdown = 63;
    }
    else
    {
        --controlCountdown;
    }
}

bool EightLineFDN::glideDecayOverGroup (const ShimmerFeedbackPath* path, FrameControls& held, GlidingGains& gains) noexcept
{
    // The control values, where the countdown reaches them, then change the
    // decay gains alone; the runtime values other than the gains follow the
    // shimmer and the shift, which hold.
    const auto currentTone = toneRamp.getTargetValue();
    if (!decay.isSmoothing() || !heldControls (path, held, true)
        || !(controlCountdown >= groupFrames || (controlCacheValid && held.scale == cachedControlScale && currentTone == cachedControlTone)))
        return false;

    // The runtime values are current for the held shimmer and shift, and so
    // for every frame, once worked out for them (they were, unless these
    // differ from the ones they were last worked out for): the decay then
    // reaches them only through the long-decay boost, which stays 0 below
    // about 24.7 s, so where the boost comes out the same, bit for bit, so
    // does all else, and the runtime values stand as they are. Only where
    // they are worked out again within the group can the gains differ from
    // frame to frame.
    auto shift = path != nullptr ? path->getShiftSemitones() : 0.0f;
    if (!std::isfinite (shift))
        shift = 0.0f;
    const auto hasPath = path != nullptr;
    const auto shimmerHeld = held.shimmer;
    auto sameInputs = held.shimmer == cachedRuntimeShimmer && shift == cachedRuntimeShift && hasPath == cachedRuntimeHadPath;
    auto uniform = true;
    for (int i = 0; i < groupFrames; ++i)
    {
        const auto d = decay.getNextValue();
        if (controlCountdown == 0)
        {
            updateControlValues (held.scale, d, currentTone);
            controlCountdown = 63;
        }
        else
        {
            --controlCountdown;
        }
        if (sameInputs && runtimeCacheValid && sameBits (longDecayBoostFor (d, shimmerHeld), longDecayBoost))
        {
            cachedRuntimeDecay = d;
        }
        else
        {
            recomputeShimmerRuntimeValues (d, shimmerHeld, shift, hasPath);
            sameInputs = true;
            uniform = uniform && i == 0;
        }
        held.decay = d;
        _mm_storeu_ps (gains.a[i], _mm_loadu_ps (gainsA.data()));
        _mm_storeu_ps (gains.a[i] + 4, _mm_loadu_ps (gainsA.data() + 4));
        _mm_storeu_ps (gains.b[i], _mm_loadu_ps (gainsB.data()));
        _mm_storeu_ps (gains.b[i] + 4, _mm_loadu_ps (gainsB.data() + 4));
    }
    gains.uniform = uniform;
    ++decayGlideGroups;
    return true;
}

bool EightLineFDN::mixBeforePitch (float inLeft, float inRight, const std::array<float, 8>& dampedA, const std::array<float, 8>& dampedB, bool hasPath, FrameMix& m,
                                   float& outLeft, float& outRight, float (&send)[4]) noexcept
{
    m.hA = hadamard (dampedA);
    const auto hB = hadamard (dampedB);

    const auto sendActive = hasPath && (shimmerSend > 1.0e-7f || shimmerEnergy > 1.0e-9f);

    const auto l = blend;
    const auto w = 1.0f - (1.0f - l) * shimmerFeedbackGain;
    outLeft = 0.62f * (w * m.hA[2] + 0.96f * hB[2]);
    outRight = 0.62f * (w * m.hA[7] + 0.96f * hB[7]);

    if (sendActive)
    {
        const auto sendL = m.hA[3], sendR = m.hA[0];
        send[0] = inLeft + (sendL - inLeft) * l;
        send[1] = inRight + (sendR - inRight) * l;
        send[2] = dampedB[3];
        send[3] = dampedB[0];
    }

    followEnergies (outLeft, outRight, 0.62f * hB[2], 0.62f * hB[7]);
    return sendActive;
}

void EightLineFDN::followEnergies (float outLeft, float outRight, float bl, float br) noexcept
{
    outputEnergy += (0.5f * (outLeft * outLeft + outRight * outRight) - outputEnergy) * 0.0005f;
    shimmerEnergy += (0.5f * (bl * bl + br * br) - shimmerEnergy) * 0.0005f;
    if (!std::isfinite (outputEnergy))
        outputEnergy = 0.0f;
    if (!std::isfinite (shimmerEnergy))
        shimmerEnergy = 0.0f;
}

void EightLineFDN::mixAfterPitch (const std::array<float, 8>& dampedB, bool sent, const float (&returned)[4], FrameMix& m) const noexcept
{
    // Bank B with the shimmer's return on lines 0 and 3, and the pitch
    // path's entry spread over the lines, built in registers.
    auto bPrimeLo = _mm_loadu_ps (dampedB.data()), bPrimeHi = _mm_loadu_ps (dampedB.data() + 4);
    auto pLo = _mm_setzero_ps(), pHi = _mm_setzero_ps();
    if (sent)
    {
        const auto b0 = dampedB[0] + returned[3] * returnGain + dampedB[0] * returnComplement;
        const auto b3 = dampedB[3] + returned[2] * returnGain + dampedB[3] * returnComplement;
        bPrimeLo = _mm_setr_ps (b0, dampedB[1], dampedB[2], b3);
        pLo = _mm_setr_ps (returned[1], 0.0f, 0.0f, returned[0]);
        hadamardInPlace (pLo, pHi);
    }
    hadamardInPlace (bPrimeLo, bPrimeHi);
    m.hBPrime[0] = bPrimeLo;
    m.hBPrime[1] = bPrimeHi;
    m.p[0] = pLo;
    m.p[1] = pHi;
}

EightLineFDN::FrameMix EightLineFDN::mixDamped (float inLeft, float inRight, const FrameControls& c, float& outLeft, float& outRight, ShimmerFeedbackPath* path) noexcept
{
    updateShimmerRuntimeValues (c.decay, c.shimmer, path);

    FrameMix m;
    float send[4], returned[4]{};
    const auto sent = mixBeforePitch (inLeft, inRight, outputsA, outputsB, path != nullptr, m, outLeft, outRight, send);
    if (sent)
    {
        ++ladderCalls;
        path->processLadderSample (send[0], send[1], send[2], send[3], returned[0], returned[1], returned[2], returned[3]);
    }
    mixAfterPitch (outputsB, sent, returned, m);
    return m;
}

bool EightLineFDN::mixFrame (float inLeft, float inRight, const FrameControls& c, float& outLeft, float& outRight, ShimmerFeedbackPath* path, float* writeA, float* writeB) noexcept
{
    dampingA.process (outputsA);
    dampingB.process (outputsB);
    const auto m = mixDamped (inLeft, inRight, c, outLeft, outRight, path);

    // The sixteen line inputs, four lines at a time: the scalar rules of
    // the limits and the soft knee, lane by lane.
    auto limitFault = false;
    const auto zero = _mm_setzero_ps();
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto limit = _mm_set1_ps (lineLimit), knee = _mm_set1_ps (softKnee);
    const auto softened = [absMask, knee] (__m128 v)
    {
        const auto magnitude = _mm_and_ps (v, absMask);
        const auto above = _mm_cmpgt_ps (magnitude, knee);
        // Within the knee (nearly always) the value passes: no division.
        if (_mm_movemask_ps (above) == 0)
            return v;
        const auto bent = _mm_div_ps (_mm_mul_ps (v, knee), _mm_add_ps (magnitude, knee));
        return _mm_or_ps (_mm_and_ps (above, bent), _mm_andnot_ps (above, v));
    };
    const auto muted = feedbackMuteSamples > 0;
    for (size_t j = 0; j < 8; j += 4)
    {
        const auto x = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (&inputLeftSignValues[j]), _mm_set1_ps (inLeft)),
                                               _mm_mul_ps (_mm_loadu_ps (&inputRightSignValues[j]), _mm_set1_ps (inRight))),
                                   _mm_set1_ps (inverseRootEight));
        auto a = x, b = zero;
        if (!muted)
        {
            a = _mm_add_ps (x, _mm_mul_ps (_mm_loadu_ps (&gainsA[j]), _mm_loadu_ps (&m.hA[j])));
            b = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (&gainsB[j]), m.hBPrime[j / 4]), _mm_mul_ps (_mm_set1_ps (shimmerFeedbackGain), m.p[j / 4]));
        }

        // a: not finite → 0; beyond the limit → the dry input; else softened.
        const auto finiteA = _mm_cmpeq_ps (_mm_sub_ps (a, a), zero);
        const auto overA = _mm_cmpgt_ps (_mm_and_ps (a, absMask), limit);
        const auto keptA = _mm_or_ps (_mm_and_ps (overA, x), _mm_andnot_ps (overA, softened (a)));
        _mm_storeu_ps (writeA + j, _mm_and_ps (finiteA, keptA));

        // b: not finite or beyond the limit → 0; else softened.
        const auto finiteB = _mm_cmpeq_ps (_mm_sub_ps (b, b), zero);
        const auto overB = _mm_cmpgt_ps (_mm_and_ps (b, absMask), limit);
        const auto goodB = _mm_andnot_ps (overB, finiteB);
        _mm_storeu_ps (writeB + j, _mm_and_ps (goodB, softened (b)));

        limitFault = limitFault || _mm_movemask_ps (_mm_or_ps (_mm_andnot_ps (finiteA, _mm_castsi128_ps (_mm_set1_epi32 (-1))), overA)) != 0
                     || _mm_movemask_ps (goodB) != 0xf;
    }
    return limitFault;
}

bool EightLineFDN::mixFrameEight (float inLeft, float inRight, const FrameControls& c, float& outLeft, float& outRight, ShimmerFeedbackPath* path, float* writeA, float* writeB) noexcept
{
    dampingA.processEight (outputsA);
    dampingB.processEight (outputsB);
    const auto m = mixDamped (inLeft, inRight, c, outLeft, outRight, path);
    return lineInputsEight (inLeft, inRight, m, writeA, writeB);
}

namespace
{
/** The line inputs' rules, eight lanes: a not finite → 0, beyond the limit
    → the dry input x, else through the soft knee; b not finite or beyond
    the limit → 0, else through the knee. The lanes where either faulted
    come back set. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 limitLineInputs (__m256 x, __m256 a, __m256 b, __m256& writeA, __m256& writeB) noexcept
{
    const auto zero = _mm256_setzero_ps();
    const auto absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto limit = _mm256_set1_ps (lineLimit), knee = _mm256_set1_ps (softKnee);
    const auto softened = [absMask, knee] (__m256 v) __attribute__ ((target ("avx")))
    {
        const auto magnitude = _mm256_and_ps (v, absMask);
        const auto above = _mm256_cmp_ps (magnitude, knee, _CMP_GT_OQ);
        if (_mm256_movemask_ps (above) == 0)
            return v;
        const auto bent = _mm256_div_ps (_mm256_mul_ps (v, knee), _mm256_add_ps (magnitude, knee));
        return _mm256_or_ps (_mm256_and_ps (above, bent), _mm256_andnot_ps (above, v));
    };
    // Every input within the knee (so finite, and below the limit) passes
    // as it is, which the steps below would give too.
    const auto withinKnee = _mm256_and_ps (_mm256_cmp_ps (_mm256_and_ps (a, absMask), knee, _CMP_LE_OQ), _mm256_cmp_ps (_mm256_and_ps (b, absMask), knee, _CMP_LE_OQ));
    if (_mm256_movemask_ps (withinKnee) == 0xff)
    {
        writeA = a;
        writeB = b;
        return zero;
    }
    const auto finiteA = _mm256_cmp_ps (_mm256_sub_ps (a, a), zero, _CMP_EQ_OQ);
    const auto overA = _mm256_cmp_ps (_mm256_and_ps (a, absMask), limit, _CMP_GT_OQ);
    writeA = _mm256_and_ps (finiteA, _mm256_or_ps (_mm256_and_ps (overA, x), _mm256_andnot_ps (overA, softened (a))));
    const auto finiteB = _mm256_cmp_ps (_mm256_sub_ps (b, b), zero, _CMP_EQ_OQ);
    const auto overB = _mm256_cmp_ps (_mm256_and_ps (b, absMask), limit, _CMP_GT_OQ);
    const auto goodB = _mm256_andnot_ps (overB, finiteB);
    writeB = _mm256_and_ps (goodB, softened (b));
    return _mm256_xor_ps (_mm256_and_ps (finiteA, _mm256_andnot_ps (overA, goodB)), _mm256_castsi256_ps (_mm256_set1_epi32 (-1)));
}
} // namespace

bool EightLineFDN::lineInputsEight (float inLeft, float inRight, const FrameMix& m, float* writeA, float* writeB) const noexcept
{
    // mixFrame's line inputs, eight lines per vector.
    const auto x = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (inputLeftSignValues.data()), _mm256_set1_ps (inLeft)),
                                                 _mm256_mul_ps (_mm256_loadu_ps (inputRightSignValues.data()), _mm256_set1_ps (inRight))),
                                  _mm256_set1_ps (inverseRootEight));
    auto a = x, b = _mm256_setzero_ps();
    if (feedbackMuteSamples <= 0)
    {
        const auto hBPrime = _mm256_insertf128_ps (_mm256_castps128_ps256 (m.hBPrime[0]), m.hBPrime[1], 1);
        const auto p = _mm256_insertf128_ps (_mm256_castps128_ps256 (m.p[0]), m.p[1], 1);
        a = _mm256_add_ps (x, _mm256_mul_ps (_mm256_loadu_ps (gainsA.data()), _mm256_loadu_ps (m.hA.data())));
        b = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (gainsB.data()), hBPrime), _mm256_mul_ps (_mm256_set1_ps (shimmerFeedbackGain), p));
    }
    __m256 limitedA, limitedB;
    const auto fault = limitLineInputs (x, a, b, limitedA, limitedB);
    _mm256_storeu_ps (writeA, limitedA);
    _mm256_storeu_ps (writeB, limitedB);
    return _mm256_movemask_ps (fault) != 0;
}

void EightLineFDN::endFrame (float& outLeft, float& outRight, bool limitFault) noexcept
{
    if (feedbackMuteSamples > 0)
        --feedbackMuteSamples;

    if (limitFault || !std::isfinite (outLeft) || !std::isfinite (outRight))
    {
        outLeft = outRight = 0.0f;
        raiseFault();
    }
}

void EightLineFDN::processSample (float inLeft, float inRight, float& outLeft, float& outRight, ShimmerFeedbackPath* path) noexcept
{
    outLeft = outRight = 0.0f;
    if (!prepared)
        return;

    const auto c = beginFrame (inLeft, inRight, path);

    __m128 modulation[2];
    nextModulation (modulation[0], modulation[1]);

    if (!c.reading)
    {
        // Four lines per read, each lane the scalar delay arithmetic in its
        // order. Bank B's settled reads compute the weights the per-line
        // caches would hold (they are a function of the fraction alone).
        const auto depthScale = _mm_set1_ps (0.001f), rate = _mm_set1_ps ((float)sampleRate), motionLanes = _mm_set1_ps (c.motion), scaleLanes = _mm_set1_ps (c.scale);
        for (size_t group = 0; group < 8; group += 4)
        {
            const auto v = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (_mm_mul_ps (modulation[group / 4], _mm_loadu_ps (&maximumMotionDepthMilliseconds[group])), depthScale), rate), motionLanes);
            const auto settled = _mm_mul_ps (_mm_loadu_ps (&baseDelaySamples[group]), scaleLanes);
            _mm_storeu_ps (outputsA.data() + group, readFour (linesA, group, _mm_add_ps (settled, v)));
            _mm_storeu_ps (outputsB.data() + group, readFour (linesB, group, settled));
        }
    }
    else
    {
        syncLineStates();
        alignas (16) float values[8];
        _mm_store_ps (values, modulation[0]);
        _mm_store_ps (values + 4, modulation[1]);
        for (size_t j = 0; j < 8; ++j)
        {
            const auto v = values[j] * maximumMotionDepthMilliseconds[j] * 0.001f * (float)sampleRate * c.motion;
            const auto base = baseDelaySamples[j];
            const auto aFrom = linesA[j].readPreparedSampleImpl (base * crossfadeFromScale + v, nullptr);
            const auto aTo = linesA[j].readPreparedSampleImpl (base * crossfadeToScale + v, nullptr);
            const auto bFrom = linesB[j].readPreparedSampleImpl (base * crossfadeFromScale, nullptr);
            const auto bTo = linesB[j].readPreparedSampleImpl (base * crossfadeToScale, nullptr);
            outputsA[j] = aFrom + (aTo - aFrom) * c.progress;
            outputsB[j] = bFrom + (bTo - bFrom) * c.progress;
        }
    }

    alignas (16) std::array<float, 8> writeA, writeB;
    const auto limitFault = mixFrame (inLeft, inRight, c, outLeft, outRight, path, writeA.data(), writeB.data());

    // Straight into the stores, as the lines' own writes would (the lines
    // take the positions again before they are next read through their
    // own calls).
    for (size_t j = 0; j < 8; ++j)
    {
        storesA[j][writePositions[j]] = writeA[j];
        storesB[j][writePositions[j]] = writeB[j];
    }
    for (size_t j = 0; j < 8; j += 4)
    {
        const auto next = _mm_add_epi32 (_mm_load_si128 ((const __m128i*)&writePositions[j]), _mm_set1_epi32 (1));
        const auto end = _mm_cmplt_epi32 (next, _mm_load_si128 ((const __m128i*)&lineSizeInts[j]));
        _mm_store_si128 ((__m128i*)&writePositions[j], _mm_and_si128 (end, next));
    }
    lineStatesCurrent = false;
    if (!linesWrittenAround)
        linesWrittenAround = ++framesWritten >= longestLine;

    endFrame (outLeft, outRight, limitFault);
}

void EightLineFDN::setEightLanes (bool enabled) noexcept
{
    useEightLanes = enabled && juce::SystemStats::hasAVX();
}

namespace
{
/** The first of 0 … last at which holds (false up to some point, true from
    there on) is true: last + 1 where it never is. */
template <typename Holds>
int firstHolding (int last, Holds holds) noexcept
{
    auto low = 0, high = last + 1;
    while (low < high)
    {
        const auto middle = low + (high - low) / 2;
        if (holds (middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}
} // namespace

bool EightLineFDN::groupBoundsCurrent() const noexcept
{
    return groupBounds.valid && sameBits (groupBounds.scale, sizeScale.getTargetValue()) && sameBits (groupBounds.motion, motionRamp.getTargetValue());
}

void EightLineFDN::refreshGroupBounds() noexcept
{
    // The reads' bounds move only with the size and the motion depth (and
    // the lines, at prepare), so they are worked out once for both and kept
    // as the write positions at which each bound holds.
    //
    // The controls that move the reads rest (the size and the motion depth);
    // the lines may still be filling, their unwritten slots holding the 0
    // their own reads give there. The group's modulators lie within ±1, so line
    // j of bank A reads at a delay within settled ± amplitude, bank B at
    // settled; a sample each way covers the rounding. From the write
    // position w the frames' positions w + i − t (i = 0 … G − 1) then lie
    // with all their taps either before w inside the line (no wrap), or all
    // wrapped to the far end behind the G slots the group writes. And the
    // group's writes end before the line does. Each of these holds from some
    // w on or up to some w (the float sums grow with w), found by bisection
    // on the sums themselves.
    //
    // Across the lines' ends (groupFitsAcrossEnds) the same bounds only need
    // to stay clear of the group's own writes: behind them by more than the
    // group and its taps, and short of them the other way round the line.
    // And the reads' span within a window: the group's frames, two
    // amplitudes and the taps.
    const auto scale = sizeScale.getTargetValue(), motionDepth = motionRamp.getTargetValue();
    constexpr auto g = (float)groupFrames;
    const auto amplitudeScale = (float)(0.001 * sampleRate) * motionDepth;
    const auto widest = (float)(wrapWindowLength - 2 * groupFrames) * 0.5f;
    auto acrossEnds = true;
    for (size_t j = 0; j < 8; ++j)
    {
        const auto n = lineSizes[j];
        const auto last = lineSizeInts[j] - 1;
        const auto settled = baseDelaySamples[j] * scale;
        const auto amplitude = maximumMotionDepthMilliseconds[j] * amplitudeScale + 1.0f;
        // Per bound: the last w before the unwrapped reads fit, and the
        // first w past the last at which the wrapped ones do.
        const auto bounds = [&] (float lowest, float highest, std::int32_t& beforeInside, std::int32_t& pastWrapped)
        {
            beforeInside = (lowest >= g + 2.0f ? firstHolding (last, [&] (int w) { return (float)w - highest >= 2.0f; }) : last + 1) - 1;
            pastWrapped = n - highest >= g + 2.0f ? firstHolding (last, [&] (int w) { return !((float)w + (g + 1.0f) < lowest); }) : 0;
        };
        bounds (settled - amplitude, settled + amplitude, groupBounds.beforeInsideA[j], groupBounds.pastWrappedA[j]);
        bounds (settled - 1.0f, settled + 1.0f, groupBounds.beforeInsideB[j], groupBounds.pastWrappedB[j]);
        groupBounds.pastLastStart[j] = lineSizeInts[j] - groupFrames + 1;

        acrossEnds = acrossEnds && settled - amplitude >= g + 2.0f && n - (settled + amplitude) >= g + 2.0f && amplitude <= widest;
    }
    groupBounds.acrossEnds = acrossEnds;
    groupBounds.scale = scale;
    groupBounds.motion = motionDepth;
    groupBounds.valid = true;
}

int EightLineFDN::groupsThatFit() noexcept
{
    if (crossfading || sizeScale.isSmoothing() || motionRamp.isSmoothing())
        return 0;
    if (!groupBoundsCurrent())
        refreshGroupBounds();

    // A group fits where each line's bank A and bank B reads lie inside (w
    // past its bound) or wrapped (w short of its bound), and its writes
    // short of its end. The groups after it see w a group further on each
    // time (no group before the last that fits reaches a line's end), so
    // the run ends at the first step past the last start or, for a bank
    // whose reads are wrapped now, at the first step past its wrapped bound
    // where that step is not also past its inside bound.
    const auto& b = groupBounds;
    const auto stepsTo = [] (__m128i bound, __m128i w) { return _mm_srai_epi32 (_mm_add_epi32 (_mm_sub_epi32 (bound, w), _mm_set1_epi32 (groupFrames - 1)), 3); };
    static_assert (groupFrames == 8);
    auto run = _mm_set1_epi32 (std::numeric_limits<std::int32_t>::max());
    for (size_t k = 0; k < 8; k += 4)
    {
        const auto w = _mm_load_si128 ((const __m128i*)&writePositions[k]);
        const auto at = [k] (const std::array<std::int32_t, 8>& bound) { return _mm_load_si128 ((const __m128i*)&bound[k]); };
        auto lines = stepsTo (at (b.pastLastStart), w);
        auto fits = _mm_cmpgt_epi32 (at (b.pastLastStart), w);
        const auto bank = [&] (__m128i beforeInside, __m128i pastWrapped) __attribute__ ((target ("avx"), always_inline))
        {
            const auto wrapped = _mm_cmpgt_epi32 (pastWrapped, w);
            fits = _mm_and_si128 (fits, _mm_or_si128 (_mm_cmpgt_epi32 (w, beforeInside), wrapped));
            const auto steps = stepsTo (pastWrapped, w);
            const auto stopsThere = _mm_andnot_si128 (_mm_cmpgt_epi32 (_mm_add_epi32 (w, _mm_slli_epi32 (steps, 3)), beforeInside), wrapped);
            lines = _mm_min_epi32 (lines, _mm_or_si128 (_mm_and_si128 (stopsThere, steps), _mm_andnot_si128 (stopsThere, lines)));
        };
        bank (at (b.beforeInsideA), at (b.pastWrappedA));
        bank (at (b.beforeInsideB), at (b.pastWrappedB));
        run = _mm_min_epi32 (run, _mm_and_si128 (fits, lines));
    }
    run = _mm_min_epi32 (run, _mm_shuffle_epi32 (run, _MM_SHUFFLE (1, 0, 3, 2)));
    run = _mm_min_epi32 (run, _mm_shuffle_epi32 (run, _MM_SHUFFLE (2, 3, 0, 1)));
    return _mm_cvtsi128_si32 (run);
}

bool EightLineFDN::groupFitsAcrossEnds() noexcept
{
    if (crossfading || sizeScale.isSmoothing() || motionRamp.isSmoothing())
        return false;
    if (!groupBoundsCurrent())
        refreshGroupBounds();
    return groupBounds.acrossEnds;
}

void EightLineFDN::processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames, ShimmerFeedbackPath* path) noexcept
{
    if (useEightLanes && prepared)
    {
        processBlockInGroups (inLeft, inRight, outLeft, outRight, numFrames, path);
        return;
    }
    for (int i = 0; i < numFrames; ++i)
        processSample (inLeft[i], inRight[i], outLeft[i], outRight[i], path);
}

void EightLineFDN::processBlockInGroups (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames, ShimmerFeedbackPath* path) noexcept
{
    // The groups that fit from here on are counted once and run down: no
    // group moves the bounds, and each moves the write positions on by a
    // group without wrapping. Any other step counts them again.
    //
    // A group straight after a settled one is settled with the same held
    // values wherever the control values it could work out are the ones
    // they hold (controlsCachedFor): a settled group steps no ramp and
    // changes no control or runtime value (it works the control values out
    // only where that changes nothing), and the path's shift and resting
    // diffusion change only at its control calls, between blocks; of what
    // heldControls and groupSettled ask, only the control values' countdown
    // moves. Anything else that runs asks them again.
    auto fitting = 0;
    FrameControls held;
    auto settled = false; // the last group ran settled, with held
    for (int i = 0; i < numFrames;)
    {
        if (numFrames - i >= groupFrames)
        {
            if (fitting > 0 || (fitting = groupsThatFit()) > 0)
            {
                if (settled && controlsCachedFor (held))
                    processSettledGroup (inLeft + i, inRight + i, outLeft + i, outRight + i, path, held);
                else
                    settled = processGroup (inLeft + i, inRight + i, outLeft + i, outRight + i, path, held);
                --fitting;
                i += groupFrames;
                continue;
            }
            // Where no group fits at a line's end, a settled one can still run across it.
            if (groupFitsAcrossEnds() && (settled ? controlsCachedFor (held) : heldControls (path, held) && groupSettled (held, path)))
            {
                processSettledGroup (inLeft + i, inRight + i, outLeft + i, outRight + i, path, held, true);
                ++groupsAcrossEnds;
                settled = true;
                i += groupFrames;
                continue;
            }
        }
        settled = false;
        processSample (inLeft[i], inRight[i], outLeft[i], outRight[i], path);
        ++i;
    }
}

__attribute__ ((target ("avx"))) bool EightLineFDN::processGroup (const float* inLeft, const float* inRight, float* outLeft, float* outRight, ShimmerFeedbackPath* path,
                                                                  FrameControls& held) noexcept
{
    const auto controlsHeld = heldControls (path, held);
    if (controlsHeld && groupSettled (held, path))
    {
        processSettledGroup (inLeft, inRight, outLeft, outRight, path, held);
        return true;
    }
    processUnsettledGroup (inLeft, inRight, outLeft, outRight, path, held, controlsHeld);
    return false;
}

void EightLineFDN::processUnsettledGroup (const float* inLeft, const float* inRight, float* outLeft, float* outRight, ShimmerFeedbackPath* path, FrameControls& held,
                                          bool controlsHeld) noexcept
{
    GlidingGains gliding;
    if (!controlsHeld && glideDecayOverGroup (path, held, gliding))
    {
        processSettledGroup (inLeft, inRight, outLeft, outRight, path, held, false, &gliding);
        return;
    }

    // processSample G times, with both banks' reads eight lines at a time
    // (groupsThatFit guarantees every tap inside its line and before the G
    // slots written here) and the writes of the G frames made together.
    alignas (32) float writtenA[groupFrames][8], writtenB[groupFrames][8];
    const float* const dataA[8]{storesA[0], storesA[1], storesA[2], storesA[3], storesA[4], storesA[5], storesA[6], storesA[7]};
    const float* const dataB[8]{storesB[0], storesB[1], storesB[2], storesB[3], storesB[4], storesB[5], storesB[6], storesB[7]};
    const auto sizes = _mm256_loadu_ps (lineSizes.data());
    const auto positions = _mm256_cvtepi32_ps (_mm256_loadu_si256 ((const __m256i*)writePositions.data()));
    const auto depth = _mm256_loadu_ps (maximumMotionDepthMilliseconds.data());
    const auto baseDelays = _mm256_loadu_ps (baseDelaySamples.data());

    auto weightsScaleB = std::numeric_limits<float>::quiet_NaN();
    EightLaneLagrangeWeights weightsB (_mm256_setzero_ps());
    alignas (32) std::int32_t indexB[8];

    for (int i = 0; i < groupFrames; ++i)
    {
        auto inL = inLeft[i], inR = inRight[i];
        FrameControls c;
        if (controlsHeld)
        {
            heldFrame (inL, inR, held);
            c = held;
        }
        else
        {
            c = beginFrame (inL, inR, path);
        }

        const auto values = nextModulationEight();

        // processSample's delay arithmetic, eight lanes.
        const auto v = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (values, depth), _mm256_set1_ps (0.001f)), _mm256_set1_ps ((float)sampleRate)), _mm256_set1_ps (c.motion));
        const auto settled = _mm256_mul_ps (baseDelays, _mm256_set1_ps (c.scale));
        const auto at = _mm256_add_ps (positions, _mm256_set1_ps ((float)i));
        _mm256_storeu_ps (outputsA.data(), EightLaneDelayRead::readInterior (dataA, at, _mm256_add_ps (settled, v), sizes));

        // Bank B reads at the settled delays alone: while the scale holds
        // (the whole group, as a rule) one fraction, so one set of weights,
        // and each frame's taps one sample on from the last frame's (none
        // of them wraps within the group).
        if (!(c.scale == weightsScaleB))
        {
            weightsScaleB = c.scale;
            __m256i whole;
            __m256 f;
            EightLaneDelayRead::position (at, settled, sizes, whole, f);
            weightsB = EightLaneLagrangeWeights (f);
            _mm256_store_si256 ((__m256i*)indexB, whole);
        }
        else
        {
            for (size_t k = 0; k < 8; k += 4)
                _mm_store_si128 ((__m128i*)&indexB[k], _mm_add_epi32 (_mm_load_si128 ((const __m128i*)&indexB[k]), _mm_set1_epi32 (1)));
        }
        __m256 x0, x1, x2, x3;
        EightLaneDelayRead::loadInteriorTaps (dataB, indexB, x0, x1, x2, x3);
        _mm256_storeu_ps (outputsB.data(), weightsB.sum (x0, x1, x2, x3));

        float outL, outR;
        const auto limitFault = mixFrameEight (inL, inR, c, outL, outR, path, writtenA[i], writtenB[i]);
        endFrame (outL, outR, limitFault);
        outLeft[i] = outL;
        outRight[i] = outR;
    }

    commitGroupWrites (writtenA, writtenB);
}

void EightLineFDN::commitGroupWrites (const float (&writtenA)[groupFrames][8], const float (&writtenB)[groupFrames][8]) noexcept
{
    for (int first = 0; first < groupFrames; first += 4)
    {
        __m128 columnsA[8], columnsB[8];
        transposeFourFrames (*reinterpret_cast<const float (*)[4][8]> (writtenA + first), columnsA);
        transposeFourFrames (*reinterpret_cast<const float (*)[4][8]> (writtenB + first), columnsB);
        for (size_t j = 0; j < 8; ++j)
        {
            const auto w = writePositions[j] + first;
            if (w + 4 <= lineSizeInts[j])
            {
                _mm_storeu_ps (storesA[j] + w, columnsA[j]);
                _mm_storeu_ps (storesB[j] + w, columnsB[j]);
            }
            else
            {
                storeAcrossEnd (storesA[j], lineSizeInts[j], w, columnsA[j]);
                storeAcrossEnd (storesB[j], lineSizeInts[j], w, columnsB[j]);
            }
        }
    }
    advanceGroupPositions();
}

void EightLineFDN::advanceGroupPositions() noexcept
{
    // The positions move on in one store: the next group (and groupsThatFit)
    // reads them as one vector, which a store of each alone would stall.
    __m128i moved[2];
    for (size_t j = 0; j < 8; j += 4)
    {
        const auto next = _mm_add_epi32 (_mm_load_si128 ((const __m128i*)&writePositions[j]), _mm_set1_epi32 (groupFrames));
        const auto n = _mm_load_si128 ((const __m128i*)&lineSizeInts[j]);
        moved[j / 4] = _mm_sub_epi32 (next, _mm_andnot_si128 (_mm_cmplt_epi32 (next, n), n));
    }
    _mm256_storeu_si256 ((__m256i*)writePositions.data(), _mm256_insertf128_si256 (_mm256_castsi128_si256 (moved[0]), moved[1], 1));
    lineStatesCurrent = false;
    if (!linesWrittenAround)
    {
        framesWritten += groupFrames;
        linesWrittenAround = framesWritten >= longestLine;
    }
    ++groupCount;
}

void EightLineFDN::refreshSettledReadsB (float scale, __m256 settled) noexcept
{
    // EightLaneDelayRead::position's delay side and the weights lagrange
    // gives at its fraction: they depend on the delays alone.
    __m256 whole, carry, f;
    EightLaneDelayRead::splitDelays (settled, whole, carry, f);
    const EightLaneLagrangeWeights weights (f);
    auto& reads = settledReadsB;
    _mm256_storeu_ps (reads.whole, whole);
    _mm256_storeu_ps (reads.carry, _mm256_and_ps (carry, _mm256_set1_ps (1.0f)));
    _mm256_storeu_ps (reads.weights[0], weights.w0);
    _mm256_storeu_ps (reads.weights[1], weights.w1);
    _mm256_storeu_ps (reads.weights[2], weights.w2);
    _mm256_storeu_ps (reads.weights[3], weights.w3);
    reads.scale = scale;
    reads.valid = true;
}

bool EightLineFDN::controlsCachedFor (const FrameControls& held) const noexcept
{
    // The control values are worked out within the group only from the
    // held values they were last worked out from.
    return controlCountdown >= groupFrames
           || (controlCacheValid && held.scale == cachedControlScale && held.decay == cachedControlDecay && toneRamp.getTargetValue() == cachedControlTone);
}

bool EightLineFDN::groupSettled (const FrameControls& held, const ShimmerFeedbackPath* path) const noexcept
{
    // The control values as controlsCachedFor has them, and the runtime
    // values (the feedback gains) worked out from the held decay, shimmer
    // and shift.
    const auto controlsCached = controlsCachedFor (held);
    auto k = path != nullptr ? path->getShiftSemitones() : 0.0f;
    if (!std::isfinite (k))
        k = 0.0f;
    const auto runtimeCached = runtimeCacheValid && held.decay == cachedRuntimeDecay && held.shimmer == cachedRuntimeShimmer && k == cachedRuntimeShift
                               && (path != nullptr) == cachedRuntimeHadPath;
    return controlsCached && runtimeCached;
}

void EightLineFDN::processSettledGroup (const float* inLeft, const float* inRight, float* outLeft, float* outRight, ShimmerFeedbackPath* path, const FrameControls& held,
                                        bool acrossEnds, const GlidingGains* gliding) noexcept
{
    alignas (32) float writtenA[groupFrames][8], writtenB[groupFrames][8];
    alignas (32) std::array<float, 8> readA[groupFrames], readB[groupFrames];
    int faultsAt[groupFrames];
    auto modulationFaulted = false; // a fault among faultsAt
    const auto muteAtStart = feedbackMuteSamples;

    // The reads of every frame first: nothing the group writes or mixes
    // reaches them, so their taps' loads overlap.
    {
        // Across the lines' ends, a line whose taps cross its end reads
        // them from a window gathered round it (its slots in their order),
        // through a copy of the stores' addresses; elsewhere the reads take
        // the stores' own.
        alignas (32) float windowsA[8][wrapWindowLength], windowsB[8][wrapWindowLength];
        const float* acrossA[8];
        const float* acrossB[8];
        const float* const* dataA = storesA.data();
        const float* const* dataB = storesB.data();
        if (acrossEnds)
        {
            std::copy (storesA.begin(), storesA.end(), acrossA);
            std::copy (storesB.begin(), storesB.end(), acrossB);
            dataA = acrossA;
            dataB = acrossB;
        }
        const auto sizes = _mm256_loadu_ps (lineSizes.data());
        const auto positions = _mm256_cvtepi32_ps (_mm256_loadu_si256 ((const __m256i*)writePositions.data()));
        const auto depth = _mm256_loadu_ps (maximumMotionDepthMilliseconds.data());
        const auto settled = _mm256_mul_ps (_mm256_loadu_ps (baseDelaySamples.data()), _mm256_set1_ps (held.scale));

        __m256 modulation[groupFrames];
        std::fill_n (faultsAt, groupFrames, 0);
        if (!modulationForGroup (modulation))
            for (int i = 0; i < groupFrames; ++i)
            {
                const auto before = faultCount;
                modulation[i] = nextModulationEight();
                faultsAt[i] = faultCount - before;
                modulationFaulted = modulationFaulted || faultsAt[i] != 0;
            }

        // Bank A: EightLaneDelayRead::readInterior for each frame, in two
        // passes: every frame's positions first (their indices through
        // memory), then every frame's taps and sums, so that no frame's
        // loads wait on its own index arithmetic.
        //
        // The modulation moves a read by far less than a sample a frame, so
        // as a rule each line's frames read at one whole delay: frame i's
        // slot i on from frame 0's. Then line j's taps for the group's
        // frames are four runs of its slots, and the sums go line by line
        // with the frames in the lanes (the fractions turned to lines, the
        // sums back to frames): the same operations lane for lane.
        //
        // Frame i's position before its wrap is frame 0's plus i exactly
        // where its whole delay is frame 0's; the slots then run on from
        // frame 0's where no frame's position wraps or every one does (the
        // positions rise with the frames: frames 0 and G − 1 tell). So only
        // frame 0's slot and index are needed there.
        //
        // The positions are whole numbers below 2^24 in magnitude, and so
        // are the steps' values in any order: frame i's, the write position
        // plus i less its whole delay and carry, is its value less i
        // (lessFrame[i], the same for every frame of a run) plus i, exactly.
        const auto rate = _mm256_set1_ps ((float)sampleRate), motionLanes = _mm256_set1_ps (held.motion);
        alignas (32) std::int32_t indexA[groupFrames][8];
        __m256 fractionA[groupFrames], lessFrame[groupFrames];
        auto runs = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
        for (int i = 0; i < groupFrames; ++i)
        {
            const auto v = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (modulation[i], depth), _mm256_set1_ps (0.001f)), rate), motionLanes);
            lessFrame[i] = positionBeforeWrap (positions, _mm256_add_ps (settled, v), fractionA[i]);
            if (i > 0)
                runs = _mm256_and_ps (runs, _mm256_cmp_ps (lessFrame[i], lessFrame[0], _CMP_EQ_OQ));
        }
        const auto beforeWrap = [&lessFrame] (int i) __attribute__ ((target ("avx"), always_inline))
        { return i == 0 ? lessFrame[0] : _mm256_add_ps (lessFrame[i], _mm256_set1_ps ((float)i)); };
        const auto zero = _mm256_setzero_ps();
        runs = _mm256_andnot_ps (_mm256_xor_ps (_mm256_cmp_ps (beforeWrap (0), zero, _CMP_LT_OQ), _mm256_cmp_ps (beforeWrap (groupFrames - 1), zero, _CMP_LT_OQ)), runs);
        if (!acrossEnds && _mm256_movemask_ps (runs) == 0xff)
        {
            _mm256_store_si256 ((__m256i*)indexA[0], _mm256_cvttps_epi32 (slotOf (beforeWrap (0), sizes)));
            transposeEight (fractionA);
            __m256 sums[8];
            for (size_t j = 0; j < 8; ++j)
            {
                const auto* taps = storesA[j] + indexA[0][j] - 1;
                sums[j] = EightLaneDelayRead::lagrange (fractionA[j], _mm256_loadu_ps (taps), _mm256_loadu_ps (taps + 1), _mm256_loadu_ps (taps + 2), _mm256_loadu_ps (taps + 3));
            }
            storeTransposed (sums, readA);
        }
        else
        {
            for (int i = 0; i < groupFrames; ++i)
                _mm256_store_si256 ((__m256i*)indexA[i], _mm256_cvttps_epi32 (slotOf (beforeWrap (i), sizes)));
            if (acrossEnds)
                for (size_t j = 0; j < 8; ++j)
                {
                    // The taps (index − 1 … index + 2) cross the end where an
                    // index lies below 1 or above n − 3. The frames' indices
                    // then lie within a window's span on either side of it:
                    // those past the middle taken below 0.
                    const auto n = lineSizeInts[j];
                    auto crosses = false;
                    for (int i = 0; i < groupFrames; ++i)
                        crosses = crosses || indexA[i][j] < 1 || indexA[i][j] > n - 3;
                    if (!crosses)
                        continue;
                    auto lowest = n;
                    for (int i = 0; i < groupFrames; ++i)
                    {
                        const auto u = indexA[i][j] > n / 2 ? indexA[i][j] - n : indexA[i][j];
                        lowest = std::min (lowest, u);
                        indexA[i][j] = u;
                    }
                    const auto first = lowest - 1;
                    auto length = 0;
                    for (int i = 0; i < groupFrames; ++i)
                    {
                        indexA[i][j] -= first;
                        length = std::max (length, indexA[i][j] + 3);
                    }
                    gatherAcrossEnd (storesA[j], n, first, windowsA[j], std::min (length, wrapWindowLength));
                    acrossA[j] = windowsA[j];
                }
            for (int i = 0; i < groupFrames; ++i)
            {
                __m256 x0, x1, x2, x3;
                EightLaneDelayRead::loadInteriorTaps (dataA, indexA[i], x0, x1, x2, x3);
                _mm256_store_ps (readA[i].data(), EightLaneDelayRead::lagrange (fractionA[i], x0, x1, x2, x3));
            }
        }

        // Bank B: one fraction, so one set of weights, and each frame's taps
        // one sample on from the last frame's, so line j's frames read as
        // runs: for each line the group's eight frames side by side, then
        // turned to frames. The weights, and the whole delays the indices
        // step back by, hold while the size does (kept from group to group).
        {
            if (!settledReadsB.valid || !sameBits (settledReadsB.scale, held.scale))
                refreshSettledReadsB (held.scale, settled);
            const auto& reads = settledReadsB;
            // EightLaneDelayRead::position's index from the kept delays: the
            // same operations.
            auto p = _mm256_sub_ps (_mm256_sub_ps (positions, _mm256_loadu_ps (reads.whole)), _mm256_loadu_ps (reads.carry));
            p = _mm256_add_ps (p, _mm256_and_ps (_mm256_cmp_ps (p, _mm256_setzero_ps(), _CMP_LT_OQ), sizes));
            alignas (32) std::int32_t indexB[8];
            _mm256_store_si256 ((__m256i*)indexB, _mm256_cvttps_epi32 (p));
            if (acrossEnds)
                for (size_t j = 0; j < 8; ++j)
                {
                    // Frame i's taps at index + i − 1 … index + i + 2.
                    const auto n = lineSizeInts[j];
                    if (indexB[j] >= 1 && indexB[j] + groupFrames + 1 <= n - 1)
                        continue;
                    gatherAcrossEnd (storesB[j], n, indexB[j] - 1, windowsB[j], groupFrames + 3);
                    acrossB[j] = windowsB[j];
                    indexB[j] = 1;
                }
            // Eight networks in a rack hold megabytes of lines, so a line's
            // slots have left the core's caches by the time its reads and
            // writes come round to them: every other group (a cache line
            // holds two groups' slots) asks for the slots of the group
            // prefetchFrames on (both banks read at about bank B's
            // position; a hint only, past a line's end near it). From slots
            // inside the lines, the steps ahead fixed offsets of the
            // addresses.
            if ((groupCount & 1) == 0)
            {
#pragma GCC unroll 8
                for (size_t j = 0; j < 8; ++j)
                {
                    prefetchAhead (storesA[j] + indexB[j], prefetchFrames);
                    prefetchAhead (storesB[j] + indexB[j], prefetchFrames);
                    prefetchAhead (storesA[j] + writePositions[j], prefetchFrames);
                    prefetchAhead (storesB[j] + writePositions[j], prefetchFrames);
                }
            }
            __m256 columns[8];
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j)
            {
                const auto* taps = dataB[j] + indexB[j] - 1;
                auto y = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (taps), _mm256_broadcast_ss (&reads.weights[0][j])),
                                        _mm256_mul_ps (_mm256_loadu_ps (taps + 1), _mm256_broadcast_ss (&reads.weights[1][j])));
                y = _mm256_add_ps (y, _mm256_mul_ps (_mm256_loadu_ps (taps + 2), _mm256_broadcast_ss (&reads.weights[2][j])));
                columns[j] = _mm256_add_ps (y, _mm256_mul_ps (_mm256_loadu_ps (taps + 3), _mm256_broadcast_ss (&reads.weights[3][j])));
            }
            storeTransposed (columns, readB);
        }
    }

    // The damping and the mixes up to the pitch path, frame by frame.
    FrameMix mixes[groupFrames];
    float inputs[groupFrames][2], outputs[groupFrames][2];
    float sends[groupFrames][4], returned[groupFrames][4];
    bool sent[groupFrames];
    const auto hasPath = path != nullptr;
    dampingA.processEightFrames (readA, groupFrames);
    dampingB.processEightFrames (readB, groupFrames);

    // Without a fault raised so far or a mute running, and with finite
    // inputs, the mixes run with the group's frames in the lanes (the
    // columns of the damped reads).
    auto inFrameLanes = muteAtStart == 0;
    {
        // x − x is 0 only for a finite x.
        const auto l = _mm256_loadu_ps (inLeft), r = _mm256_loadu_ps (inRight), zero = _mm256_setzero_ps();
        const auto finite = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (l, l), zero, _CMP_EQ_OQ), _mm256_cmp_ps (_mm256_sub_ps (r, r), zero, _CMP_EQ_OQ));
        inFrameLanes = inFrameLanes && _mm256_movemask_ps (finite) == 0xff;
    }
    inFrameLanes = inFrameLanes && !modulationFaulted;
    FrameLanes lanes;
    if (inFrameLanes)
    {
        // heldFrame for every frame: with the inputs finite only the control
        // values' countdown moves, their one working out on the way (the
        // values they hold, which groupSettled found them worked out from).
        // (Where the decay glides, glideDecayOverGroup took those steps.)
        if (gliding == nullptr && controlCountdown >= groupFrames)
        {
            controlCountdown -= groupFrames;
        }
        else if (gliding == nullptr)
        {
            updateControlValues (held.scale, held.decay, toneRamp.getTargetValue());
            controlCountdown += 64 - groupFrames;
        }
        mixBeforePitchInLanes (inLeft, inRight, readA, readB, hasPath, lanes, sent, sends);
    }
    else
    {
        for (int i = 0; i < groupFrames; ++i)
        {
            auto inL = inLeft[i], inR = inRight[i];
            const auto before = faultCount;
            if (gliding != nullptr)
                checkInputs (inL, inR);
            else
                heldFrame (inL, inR, held);
            faultsAt[i] += faultCount - before;
            inputs[i][0] = inL;
            inputs[i][1] = inR;
            sent[i] = mixBeforePitch (inL, inR, readA[i], readB[i], hasPath, mixes[i], outputs[i][0], outputs[i][1], sends[i]);
        }
    }
    outputsA = readA[groupFrames - 1];
    outputsB = readB[groupFrames - 1];

    // The pitch path over the frames that send, in their order, as one span.
    static_assert (groupFrames <= ShimmerFeedbackPath::maximumSpan);
    int sending[groupFrames], count = 0;
    // As a rule every frame sends: the eight flags, one byte each, then read as one word.
    static_assert (sizeof (bool) == 1 && groupFrames == sizeof (std::uint64_t));
    std::uint64_t sentFlags;
    std::memcpy (&sentFlags, sent, sizeof (sentFlags));
    if (sentFlags == 0x0101010101010101ull)
        count = groupFrames;
    else
        for (int i = 0; i < groupFrames; ++i)
            if (sent[i])
                sending[count++] = i;
    if (count == groupFrames)
    {
        path->processLadderSpan (sends, returned, groupFrames);
    }
    else
    {
        for (auto& frame : returned)
            std::fill_n (frame, 4, 0.0f);
    }
    if (count > 0 && count < groupFrames)
    {
        float spanSends[groupFrames][4], spanReturned[groupFrames][4];
        for (int n = 0; n < count; ++n)
            std::copy_n (sends[sending[n]], 4, spanSends[n]);
        path->processLadderSpan (spanSends, spanReturned, count);
        for (int n = 0; n < count; ++n)
            std::copy_n (spanReturned[n], 4, returned[sending[n]]);
    }
    ladderCalls += count;

    if (inFrameLanes && lineInputsInLanes (inLeft, inRight, lanes, sent, count == groupFrames, returned, gliding))
    {
        // The inputs, finite, were read before any output is written.
        _mm256_storeu_ps (outLeft, _mm256_load_ps (lanes.outLeft));
        _mm256_storeu_ps (outRight, _mm256_load_ps (lanes.outRight));
        advanceGroupPositions();
        return;
    }

    // The line inputs and the frames' ends, with each fault raised above
    // muting the feedback from its own frame on.
    feedbackMuteSamples = muteAtStart;
    for (int i = 0; i < groupFrames; ++i)
    {
        if (inFrameLanes)
        {
            mixes[i].hA = hadamard (readA[i]);
            inputs[i][0] = inLeft[i];
            inputs[i][1] = inRight[i];
            outputs[i][0] = lanes.outLeft[i];
            outputs[i][1] = lanes.outRight[i];
        }
        if (faultsAt[i] != 0)
            feedbackMuteSamples = faultMuteSamples();
        mixAfterPitch (readB[i], sent[i], returned[i], mixes[i]);
        if (gliding != nullptr)
        {
            std::copy_n (gliding->a[i], 8, gainsA.begin());
            std::copy_n (gliding->b[i], 8, gainsB.begin());
        }
        const auto limitFault = lineInputsEight (inputs[i][0], inputs[i][1], mixes[i], writtenA[i], writtenB[i]);
        auto outL = outputs[i][0], outR = outputs[i][1];
        endFrame (outL, outR, limitFault);
        outLeft[i] = outL;
        outRight[i] = outR;
    }
    commitGroupWrites (writtenA, writtenB);
}

namespace
{
/** Row k's half h (its values 4 h … 4 h + 3) low and row k + 4's high. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 loadHalves (const float* rows, int k, int h) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (rows + 8 * k + 4 * h)), _mm_loadu_ps (rows + 8 * (k + 4) + 4 * h), 1);
}

/** Eight rows of eight (row k at rows + 8 k) loaded and turned to their
    columns: r[j] lane k is row k's value j. Each vector loads as the two
    halves it keeps, then turns within its halves (written out step by
    step: through arrays of vectors GCC copies the results in pieces). */
__attribute__ ((target ("avx"), always_inline)) inline void loadTransposed (const float* rows, __m256 (&r)[8]) noexcept
{
    for (int h = 0; h < 2; ++h)
    {
        const auto x0 = loadHalves (rows, 0, h), x1 = loadHalves (rows, 1, h), x2 = loadHalves (rows, 2, h), x3 = loadHalves (rows, 3, h);
        const auto t0 = _mm256_unpacklo_ps (x0, x1), t1 = _mm256_unpacklo_ps (x2, x3);
        const auto t2 = _mm256_unpackhi_ps (x0, x1), t3 = _mm256_unpackhi_ps (x2, x3);
        r[4 * h] = _mm256_shuffle_ps (t0, t1, 0x44);
        r[4 * h + 1] = _mm256_shuffle_ps (t0, t1, 0xee);
        r[4 * h + 2] = _mm256_shuffle_ps (t2, t3, 0x44);
        r[4 * h + 3] = _mm256_shuffle_ps (t2, t3, 0xee);
    }
}
} // namespace

void EightLineFDN::mixBeforePitchInLanes (const float* inLeft, const float* inRight, const std::array<float, 8>* dampedA, const std::array<float, 8>* dampedB, bool hasPath,
                                          FrameLanes& lanes, bool* sent, float (*sends)[4]) noexcept
{
    // mixBeforePitch for every frame of the group, lane i frame i's. (Each
    // value goes into lanes once: lanes might, for all the compiler knows,
    // lie over the rows, so a value stored there and changed after would be
    // stored twice.)
    __m256 dampedALanes[8];
    loadTransposed (dampedA[0].data(), dampedALanes);
    loadTransposed (dampedB[0].data(), lanes.dampedB);
    EightLineFdnFrameMatrix::mix (dampedALanes, lanes.hA);
    __m256 hB[8];
    EightLineFdnFrameMatrix::mix (lanes.dampedB, hB);

    const auto l = blend;
    const auto w = _mm256_set1_ps (1.0f - (1.0f - l) * shimmerFeedbackGain);
    const auto outputScale = _mm256_set1_ps (0.62f), bankB = _mm256_set1_ps (0.96f), blendLanes = _mm256_set1_ps (l);
    const auto inL = _mm256_loadu_ps (inLeft), inR = _mm256_loadu_ps (inRight);
    alignas (32) float bl[groupFrames], br[groupFrames];
    const auto outL = _mm256_mul_ps (outputScale, _mm256_add_ps (_mm256_mul_ps (w, lanes.hA[2]), _mm256_mul_ps (bankB, hB[2])));
    const auto outR = _mm256_mul_ps (outputScale, _mm256_add_ps (_mm256_mul_ps (w, lanes.hA[7]), _mm256_mul_ps (bankB, hB[7])));
    _mm256_store_ps (lanes.outLeft, outL);
    _mm256_store_ps (lanes.outRight, outR);
    {
        // Every frame's four sends (a frame that does not send leaves its
        // row unread): the lanes turned to rows, four frames per half.
        auto s0 = _mm256_add_ps (inL, _mm256_mul_ps (_mm256_sub_ps (lanes.hA[3], inL), blendLanes));
        auto s1 = _mm256_add_ps (inR, _mm256_mul_ps (_mm256_sub_ps (lanes.hA[0], inR), blendLanes));
        auto s2 = lanes.dampedB[3], s3 = lanes.dampedB[0];
        const auto t0 = _mm256_unpacklo_ps (s0, s1), t1 = _mm256_unpackhi_ps (s0, s1);
        const auto t2 = _mm256_unpacklo_ps (s2, s3), t3 = _mm256_unpackhi_ps (s2, s3);
        s0 = _mm256_shuffle_ps (t0, t2, 0x44);
        s1 = _mm256_shuffle_ps (t0, t2, 0xee);
        s2 = _mm256_shuffle_ps (t1, t3, 0x44);
        s3 = _mm256_shuffle_ps (t1, t3, 0xee);
        auto* rows = &sends[0][0];
        _mm256_storeu_ps (rows, LaneHalves::lower (s0, s1));
        _mm256_storeu_ps (rows + 8, LaneHalves::lower (s2, s3));
        _mm256_storeu_ps (rows + 16, LaneHalves::upper (s0, s1));
        _mm256_storeu_ps (rows + 24, LaneHalves::upper (s2, s3));
    }
    const auto bankL = _mm256_mul_ps (outputScale, hB[2]), bankR = _mm256_mul_ps (outputScale, hB[7]);
    _mm256_store_ps (bl, bankL);
    _mm256_store_ps (br, bankR);
    // followEnergies' powers, 0.5 (l² + r²), for every frame at once.
    const auto half = _mm256_set1_ps (0.5f);
    const auto outputPower = _mm256_mul_ps (half, _mm256_add_ps (_mm256_mul_ps (outL, outL), _mm256_mul_ps (outR, outR)));
    const auto bankPower = _mm256_mul_ps (half, _mm256_add_ps (_mm256_mul_ps (bankL, bankL), _mm256_mul_ps (bankR, bankR)));

    // The send follows the energy frame by frame. The followers' steps run
    // unchecked: a value that turned non-finite stays so to the last frame,
    // where the frames then run again with followEnergies' checks. Both
    // followers step side by side, the output's in lane 0 and the bank's in
    // lane 1 (the scalar steps lane for lane), each frame's two powers
    // taken from the halves in pairs.
    const auto startOutput = outputEnergy, startShimmer = shimmerEnergy;
    const auto powersLow = _mm256_castps256_ps128 (outputPower), powersHigh = _mm256_extractf128_ps (outputPower, 1);
    const auto banksLow = _mm256_castps256_ps128 (bankPower), banksHigh = _mm256_extractf128_ps (bankPower, 1);
    const __m128 powerPairs[4]{_mm_unpacklo_ps (powersLow, banksLow), _mm_unpackhi_ps (powersLow, banksLow), _mm_unpacklo_ps (powersHigh, banksHigh),
                               _mm_unpackhi_ps (powersHigh, banksHigh)}; // frames 2k and 2k + 1: {o, b, o', b'}
    const auto rate = _mm_set1_ps (0.0005f);
    const auto alwaysSends = shimmerSend > 1.0e-7f;
    auto followers = _mm_setr_ps (startOutput, startShimmer, 0.0f, 0.0f);
    for (int i = 0; i < groupFrames; ++i)
    {
        const auto pair = powerPairs[i / 2];
        const auto powers = i % 2 == 0 ? pair : _mm_movehl_ps (pair, pair);
        sent[i] = hasPath && (alwaysSends || _mm_cvtss_f32 (_mm_shuffle_ps (followers, followers, _MM_SHUFFLE (1, 1, 1, 1))) > 1.0e-9f);
        followers = _mm_add_ps (followers, _mm_mul_ps (_mm_sub_ps (powers, followers), rate));
    }
    const auto output = _mm_cvtss_f32 (followers), shimmerFollower = _mm_cvtss_f32 (_mm_shuffle_ps (followers, followers, _MM_SHUFFLE (1, 1, 1, 1)));
    if (std::isfinite (output) && std::isfinite (shimmerFollower))
    {
        outputEnergy = output;
        shimmerEnergy = shimmerFollower;
    }
    else
    {
        outputEnergy = startOutput;
        shimmerEnergy = startShimmer;
        for (int i = 0; i < groupFrames; ++i)
        {
            sent[i] = hasPath && (shimmerSend > 1.0e-7f || shimmerEnergy > 1.0e-9f);
            followEnergies (lanes.outLeft[i], lanes.outRight[i], bl[i], br[i]);
        }
    }
}

bool EightLineFDN::lineInputsInLanes (const float* inLeft, const float* inRight, const FrameLanes& lanes, const bool* sent, bool allSent, const float (*returned)[4],
                                      const GlidingGains* gliding) const noexcept
{
    // mixAfterPitch and lineInputsEight for every frame, lane i frame i's,
    // for a group that runs unmuted, the line inputs straight into the
    // group's slots: false where a frame faults (a line input or an
    // output), which the frames then take one by one.
    //
    // Nearly always every input lies within the soft knee, where the limits
    // pass it as it is (limitLineInputs' first case): a first pass stores
    // the inputs into the slots with one check for all of them. Otherwise a
    // second pass works them out again (the same operations, so the same
    // values) through the limits and writes the slots again. Each pass
    // works everything out from the start, so that the first keeps nothing
    // in memory for the second.
    const auto inputsInto = [&] (auto throughLimits) __attribute__ ((target ("avx"), always_inline))
    {
        const auto inL = _mm256_loadu_ps (inLeft), inR = _mm256_loadu_ps (inRight);
        // The returns with the frames in the lanes: row k frame k's four low and
        // frame k + 4's high, each half turned from rows to columns.
        __m256 o[4];
        for (int k = 0; k < 4; ++k)
            o[k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (returned[k])), _mm_loadu_ps (returned[k + 4]), 1);
        LaneHalves::transposeWithinHalves (o);
        const auto o0 = o[0], o1 = o[1], o2 = o[2], o3 = o[3];

        // Bank B with the return on lines 0 and 3 where the frame sent; the
        // entry on lines 0 and 3 (0 where it did not), both through the matrix.
        const auto& dampedB = lanes.dampedB;
        const auto gain = _mm256_set1_ps (returnGain), complement = _mm256_set1_ps (returnComplement);
        auto b0 = _mm256_add_ps (_mm256_add_ps (dampedB[0], _mm256_mul_ps (o3, gain)), _mm256_mul_ps (dampedB[0], complement));
        auto b3 = _mm256_add_ps (_mm256_add_ps (dampedB[3], _mm256_mul_ps (o2, gain)), _mm256_mul_ps (dampedB[3], complement));
        auto p0 = o1, p3 = o0;
        if (!allSent)
        {
            const auto sending = _mm256_castsi256_ps (_mm256_setr_epi32 (-(int)sent[0], -(int)sent[1], -(int)sent[2], -(int)sent[3], -(int)sent[4], -(int)sent[5], -(int)sent[6], -(int)sent[7]));
            b0 = _mm256_blendv_ps (dampedB[0], b0, sending);
            b3 = _mm256_blendv_ps (dampedB[3], b3, sending);
            p0 = _mm256_and_ps (sending, p0);
            p3 = _mm256_and_ps (sending, p3);
        }
        __m256 bPrime[8]{b0, dampedB[1], dampedB[2], b3, dampedB[4], dampedB[5], dampedB[6], dampedB[7]};
        EightLineFdnFrameMatrix::mix (bPrime, bPrime);
        __m256 p[8];
        EightLineFdnFrameMatrix::mixTwoLines (p0, p3, p);

        // The input's share, (±left ± right) / sqrt 8: the four sign pairs'
        // sums once (x − y is x + (−y) bit for bit).
        const auto rootScale = _mm256_set1_ps (inverseRootEight);
        const auto negatedL = _mm256_xor_ps (inL, _mm256_set1_ps (-0.0f));
        const __m256 shares[4]{_mm256_mul_ps (_mm256_add_ps (inL, inR), rootScale), _mm256_mul_ps (_mm256_sub_ps (inL, inR), rootScale),
                               _mm256_mul_ps (_mm256_add_ps (negatedL, inR), rootScale), _mm256_mul_ps (_mm256_sub_ps (negatedL, inR), rootScale)};
        static_assert (inputLeftSigns[0] == 1 && inputRightSigns[0] == 1 && inputLeftSigns[1] == 1 && inputRightSigns[1] == -1 && inputLeftSigns[2] == 1 && inputRightSigns[2] == 1
                       && inputLeftSigns[3] == 1 && inputRightSigns[3] == -1 && inputLeftSigns[4] == -1 && inputRightSigns[4] == 1 && inputLeftSigns[5] == -1
                       && inputRightSigns[5] == -1 && inputLeftSigns[6] == -1 && inputRightSigns[6] == 1 && inputLeftSigns[7] == -1 && inputRightSigns[7] == -1);
        constexpr int shareOf[8]{0, 1, 0, 1, 2, 3, 2, 3};

        // The sixteen line inputs, line j's eight frames in a vector, with
        // line j's gains in lane i frame i's: turned to lines where the decay
        // glides and they differ from frame to frame, else the same in every lane.
        const auto perFrameGains = gliding != nullptr && !gliding->uniform;
        __m256 glidingA[8], glidingB[8];
        if (perFrameGains)
        {
            loadTransposed (gliding->a[0], glidingA);
            loadTransposed (gliding->b[0], glidingB);
        }
        const auto feedback = _mm256_set1_ps (shimmerFeedbackGain);
        // The gains the same for every frame: the held ones, or the first
        // frame's of a group whose decay glides. (The held ones are taken
        // from the network itself, at fixed offsets.)
        const auto sameGainsInputs = [&] (const float* gainsOfA, const float* gainsOfB, size_t j, __m256& a, __m256& b) __attribute__ ((target ("avx"), always_inline))
        {
            a = _mm256_add_ps (shares[shareOf[j]], _mm256_mul_ps (_mm256_broadcast_ss (gainsOfA + j), lanes.hA[j]));
            b = _mm256_add_ps (_mm256_mul_ps (_mm256_broadcast_ss (gainsOfB + j), bPrime[j]), _mm256_mul_ps (feedback, p[j]));
        };
        const auto heldInputs = [&] (size_t j, __m256& a, __m256& b) __attribute__ ((target ("avx"), always_inline)) { sameGainsInputs (gainsA.data(), gainsB.data(), j, a, b); };
        const auto glidingAsHeldInputs = [&] (size_t j, __m256& a, __m256& b) __attribute__ ((target ("avx"), always_inline))
        { sameGainsInputs (gliding->a[0], gliding->b[0], j, a, b); };
        const auto glidingInputs = [&] (size_t j, __m256& a, __m256& b) __attribute__ ((target ("avx"), always_inline))
        {
            a = _mm256_add_ps (shares[shareOf[j]], _mm256_mul_ps (glidingA[j], lanes.hA[j]));
            b = _mm256_add_ps (_mm256_mul_ps (glidingB[j], bPrime[j]), _mm256_mul_ps (feedback, p[j]));
        };

        // Every line's eight slots lie before its end but where the group
        // reaches one: then the stores need no check line by line.
        const auto groupSpan = _mm_set1_epi32 (groupFrames);
        const auto pastEnd = _mm_or_si128 (_mm_cmpgt_epi32 (_mm_add_epi32 (_mm_load_si128 ((const __m128i*)&writePositions[0]), groupSpan), _mm_load_si128 ((const __m128i*)&lineSizeInts[0])),
                                           _mm_cmpgt_epi32 (_mm_add_epi32 (_mm_load_si128 ((const __m128i*)&writePositions[4]), groupSpan), _mm_load_si128 ((const __m128i*)&lineSizeInts[4])));
        const auto allInside = _mm_movemask_epi8 (pastEnd) == 0;
        const auto store = [this] (size_t j, __m256 writeA, __m256 writeB, bool inside) __attribute__ ((target ("avx"), always_inline))
        {
            const auto w = writePositions[j];
            if (inside || w + groupFrames <= lineSizeInts[j])
            {
                _mm256_storeu_ps (storesA[j] + w, writeA);
                _mm256_storeu_ps (storesB[j] + w, writeB);
            }
            else
            {
                storeAcrossEnd (storesA[j], lineSizeInts[j], w, writeA);
                storeAcrossEnd (storesB[j], lineSizeInts[j], w, writeB);
            }
        };

        if constexpr (decltype (throughLimits)::value)
        {
            // The lanes where a line input faulted.
            auto fault = _mm256_setzero_ps();
            for (size_t j = 0; j < 8; ++j)
            {
                __m256 a, b, writeA, writeB;
                if (perFrameGains)
                    glidingInputs (j, a, b);
                else if (gliding != nullptr)
                    glidingAsHeldInputs (j, a, b);
                else
                    heldInputs (j, a, b);
                fault = _mm256_or_ps (fault, limitLineInputs (shares[shareOf[j]], a, b, writeA, writeB));
                store (j, writeA, writeB, false);
            }
            return fault;
        }
        else
        {
            // Every input within the knee, in a pass made for the gains and
            // the lines' ends at hand.
            const auto passWithinKnee = [&] (auto inputsOf, auto inside) __attribute__ ((target ("avx"), always_inline))
            {
                const auto absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
                const auto knee = _mm256_set1_ps (softKnee);
                auto withinKnee = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
#pragma GCC unroll 8
                for (size_t j = 0; j < 8; ++j)
                {
                    __m256 a, b;
                    inputsOf (j, a, b);
                    withinKnee = _mm256_and_ps (withinKnee, _mm256_and_ps (_mm256_cmp_ps (_mm256_and_ps (a, absMask), knee, _CMP_LE_OQ), _mm256_cmp_ps (_mm256_and_ps (b, absMask), knee, _CMP_LE_OQ)));
                    store (j, a, b, decltype (inside)::value);
                }
                return _mm256_movemask_ps (withinKnee) == 0xff;
            };
            if (gliding != nullptr)
                return perFrameGains ? passWithinKnee (glidingInputs, std::false_type{}) : passWithinKnee (glidingAsHeldInputs, std::false_type{});
            return allInside ? passWithinKnee (heldInputs, std::true_type{}) : passWithinKnee (heldInputs, std::false_type{});
        }
    };
    const auto fault = inputsInto (std::false_type{}) ? _mm256_setzero_ps() : inputsInto (std::true_type{});

    // endFrame's check of the outputs.
    const auto zero = _mm256_setzero_ps();
    const auto l = _mm256_load_ps (lanes.outLeft), r = _mm256_load_ps (lanes.outRight);
    const auto outputsFinite = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (l, l), zero, _CMP_EQ_OQ), _mm256_cmp_ps (_mm256_sub_ps (r, r), zero, _CMP_EQ_OQ));
    return _mm256_movemask_ps (fault) == 0 && _mm256_movemask_ps (outputsFinite) == 0xff;
}
} // namespace marlume::fx
