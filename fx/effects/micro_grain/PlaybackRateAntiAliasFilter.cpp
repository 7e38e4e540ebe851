#include "fx/effects/micro_grain/PlaybackRateAntiAliasFilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
/** d_k = 1 / cos θ_k for the Butterworth pole angles 15°, 45° and 75°. */
constexpr double sectionDampings[3] = {1.0352761804100830, 1.4142135623730951, 3.8637033051562732};

bool isUsableLimit (double limit) noexcept
{
    return std::isfinite (limit) && limit > 0.0;
}

/** Three sections over four lanes, each lane with its own coefficients and
    memories: lane for lane the arithmetic of processStereoFrame, without
    its checks, for designed sections (b2 = b0). */
struct LaneCascade
{
    __m128 b0[3], b1[3], a1[3], a2[3], z0[3], z1[3];

    /** One section's step, its memories passed in. A designed section's b2
        is its b0 (see `Section`), so b0 · v serves as b2 · v: the same
        product, one multiply fewer. */
    [[gnu::always_inline]] __m128 section (std::size_t k, __m128 v, __m128& m0, __m128& m1) const noexcept
    {
        const auto b0v = _mm_mul_ps (b0[k], v);
        const auto y = _mm_add_ps (b0v, m0);
        m0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[k], v), _mm_mul_ps (a1[k], y)), m1);
        m1 = _mm_sub_ps (b0v, _mm_mul_ps (a2[k], y));
        return y;
    }

    /** `count` frames, frame n from `load (n)` to `store (n, output)`. The
        memories stay in locals over the run (in the arrays, the compiler
        writes them back at every frame). */
    template <typename Load, typename Store>
    [[gnu::always_inline]] void run (std::size_t count, Load&& load, Store&& store) noexcept
    {
        auto m00 = z0[0], m01 = z1[0], m10 = z0[1], m11 = z1[1], m20 = z0[2], m21 = z1[2];
        for (std::size_t n = 0; n < count; ++n)
            store (n, section (2, section (1, section (0, load (n), m00, m01), m10, m11), m20, m21));
        z0[0] = m00;
        z1[0] = m01;
        z0[1] = m10;
        z1[1] = m11;
        z0[2] = m20;
        z1[2] = m21;
    }

    /** Bit per lane: its memories are finite (x − x is 0 exactly for finite x). */
    int finiteLanes() const noexcept
    {
        const auto zero = _mm_setzero_ps();
        auto finite = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (std::size_t k = 0; k < 3; ++k)
        {
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (z0[k], z0[k]), zero));
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (z1[k], z1[k]), zero));
        }
        return _mm_movemask_ps (finite);
    }
};

#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) inline

/** Two four-lane values as the low and high halves of eight lanes. */
MARLUME_AVX __m256 halves (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

/** Frame n of one filter's frames (lanes 0 and 1), or of two (lanes 2 and 3 the second's). */
template <bool pair>
MARLUME_AVX __m128 loadFrames (const float* a, const float* b, std::size_t n) noexcept
{
    const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (a + 2 * n));
    if constexpr (pair)
        return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (b + 2 * n));
    else
        return low;
}

template <bool pair>
MARLUME_AVX void storeFrames (float* a, float* b, std::size_t n, __m128 y) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (a + 2 * n), y);
    if constexpr (pair)
        _mm_storeh_pi (reinterpret_cast<__m64*> (b + 2 * n), y);
}

/** One section's step in eight lanes, its memories passed in, with
    b0 · v as b2 · v (see LaneCascade::section). */
MARLUME_AVX __m256 eightLaneSection (__m256 b0, __m256 b1, __m256 a1, __m256 a2, __m256 v, __m256& m0, __m256& m1) noexcept
{
    const auto b0v = _mm256_mul_ps (b0, v);
    const auto y = _mm256_add_ps (b0v, m0);
    m0 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (b1, v), _mm256_mul_ps (a1, y)), m1);
    m1 = _mm256_sub_ps (b0v, _mm256_mul_ps (a2, y));
    return y;
}

/**
    LaneCascade::run over `count` frames (two at least) of one filter (a,
    lanes 0 and 1) or two (b beside it), with the sections staggered: each
    step takes frame n through section 0 and frame n − 1 through section 1
    side by side in eight lanes, and frame n − 2 through section 2 in four.
    A frame costs two section steps in place of three, and every lane does
    the arithmetic of LaneCascade::section in the same order.
*/
template <bool pair>
__attribute__ ((target ("avx"))) void runStaggered (LaneCascade& cascade, const float* inA, float* outA, const float* inB, float* outB,
                                                    std::size_t count) noexcept
{
    // A local copy: the output stores could otherwise alias the coefficients.
    auto c = cascade;
    const auto b0 = halves (c.b0[0], c.b0[1]), b1 = halves (c.b1[0], c.b1[1]), a1 = halves (c.a1[0], c.a1[1]), a2 = halves (c.a2[0], c.a2[1]);

    // Frame 0 through section 0 alone, then frames 1 and 0 through sections 0 and 1.
    auto z00 = c.z0[0], z10 = c.z1[0];
    const auto first = c.section (0, loadFrames<pair> (inA, inB, 0), z00, z10);
    auto m0 = halves (z00, c.z0[1]), m1 = halves (z10, c.z1[1]);
    auto m20 = c.z0[2], m21 = c.z1[2];
    auto y = eightLaneSection (b0, b1, a1, a2, halves (loadFrames<pair> (inA, inB, 1), first), m0, m1);
    for (std::size_t n = 2; n < count; ++n)
    {
        const auto fromSection1 = _mm256_extractf128_ps (y, 1);
        y = eightLaneSection (b0, b1, a1, a2, halves (loadFrames<pair> (inA, inB, n), _mm256_castps256_ps128 (y)), m0, m1);
        storeFrames<pair> (outA, outB, n - 2, c.section (2, fromSection1, m20, m21));
    }

    // The last frame through section 1, the last two through section 2.
    auto m10 = _mm256_extractf128_ps (m0, 1), m11 = _mm256_extractf128_ps (m1, 1);
    const auto last = c.section (1, _mm256_castps256_ps128 (y), m10, m11);
    storeFrames<pair> (outA, outB, count - 2, c.section (2, _mm256_extractf128_ps (y, 1), m20, m21));
    storeFrames<pair> (outA, outB, count - 1, c.section (2, last, m20, m21));

    cascade.z0[0] = _mm256_castps256_ps128 (m0);
    cascade.z1[0] = _mm256_castps256_ps128 (m1);
    cascade.z0[1] = m10;
    cascade.z1[1] = m11;
    cascade.z0[2] = m20;
    cascade.z1[2] = m21;
}
} // namespace

void PlaybackRateAntiAliasFilter::processStereoRun (const float* input, float* output, std::size_t count) noexcept
{
    if (!active)
    {
        std::copy_n (input, 2 * count, output);
        return;
    }

    LaneCascade cascade;
    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto& s = sections[k];
        cascade.b0[k] = _mm_set1_ps (s.b0);
        cascade.b1[k] = _mm_set1_ps (s.b1);
        cascade.a1[k] = _mm_set1_ps (s.a1);
        cascade.a2[k] = _mm_set1_ps (s.a2);
        cascade.z0[k] = memory[k][0];
        cascade.z1[k] = memory[k][1];
    }

    const auto zero = _mm_setzero_ps();
    if (eightLanes && count >= 2)
        runStaggered<false> (cascade, input, output, nullptr, nullptr, count);
    else
        cascade.run (
            count, [=] (std::size_t n) noexcept { return _mm_loadl_pi (zero, reinterpret_cast<const __m64*> (input + 2 * n)); },
            [=] (std::size_t n, __m128 y) noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (output + 2 * n), y); });

    if (cascade.finiteLanes() == 0xF)
        for (std::size_t k = 0; k < 3; ++k)
        {
            memory[k][0] = cascade.z0[k];
            memory[k][1] = cascade.z1[k];
        }
    else
        processStereoRunChecked (input, output, count); // memories untouched so far
}

void PlaybackRateAntiAliasFilter::processStereoRunChecked (const float* input, float* output, std::size_t count) noexcept
{
    for (std::size_t n = 0; n < count; ++n)
    {
        const auto y = processStereoFrame ({input[2 * n], input[2 * n + 1]});
        output[2 * n] = y.left;
        output[2 * n + 1] = y.right;
    }
}

void PlaybackRateAntiAliasFilter::processStereoRunPair (PlaybackRateAntiAliasFilter& a, const float* inputA, float* outputA, PlaybackRateAntiAliasFilter& b,
                                                        const float* inputB, float* outputB, std::size_t count) noexcept
{
    if (!(a.active && b.active))
    {
        a.processStereoRun (inputA, outputA, count);
        b.processStereoRun (inputB, outputB, count);
        return;
    }

    // Lanes 0 and 1: a's left and right; lanes 2 and 3: b's.
    LaneCascade cascade;
    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto& s = a.sections[k];
        const auto& t = b.sections[k];
        cascade.b0[k] = _mm_setr_ps (s.b0, s.b0, t.b0, t.b0);
        cascade.b1[k] = _mm_setr_ps (s.b1, s.b1, t.b1, t.b1);
        cascade.a1[k] = _mm_setr_ps (s.a1, s.a1, t.a1, t.a1);
        cascade.a2[k] = _mm_setr_ps (s.a2, s.a2, t.a2, t.a2);
        cascade.z0[k] = _mm_movelh_ps (a.memory[k][0], b.memory[k][0]);
        cascade.z1[k] = _mm_movelh_ps (a.memory[k][1], b.memory[k][1]);
    }

    const auto zero = _mm_setzero_ps();
    if (a.eightLanes && count >= 2)
        runStaggered<true> (cascade, inputA, outputA, inputB, outputB, count);
    else
        cascade.run (
            count,
            [=] (std::size_t n) noexcept
            { return _mm_loadh_pi (_mm_loadl_pi (zero, reinterpret_cast<const __m64*> (inputA + 2 * n)), reinterpret_cast<const __m64*> (inputB + 2 * n)); },
            [=] (std::size_t n, __m128 y) noexcept
            {
                _mm_storel_pi (reinterpret_cast<__m64*> (outputA + 2 * n), y);
                _mm_storeh_pi (reinterpret_cast<__m64*> (outputB + 2 * n), y);
            });

    // A filter whose memories turned non-finite runs its frames again with
    // the checks, from its memories as they were.
    const auto finite = cascade.finiteLanes();
    if ((finite & 3) == 3)
        for (std::size_t k = 0; k < 3; ++k)
        {
            a.memory[k][0] = _mm_movelh_ps (cascade.z0[k], zero);
            a.memory[k][1] = _mm_movelh_ps (cascade.z1[k], zero);
        }
    else
        a.processStereoRunChecked (inputA, outputA, count);

    if ((finite & 12) == 12)
        for (std::size_t k = 0; k < 3; ++k)
        {
            b.memory[k][0] = _mm_movehl_ps (zero, cascade.z0[k]);
            b.memory[k][1] = _mm_movehl_ps (zero, cascade.z1[k]);
        }
    else
        b.processStereoRunChecked (inputB, outputB, count);
}

namespace
{
using FilterQuad = std::array<PlaybackRateAntiAliasFilter*, 4>;

/** One value per filter, in both of its lanes. */
MARLUME_AVX __m256 spread (float p, float q, float r, float s) noexcept
{
    return _mm256_setr_ps (p, p, q, q, r, r, s, s);
}

/** Four filters' memories (left and right in lanes 0 and 1) in eight lanes. */
MARLUME_AVX __m256 joined (__m128 p, __m128 q, __m128 r, __m128 s) noexcept
{
    return halves (_mm_movelh_ps (p, q), _mm_movelh_ps (r, s));
}

/** Four active filters' runs in eight lanes (filter i's left and right in
    lanes 2i and 2i + 1): lane for lane the arithmetic of LaneCascade::section.
    Returns a bit per filter whose memories stayed finite; those filters
    take the run's memories, the others keep theirs. */
__attribute__ ((target ("avx"))) int runEightLanes (const PlaybackRateAntiAliasFilter::Sections* const* sections, __m128 (*const* memories)[2],
                                                      const std::array<const float*, 4>& inputs, const std::array<float*, 4>& outputs,
                                                      std::size_t count) noexcept
{
    __m256 b0[3], b1[3], a1[3], a2[3], z0[3], z1[3];
    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto& s0 = (*sections[0])[k];
        const auto& s1 = (*sections[1])[k];
        const auto& s2 = (*sections[2])[k];
        const auto& s3 = (*sections[3])[k];
        b0[k] = spread (s0.b0, s1.b0, s2.b0, s3.b0);
        b1[k] = spread (s0.b1, s1.b1, s2.b1, s3.b1);
        a1[k] = spread (s0.a1, s1.a1, s2.a1, s3.a1);
        a2[k] = spread (s0.a2, s1.a2, s2.a2, s3.a2);
        z0[k] = joined (memories[0][k][0], memories[1][k][0], memories[2][k][0], memories[3][k][0]);
        z1[k] = joined (memories[0][k][1], memories[1][k][1], memories[2][k][1], memories[3][k][1]);
    }

    // The memories and the pointers stay in locals over the run (in the
    // arrays, the compiler writes the memories back at every frame).
    const auto zero = _mm_setzero_ps();
    const auto *in0 = inputs[0], *in1 = inputs[1], *in2 = inputs[2], *in3 = inputs[3];
    auto *out0 = outputs[0], *out1 = outputs[1], *out2 = outputs[2], *out3 = outputs[3];
    auto m00 = z0[0], m01 = z1[0], m10 = z0[1], m11 = z1[1], m20 = z0[2], m21 = z1[2];
    for (std::size_t n = 0; n < count; ++n)
    {
        const auto low = _mm_loadh_pi (_mm_loadl_pi (zero, reinterpret_cast<const __m64*> (in0 + 2 * n)), reinterpret_cast<const __m64*> (in1 + 2 * n));
        const auto high = _mm_loadh_pi (_mm_loadl_pi (zero, reinterpret_cast<const __m64*> (in2 + 2 * n)), reinterpret_cast<const __m64*> (in3 + 2 * n));
        auto v = halves (low, high);
        v = eightLaneSection (b0[0], b1[0], a1[0], a2[0], v, m00, m01);
        v = eightLaneSection (b0[1], b1[1], a1[1], a2[1], v, m10, m11);
        v = eightLaneSection (b0[2], b1[2], a1[2], a2[2], v, m20, m21);
        const auto outLow = _mm256_castps256_ps128 (v), outHigh = _mm256_extractf128_ps (v, 1);
        _mm_storel_pi (reinterpret_cast<__m64*> (out0 + 2 * n), outLow);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out1 + 2 * n), outLow);
        _mm_storel_pi (reinterpret_cast<__m64*> (out2 + 2 * n), outHigh);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out3 + 2 * n), outHigh);
    }
    z0[0] = m00;
    z1[0] = m01;
    z0[1] = m10;
    z1[1] = m11;
    z0[2] = m20;
    z1[2] = m21;

    // x − x is 0 exactly for finite x.
    auto finite = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
    for (std::size_t k = 0; k < 3; ++k)
    {
        finite = _mm256_and_ps (finite, _mm256_cmp_ps (_mm256_sub_ps (z0[k], z0[k]), _mm256_setzero_ps(), _CMP_EQ_OQ));
        finite = _mm256_and_ps (finite, _mm256_cmp_ps (_mm256_sub_ps (z1[k], z1[k]), _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    const auto lanes = _mm256_movemask_ps (finite);

    int finiteFilters = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        if (((lanes >> (2 * i)) & 3) != 3)
            continue;
        finiteFilters |= 1 << i;
        for (std::size_t k = 0; k < 3; ++k)
        {
            const auto half0 = i < 2 ? _mm256_castps256_ps128 (z0[k]) : _mm256_extractf128_ps (z0[k], 1);
            const auto half1 = i < 2 ? _mm256_castps256_ps128 (z1[k]) : _mm256_extractf128_ps (z1[k], 1);
            memories[i][k][0] = (i & 1) == 0 ? _mm_movelh_ps (half0, zero) : _mm_movehl_ps (zero, half0);
            memories[i][k][1] = (i & 1) == 0 ? _mm_movelh_ps (half1, zero) : _mm_movehl_ps (zero, half1);
        }
    }
    return finiteFilters;
}
#undef MARLUME_AVX
} // namespace

void PlaybackRateAntiAliasFilter::processStereoRunQuad (const FilterQuad& filters, const std::array<const float*, 4>& inputs,
                                                        const std::array<float*, 4>& outputs, std::size_t count) noexcept
{
    const bool allActive = std::all_of (filters.begin(), filters.end(), [] (const auto* f) { return f->active; });
    if (!(allActive && filters[0]->eightLanes))
    {
        processStereoRunPair (*filters[0], inputs[0], outputs[0], *filters[1], inputs[1], outputs[1], count);
        processStereoRunPair (*filters[2], inputs[2], outputs[2], *filters[3], inputs[3], outputs[3], count);
        return;
    }

    const Sections* sections[4];
    __m128 (*memories[4])[2];
    for (std::size_t i = 0; i < 4; ++i)
    {
        sections[i] = &filters[i]->sections;
        memories[i] = filters[i]->memory;
    }
    const auto finite = runEightLanes (sections, memories, inputs, outputs, count);

    // A filter whose memories turned non-finite runs its frames again with
    // the checks, from its memories as they were.
    for (std::size_t i = 0; i < 4; ++i)
        if ((finite & (1 << i)) == 0)
            filters[i]->processStereoRunChecked (inputs[i], outputs[i], count);
}

double PlaybackRateAntiAliasFilter::effectiveLimit (double limit) const noexcept
{
    return isUsableLimit (limit) ? limit : 0.49 * sampleRate;
}

void PlaybackRateAntiAliasFilter::prepare (double rate) noexcept
{
    sampleRate = std::isfinite (rate) ? std::clamp (rate, minimumSampleRate, maximumSampleRate) : maximumSampleRate;
    for (int i = 0; i < 4; ++i)
        coefficientBank[static_cast<std::size_t> (i)] = makeCoefficientBank (0.5 * std::ldexp (1.0, i), 0.0);
    // The compiler's own check (the processor has AVX and the system saves its
    // registers): the filter also builds where JUCE is not linked.
    eightLanes = __builtin_cpu_supports ("avx");

    resetToUnity();
}

PlaybackRateAntiAliasFilter::Sections PlaybackRateAntiAliasFilter::makeCoefficientBank (double r, double limit) const noexcept
{
    Sections result{};
    if (!(r > 1.0) || sampleRate <= 0.0)
        return result;

    const auto fc = std::min (0.45 * sampleRate / r, effectiveLimit (limit));
    const auto corner = fc < 8.0 ? 8.0 : std::min (fc, 0.49 * sampleRate);
    const auto omega = 2.0 * std::numbers::pi * corner / sampleRate;
    const auto cosOmega = std::cos (omega);
    const auto sinOmega = std::sin (omega);

    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto alpha = sinOmega / sectionDampings[k];
        const auto a0 = 1.0 + alpha;
        const auto b0 = (1.0 - cosOmega) / 2.0 / a0;
        result[k] = {static_cast<float> (b0),
                     static_cast<float> ((1.0 - cosOmega) / a0),
                     static_cast<float> (b0),
                     static_cast<float> (-2.0 * cosOmega / a0),
                     static_cast<float> ((1.0 - alpha) / a0)};
    }
    return result;
}

bool PlaybackRateAntiAliasFilter::selectPlaybackRatio (double r, double limit) noexcept
{
    if (!std::isfinite (r) || r < 0.5 || r > 4.0 || sampleRate <= 0.0)
        return false;

    const auto lim = effectiveLimit (limit);
    ratio = r;
    const auto fc = 0.45 * sampleRate / std::max (r, 1.0);
    cutoffHz = std::min (fc, lim) < 8.0 ? 8.0 : std::min ({fc, lim, 0.49 * sampleRate});
    active = r > 1.0;

    bankIndex = -1;
    if (!active)
        sections = Sections{};
    else if (std::abs (r - 2.0) <= 1e-9 && fc <= lim + 1e-9)
        sections = coefficientBank[static_cast<std::size_t> (bankIndex = 2)];
    else if (std::abs (r - 4.0) <= 1e-9 && fc <= lim + 1e-9)
        sections = coefficientBank[static_cast<std::size_t> (bankIndex = 3)];
    else
        sections = makeCoefficientBank (r, limit);

    return true;
}

void PlaybackRateAntiAliasFilter::clearState() noexcept
{
    for (auto& section : memory)
        for (auto& z : section)
            z = _mm_setzero_ps();
}

void PlaybackRateAntiAliasFilter::resetToUnity() noexcept
{
    clearState();
    if (sampleRate <= 0.0)
        return;

    ratio = 1.0;
    cutoffHz = 0.45 * sampleRate;
    active = false;
    bankIndex = -1;
    sections = Sections{};
}
} // namespace marlume::fx
