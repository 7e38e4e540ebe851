#include "fx/effects/shimmer/ShimmerGranularPitchShifter.h"

#include "fx/effects/shared/CachePrefetch.h"
#include "fx/effects/shared/EightLaneDelayRead.h"
#include "fx/effects/shimmer/BiquadCascade.h"
#include "fx/effects/shared/LaneHalves.h"

#include <immintrin.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace marlume::fx
{
namespace
{
constexpr std::array<double, 16> tapSeconds{-0.05025, -0.0468, -0.04305, -0.039, -0.0363, -0.0333, -0.03, -0.0264, -0.0225, -0.01995, -0.0171, -0.01395, -0.0105, -0.00675, -0.0027, 0.0};
constexpr std::array<int, 4> candidatesPerStage{65, 17, 9, 3};
constexpr std::array<int, 4> halfWidthPerStage{32, 8, 4, 1};
constexpr int antiAliasGlideSamples = 32;

float clampInput (float x) noexcept
{
    return std::clamp (x, -8.0f, 8.0f);
}

/** Four taps' products added to the sums (the dot's in lane 0, the
    energy's in lane 1) in tap order, from {d0 e0 d1 e1} and {d2 e2 d3 e3}. */
inline __m128 addTapSums (__m128 sums, __m128 firstTwo, __m128 lastTwo) noexcept
{
    sums = _mm_add_ps (sums, firstTwo);
    sums = _mm_add_ps (sums, _mm_movehl_ps (firstTwo, firstTwo));
    sums = _mm_add_ps (sums, lastTwo);
    return _mm_add_ps (sums, _mm_movehl_ps (lastTwo, lastTwo));
}

/** clampInput on four lanes: the same values, NaN and −0 included (max and
    min keep their second operand when either is NaN or both are equal). */
__m128 clampInputLanes (__m128 x) noexcept
{
    return _mm_min_ps (_mm_set1_ps (8.0f), _mm_max_ps (_mm_set1_ps (-8.0f), x));
}
} // namespace

//==============================================================================
void ShimmerGranularPitchShifter::StereoLowPass::setCoefficients (const std::array<float, 5>& coefficients, bool jump) noexcept
{
    target = coefficients;
    if (jump)
    {
        current = coefficients;
        broadcastCurrent();
        glideSteps = 0;
        return;
    }
    for (size_t k = 0; k < 5; ++k)
        increments[k] = (target[k] - current[k]) / (float)antiAliasGlideSamples;
    glideSteps = antiAliasGlideSamples;
}

void ShimmerGranularPitchShifter::StereoLowPass::process (float& left, float& right) noexcept
{
    alignas (16) float out[4];
    _mm_store_ps (out, processLanes (_mm_setr_ps (left, right, 0.0f, 0.0f)));
    left = out[0];
    right = out[1];
}

//==============================================================================
void ShimmerGranularPitchShifter::prepare (double newSampleRate, float shift, std::int64_t newSeed, const ShimmerGrainWindow& newWindow)
{
    sampleRate = std::max (1.0, newSampleRate);
    window = &newWindow;
    seed = (std::uint64_t)newSeed | 1u;
    ring.prepare (sampleRate);
    grainLength = 0.095 * sampleRate;
    phaseIncrement = 1.0 / grainLength;
    baseDelay = 0.11 * sampleRate;
    jitter = 0.0002 * sampleRate;
    for (size_t i = 0; i < tapOffsets.size(); ++i)
        tapOffsets[i] = (float)(sampleRate * tapSeconds[i]);
    decimation = std::max (1, (int)std::floor (sampleRate / 48000.0));
    shiftSemitones = std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
    ratio.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.1));
    eightLanes = juce::SystemStats::hasAVX();
    // At least 90 ms (90 frames) between the taps and the write position
    // against at most 8 calls of a candidate.
    candidatesReadTogether = sampleRate >= 1000.0;
    prepared = true;
    reset();
}

float ShimmerGranularPitchShifter::nextRandom() noexcept
{
    rngState ^= rngState >> 12;
    rngState ^= rngState << 25;
    rngState ^= rngState >> 27;
    const auto bits = (rngState * 0x2545f4914f6cdd1dull) >> 40;
    return (float)(2.0 * (double)bits / 16777215.0 - 1.0);
}

double ShimmerGranularPitchShifter::randomGrainDelay() noexcept
{
    const auto q = (double)ratio.getCurrentValue();
    const auto u = (double)nextRandom();
    return baseDelay + u * jitter * std::min (1.0, 8.0 * std::abs (q - 1.0));
}

void ShimmerGranularPitchShifter::idleAlignment() noexcept
{
    alignedGrain = -1;
    stage = candidateIndex = tapIndex = decimationCounter = 0;
    referenceStart = nominalDelay = chosenDelay = step = centreOffset = candidateOffset = bestOffset = 0.0f;
    bestScore = -1.0f;
    referenceEnergy = dotAccumulator = energyAccumulator = 0.0f;
    referenceLeft = {};
    referenceRight = {};
    fineScores = {};
    done = false;
}

void ShimmerGranularPitchShifter::reset() noexcept
{
    ring.reset();
    rngState = seed;
    ratio.setCurrentAndTargetValue (std::pow (2.0f, shiftSemitones / 12.0f));
    for (auto& stageFilter : antiAlias)
        stageFilter.resetState();
    antiAliasRatio = 0.0f;
    antiAliasCountdown = 0;
    idleAlignment();
    updateAntiAlias (ratio.getCurrentValue());

    const auto q = (double)ratio.getCurrentValue();
    const auto k = std::min (1.0, 8.0 * std::abs (q - 1.0));
    const auto p0 = 0.07 + 0.08 * ((double)nextRandom() * 0.5 + 0.5);
    const auto u2 = (double)nextRandom();
    const auto u3 = (double)nextRandom();
    grains[0] = {p0, p0 * (1.0 - q) * grainLength + baseDelay + u2 * jitter * k, false};
    grains[1] = {p0 + 0.5, (p0 + 0.5) * (1.0 - q) * grainLength + baseDelay + u3 * jitter * k, false};
}

void ShimmerGranularPitchShifter::setShiftSemitones (float shift) noexcept
{
    shift = std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
    if (shift == shiftSemitones)
        return;
    shiftSemitones = shift;
    idleAlignment();
    ratio.setTargetValue (std::pow (2.0f, shift / 12.0f));
}

void ShimmerGranularPitchShifter::updateAntiAlias (float newRatio) noexcept
{
    const auto r = std::max (1.0f, newRatio);
    if (r == antiAliasRatio || !prepared)
        return;

    const auto cutoff = (float)(0.42 * sampleRate / r);
    const auto jump = antiAliasRatio == 0.0f;
    const float qs[2]{0.5411961f, 1.306563f};
    for (size_t s = 0; s < 2; ++s)
    {
        const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, cutoff, qs[s]);
        antiAlias[s].setCoefficients ({c[0] / c[3], c[1] / c[3], c[2] / c[3], c[4] / c[3], c[5] / c[3]}, jump);
    }
    antiAliasRatio = r;
}

void ShimmerGranularPitchShifter::restartGrain (int index) noexcept
{
    auto& grain = grains[(size_t)index];
    grain.phase -= 1.0;
    grain.delaySamples = alignedGrain == index && done ? (double)chosenDelay : randomGrainDelay();
    grain.alignmentRequested = false;
}

void ShimmerGranularPitchShifter::processFiniteSample (float left, float right, float& outLeft, float& outRight) noexcept
{
    outLeft = outRight = 0.0f;
    if (!prepared)
        return;

    const auto q = nextRatio();
    alignas (16) float filtered[4];
    _mm_store_ps (filtered, antiAlias[1].processLanes (antiAlias[0].processLanes (_mm_setr_ps (clampInput (left), clampInput (right), 0.0f, 0.0f))));
    playGrains (filtered[0], filtered[1], q, outLeft, outRight);
}

float ShimmerGranularPitchShifter::nextRatio() noexcept
{
    const auto q = ratio.getNextValue();
    if (--antiAliasCountdown < 1)
    {
        updateAntiAlias (q);
        antiAliasCountdown = antiAliasGlideSamples;
    }
    return q;
}

inline void ShimmerGranularPitchShifter::finishGrains (const float* reads, float w, int p, float q, float& outLeft, float& outRight) noexcept
{
    // The sums in registers, stored once (the grains' steps never touch them).
    auto left = outLeft, right = outRight;
    if (w > 0.0f)
    {
        left += w * reads[0];
        right += w * reads[1];
    }
    const auto complement = 1.0f - w;
    if (complement > 0.0f)
    {
        left += complement * reads[2];
        right += complement * reads[3];
    }
    outLeft = left;
    outRight = right;
    stepGrains (p, q);
}

inline void ShimmerGranularPitchShifter::stepGrains (int p, float q) noexcept
{
    grains[0].phase += phaseIncrement;
    grains[0].delaySamples += 1.0 - (double)q;
    if (grains[0].phase >= 1.0)
    {
        const auto wasAligned = alignedGrain == 0;
        restartGrain (0);
        if (wasAligned)
            idleAlignment();
    }

    grains[1].phase += phaseIncrement;
    grains[1].delaySamples += 1.0 - (double)q;
    if (grains[1].phase >= 1.0)
    {
        const auto wasAligned = alignedGrain == 1;
        restartGrain (1);
        if (wasAligned)
            idleAlignment();
        else if (alignedGrain >= 0 && !done)
            advanceAlignment();
    }
    else if (alignedGrain >= 0 && !done)
    {
        advanceAlignment();
    }

    if (ratio.isSmoothing() || std::abs (q - 1.0f) <= 1.0e-5f)
        return;

    for (int g = 0; g < 2; ++g)
        if (!grains[(size_t)g].alignmentRequested && grains[(size_t)g].phase >= 0.7)
        {
            grains[(size_t)g].alignmentRequested = true;
            beginAlignment (g, (float)p, q);
        }
}

void ShimmerGranularPitchShifter::processFinitePair (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const float (&inputs)[4], float (&outputs)[4]) noexcept
{
    _mm_storeu_ps (outputs, processFinitePairLanes (a, b, inputs));
}

__m128 ShimmerGranularPitchShifter::processFinitePairLanes (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const float (&inputs)[4]) noexcept
{
    if (!a.prepared || !b.prepared)
    {
        float outputs[4];
        a.processFiniteSample (inputs[0], inputs[1], outputs[0], outputs[1]);
        b.processFiniteSample (inputs[2], inputs[3], outputs[2], outputs[3]);
        return _mm_loadu_ps (outputs);
    }

    // The two ratios glide alike, so both filters take the same
    // coefficients at the same moments: a's filters run b's channels in
    // their spare lanes.
    const auto qa = a.nextRatio(), qb = b.nextRatio();
    alignas (16) float filtered[4];
    _mm_store_ps (filtered, a.antiAlias[1].processLanes (a.antiAlias[0].processLanes (clampInputLanes (_mm_loadu_ps (inputs)))));
    if (a.eightLanes && b.eightLanes)
        return playGrainsOfPair (a, b, filtered, qa, qb);
    float aLeft = 0.0f, aRight = 0.0f, bLeft = 0.0f, bRight = 0.0f;
    a.playGrains (filtered[0], filtered[1], qa, aLeft, aRight);
    b.playGrains (filtered[2], filtered[3], qb, bLeft, bRight);
    return _mm_setr_ps (aLeft, aRight, bLeft, bRight);
}

namespace
{
/** whereSet in the lanes of mask, elsewhere in the others (no branch on the lanes). */
__attribute__ ((target ("avx"), always_inline)) inline __m256d select (__m256d mask, __m256d whereSet, __m256d elsewhere) noexcept
{
    return _mm256_or_pd (_mm256_and_pd (mask, whereSet), _mm256_andnot_pd (mask, elsewhere));
}

/** GranularPitchRingBuffer::positionBehind of four delays in rings of n
    frames, lanes 0 and 1 behind write position pa, lanes 2 and 3 behind pb:
    the same index and fraction, each step the scalar one in double lanes.
    False where a lane needs more than the common steps (a delay that is not
    finite, a position more than a ring away or one rounded up to the next
    frame). */
__attribute__ ((target ("avx"), always_inline)) inline bool positionsBehindFour (int pa, int pb, int n, __m256d delays, __m128i& index, __m128& fraction) noexcept
{
    const auto size = _mm256_set1_pd ((double)n);
    auto x = _mm256_sub_pd (_mm256_setr_pd ((double)pa, (double)pa, (double)pb, (double)pb), delays);
    // The wrap without its remainder: within a ring either side of [0, n).
    const auto near = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_xor_pd (size, _mm256_set1_pd (-0.0)), _CMP_GE_OQ), _mm256_cmp_pd (x, _mm256_add_pd (size, size), _CMP_LT_OQ));
    if (_mm256_movemask_pd (near) != 0xf)
        return false;
    x = select (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_add_pd (x, size), x);
    x = select (_mm256_cmp_pd (x, size, _CMP_GE_OQ), _mm256_sub_pd (x, size), x);
    const auto whole = _mm_min_epi32 (_mm_max_epi32 (_mm256_cvttpd_epi32 (x), _mm_setzero_si128()), _mm_set1_epi32 (n - 1));
    const auto f = _mm256_cvtpd_ps (_mm256_sub_pd (x, _mm256_cvtepi32_pd (whole)));
    if (_mm_movemask_ps (_mm_cmplt_ps (f, _mm_set1_ps (1.0f))) != 0xf)
        return false;
    index = whole;
    fraction = _mm_andnot_ps (_mm_cmplt_ps (f, _mm_setzero_ps()), f);
    return true;
}

/** For a ring not yet written round since its reset (only frames below its
    write position hold signal): whether each grain's four taps (frames i − 1
    to i + 2, lanes 0 and 1 in ring a, 2 and 3 in ring b) are all written or
    all unwritten, the latter set in unwritten. False where a grain's taps are
    mixed or wrap round the ring's end (left to the general read). */
__attribute__ ((target ("avx"), always_inline)) inline bool unwrittenGrains (const GranularPitchRingBuffer& a, const GranularPitchRingBuffer& b, __m128i whole, __m128i& unwritten) noexcept
{
    if (a.wrapped && b.wrapped) [[likely]]
        return true;
    const auto notRound = _mm_setr_epi32 (a.wrapped ? 0 : -1, a.wrapped ? 0 : -1, b.wrapped ? 0 : -1, b.wrapped ? 0 : -1);
    const auto written = _mm_setr_epi32 (a.writeIndex, a.writeIndex, b.writeIndex, b.writeIndex);
    const auto first = _mm_sub_epi32 (whole, _mm_set1_epi32 (1)), last = _mm_add_epi32 (whole, _mm_set1_epi32 (2));
    const auto allWritten = _mm_and_si128 (_mm_cmpgt_epi32 (first, _mm_set1_epi32 (-1)), _mm_cmpgt_epi32 (written, last));
    const auto noneWritten = _mm_and_si128 (_mm_cmpgt_epi32 (first, _mm_sub_epi32 (written, _mm_set1_epi32 (1))), _mm_cmpgt_epi32 (_mm_set1_epi32 (a.size), last));
    if (_mm_movemask_epi8 (_mm_andnot_si128 (_mm_or_si128 (allWritten, noneWritten), notRound)) != 0)
        return false;
    unwritten = _mm_and_si128 (noneWritten, notRound);
    return true;
}

/** low in lanes 0-3, high in lanes 4-7. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 join (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

/** Lanes that are not finite become 0 (x − x is 0 only for a finite x). */
__attribute__ ((target ("avx"), always_inline)) inline __m256 finiteOrZero (__m256 y) noexcept
{
    return _mm256_and_ps (y, _mm256_cmp_ps (_mm256_sub_ps (y, y), _mm256_setzero_ps(), _CMP_EQ_OQ));
}

/** fractionalReadStereoPair's reads of four grains inside full rings (taps
    i − 1 to i + 2 of index lanes 0 and 1 in ring a's frames, 2 and 3 in
    b's): left and right of a's grain 0, of a's grain 1, then b's. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 readFourGrains (const float* fa, const float* fb, __m128i whole, __m128 fraction) noexcept
{
    // fractionalReadStereoPair's taps for both shifters, a's in the low
    // half of each vector and b's in the high half.
    alignas (16) std::int32_t i[4];
    _mm_store_si128 ((__m128i*)i, whole);
    const auto a01 = _mm_loadu_ps (fa + 2 * i[0]), a23 = _mm_loadu_ps (fa + 2 * i[0] + 4);
    const auto b01 = _mm_loadu_ps (fa + 2 * i[1]), b23 = _mm_loadu_ps (fa + 2 * i[1] + 4);
    const auto c01 = _mm_loadu_ps (fb + 2 * i[2]), c23 = _mm_loadu_ps (fb + 2 * i[2] + 4);
    const auto d01 = _mm_loadu_ps (fb + 2 * i[3]), d23 = _mm_loadu_ps (fb + 2 * i[3] + 4);
    const auto x0 = join (_mm_movelh_ps (a01, b01), _mm_movelh_ps (c01, d01));
    const auto x1 = join (_mm_movehl_ps (b01, a01), _mm_movehl_ps (d01, c01));
    const auto x2 = join (_mm_movelh_ps (a23, b23), _mm_movelh_ps (c23, d23));
    const auto x3 = join (_mm_movehl_ps (b23, a23), _mm_movehl_ps (d23, c23));
    // Each grain's fraction in both its channels' lanes.
    const auto f = join (_mm_unpacklo_ps (fraction, fraction), _mm_unpackhi_ps (fraction, fraction));
    return finiteOrZero (EightLaneDelayRead::lagrange (f, x0, x1, x2, x3));
}

/** finishGrains' sums of both shifters in lanes (windows: grain 0's weight
    of a and b in lanes 0 and 1): 0 + w x0 where w > 0, then + (1 − w) x1
    where 1 − w > 0 (a term left out adds +0, which changes no sum that
    starts from +0). */
__attribute__ ((target ("avx"), always_inline)) inline __m128 sumsOfPair (__m128 windows, __m256 reads) noexcept
{
    const auto both = _mm_unpacklo_ps (windows, _mm_sub_ps (_mm_set1_ps (1.0f), windows)); // wa, 1 − wa, wb, 1 − wb
    const auto weights = join (_mm_shuffle_ps (both, both, _MM_SHUFFLE (1, 1, 0, 0)), _mm_shuffle_ps (both, both, _MM_SHUFFLE (3, 3, 2, 2)));
    const auto terms = _mm256_and_ps (_mm256_mul_ps (weights, reads), _mm256_cmp_ps (weights, _mm256_setzero_ps(), _CMP_GT_OQ));
    const auto termsOfA = _mm256_castps256_ps128 (terms), termsOfB = _mm256_extractf128_ps (terms, 1);
    return _mm_add_ps (_mm_add_ps (_mm_setzero_ps(), _mm_movelh_ps (termsOfA, termsOfB)), _mm_movehl_ps (termsOfB, termsOfA));
}

/** The reads of eight grains, row r from rows[r] (frames i − 1 to i + 2
    of its ring, {L R} each) at the fraction in lane r of f: each row's
    Lagrange read, its left in lane r of left and its right in lane r of
    right (0 where not finite), as readFourGrains reads each. */
__attribute__ ((target ("avx"), always_inline)) inline void readEightGrains (const float* const (&rows)[8], __m256 f, __m256& left, __m256& right) noexcept
{
    // The 8 × 8 transpose (written out, so that it stays in registers):
    // u[c] holds value c of rows 0-3 and value c + 4 of rows 4-7 side by
    // side, in the halves of c's two columns.
    const auto r0 = _mm256_loadu_ps (rows[0]), r1 = _mm256_loadu_ps (rows[1]);
    const auto r2 = _mm256_loadu_ps (rows[2]), r3 = _mm256_loadu_ps (rows[3]);
    const auto r4 = _mm256_loadu_ps (rows[4]), r5 = _mm256_loadu_ps (rows[5]);
    const auto r6 = _mm256_loadu_ps (rows[6]), r7 = _mm256_loadu_ps (rows[7]);
    const auto t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const auto t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
    const auto t4 = _mm256_unpacklo_ps (r4, r5), t5 = _mm256_unpackhi_ps (r4, r5);
    const auto t6 = _mm256_unpacklo_ps (r6, r7), t7 = _mm256_unpackhi_ps (r6, r7);
    const __m256 u[8]{_mm256_shuffle_ps (t0, t2, 0x44), _mm256_shuffle_ps (t0, t2, 0xee), _mm256_shuffle_ps (t1, t3, 0x44), _mm256_shuffle_ps (t1, t3, 0xee),
                      _mm256_shuffle_ps (t4, t6, 0x44), _mm256_shuffle_ps (t4, t6, 0xee), _mm256_shuffle_ps (t5, t7, 0x44), _mm256_shuffle_ps (t5, t7, 0xee)};
    // Columns 0, 2, 4, 6: the left taps; 1, 3, 5, 7: the right.
    left = finiteOrZero (EightLaneDelayRead::lagrange (f, LaneHalves::lower (u[0], u[4]), LaneHalves::lower (u[2], u[6]), LaneHalves::upper (u[0], u[4]), LaneHalves::upper (u[2], u[6])));
    right = finiteOrZero (EightLaneDelayRead::lagrange (f, LaneHalves::lower (u[1], u[5]), LaneHalves::lower (u[3], u[7]), LaneHalves::upper (u[1], u[5]), LaneHalves::upper (u[3], u[7])));
}

/** readFourGrains and sumsOfPair of two frames (whole, fraction, windows
    and the grains that read silence: each frame's), the first frame's sums
    in the low half: the
    eight grain reads side by side with left and right in separate vectors,
    so that each grain's weights serve both channels. The same values. */
template <bool filling>
__attribute__ ((target ("avx"), always_inline)) inline __m256 sumsOfTwoFrames (const float* fa, const float* fb, const __m128i (&whole)[2], const __m128 (&fraction)[2], const __m128 (&windows)[2], const __m128i* silent) noexcept
{
    // Row r: frame r / 4, grain r % 4. The indices are never negative: as
    // unsigned, each load takes its offset straight into its address.
    alignas (16) std::uint32_t i[8];
    _mm_store_si128 ((__m128i*)i, _mm_add_epi32 (whole[0], whole[0]));
    _mm_store_si128 ((__m128i*)(i + 4), _mm_add_epi32 (whole[1], whole[1]));
    const float* const rows[8]{fa + i[0], fa + i[1], fb + i[2], fb + i[3], fa + i[4], fa + i[5], fb + i[6], fb + i[7]};
    __m256 left, right;
    readEightGrains (rows, join (fraction[0], fraction[1]), left, right);

    // While the rings fill, grains whose taps are all unwritten read +0 (as in playGrainsOfPair).
    auto heardLeft = left, heardRight = right;
    if constexpr (filling)
    {
        const auto quiet = join (_mm_castsi128_ps (silent[0]), _mm_castsi128_ps (silent[1]));
        heardLeft = _mm256_andnot_ps (quiet, left);
        heardRight = _mm256_andnot_ps (quiet, right);
    }

    // sumsOfPair's terms, lane for lane, then each frame's sums.
    const auto one = _mm_set1_ps (1.0f);
    const auto weights = join (_mm_unpacklo_ps (windows[0], _mm_sub_ps (one, windows[0])), _mm_unpacklo_ps (windows[1], _mm_sub_ps (one, windows[1])));
    const auto used = _mm256_cmp_ps (weights, _mm256_setzero_ps(), _CMP_GT_OQ);
    const auto termsLeft = _mm256_and_ps (_mm256_mul_ps (weights, heardLeft), used), termsRight = _mm256_and_ps (_mm256_mul_ps (weights, heardRight), used);
    const auto low = _mm256_unpacklo_ps (termsLeft, termsRight), high = _mm256_unpackhi_ps (termsLeft, termsRight);
    return _mm256_add_ps (_mm256_add_ps (_mm256_setzero_ps(), _mm256_shuffle_ps (low, high, 0x44)), _mm256_shuffle_ps (low, high, 0xee));
}

/** Four lanes' bits as floats (to move them with the float shuffles). */
__attribute__ ((target ("avx"), always_inline)) inline __m128 asFloats (__m128 v) noexcept
{
    return v;
}
__attribute__ ((target ("avx"), always_inline)) inline __m128 asFloats (__m128i v) noexcept
{
    return _mm_castsi128_ps (v);
}

/** Lanes 0 and 1 of each of four frames' four (chosen by pick, lane for
    lane in each half): frames 0 and 2 in the low half, 1 and 3 in the high. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 pickOfFourFrames (__m128 v0, __m128 v1, __m128 v2, __m128 v3, __m256i pick) noexcept
{
    return _mm256_shuffle_ps (_mm256_permutevar_ps (join (v0, v1), pick), _mm256_permutevar_ps (join (v2, v3), pick), _MM_SHUFFLE (1, 0, 1, 0));
}

/** sumsOfPair of four frames (frame[0] to frame[3] of whole, fraction and
    silent) where each shifter plays one grain alone at weight 1, its
    other grain at weight 0; pick: a's grain and 2 + b's in lanes 0 and 1
    of each half. The other grain's term is +0 and 1 × a finite read is
    the read, so each sum is 0 + the grain's read: the same values with
    one read a shifter. Each frame's sums go to sums[frame]. */
template <bool filling>
__attribute__ ((target ("avx"), always_inline)) inline void sumsOfFourLoneFrames (const float* fa, const float* fb, const __m128i* whole, const __m128* fraction, const __m128i* silent, __m256i pick, const int (&frame)[4], __m128* sums) noexcept
{
    const auto lanes = [&] (const auto* perFrame) noexcept __attribute__ ((target ("avx"), always_inline))
    {
        return pickOfFourFrames (asFloats (perFrame[frame[0]]), asFloats (perFrame[frame[1]]), asFloats (perFrame[frame[2]]), asFloats (perFrame[frame[3]]), pick);
    };
    // Rows: frame 0's grain of a, of b, frame 2's, then frames 1 and 3.
    alignas (32) std::uint32_t i[8];
    _mm256_store_ps ((float*)i, lanes (whole));
    const float* const rows[8]{fa + 2 * (std::size_t)i[0], fb + 2 * (std::size_t)i[1], fa + 2 * (std::size_t)i[2], fb + 2 * (std::size_t)i[3],
                               fa + 2 * (std::size_t)i[4], fb + 2 * (std::size_t)i[5], fa + 2 * (std::size_t)i[6], fb + 2 * (std::size_t)i[7]};
    __m256 left, right;
    readEightGrains (rows, lanes (fraction), left, right);
    // While the rings fill, grains whose taps are all unwritten read +0.
    if constexpr (filling)
    {
        const auto quiet = lanes (silent);
        left = _mm256_andnot_ps (quiet, left);
        right = _mm256_andnot_ps (quiet, right);
    }
    // {L R} of a's grain, then of b's: frames 0 and 1, then 2 and 3.
    const auto zero = _mm256_setzero_ps();
    const auto firstTwo = _mm256_add_ps (zero, _mm256_unpacklo_ps (left, right)), lastTwo = _mm256_add_ps (zero, _mm256_unpackhi_ps (left, right));
    sums[0] = _mm256_castps256_ps128 (firstTwo);
    sums[1] = _mm256_extractf128_ps (firstTwo, 1);
    sums[2] = _mm256_castps256_ps128 (lastTwo);
    sums[3] = _mm256_extractf128_ps (lastTwo, 1);
}
} // namespace

__m128 ShimmerGranularPitchShifter::playGrainsOfPair (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const float* filtered, float qa, float qb) noexcept
{
    // The shifters share nothing, so a's frame may wait for b's write and reads.
    GranularPitchRingBuffer::writePair (a.ring, b.ring, _mm_load_ps (filtered));
    const auto pa = a.ring.writeIndex, pb = b.ring.writeIndex;
    const auto windows = windowWeightsOfPair (a, b);

    __m256 reads; // left and right of a's grain 0, of a's grain 1, then b's
    __m128i whole;
    __m128 fraction;
    const auto n = a.ring.size;
    __m128i unwritten = _mm_setzero_si128();
    if (n >= 1 && b.ring.size == n
        && positionsBehindFour (pa, pb, n, _mm256_setr_pd (a.grains[0].delaySamples, a.grains[1].delaySamples, b.grains[0].delaySamples, b.grains[1].delaySamples), whole, fraction)
        && unwrittenGrains (a.ring, b.ring, whole, unwritten))
    {
        reads = readFourGrains (a.ring.frames.data(), b.ring.frames.data(), whole, fraction);
        // A grain whose taps are all unwritten reads silence: +0 where the
        // general read gives ±0, the same once added to the sums' +0.
        const auto silent = _mm_castsi128_ps (unwritten);
        reads = _mm256_andnot_ps (join (_mm_unpacklo_ps (silent, silent), _mm_unpackhi_ps (silent, silent)), reads);
    }
    else
    {
        reads = join (a.ring.fractionalReadStereoPair (a.ring.positionBehind (pa, a.grains[0].delaySamples), a.ring.positionBehind (pa, a.grains[1].delaySamples)),
                      b.ring.fractionalReadStereoPair (b.ring.positionBehind (pb, b.grains[0].delaySamples), b.ring.positionBehind (pb, b.grains[1].delaySamples)));
    }

    const auto sums = sumsOfPair (windows, reads);
    a.stepGrains (pa, qa);
    b.stepGrains (pb, qb);
    return sums;
}

inline bool ShimmerGranularPitchShifter::windowWeightsAt (const ShimmerGrainWindow& windowA, const ShimmerGrainWindow& windowB, double phaseA, double phaseB, __m128& weights) noexcept
{
    // windowWeight of a and b in lanes 0 and 1, each step the scalar one,
    // for phases whose table position lies in [0, 4096) (no floor, no clamp).
    const auto x = _mm_mul_pd (_mm_set1_pd (4096.0), _mm_setr_pd (phaseA, phaseB));
    const auto inside = _mm_and_pd (_mm_cmpge_pd (x, _mm_setzero_pd()), _mm_cmplt_pd (x, _mm_set1_pd (4096.0)));
    if (_mm_movemask_pd (inside) != 3) [[unlikely]]
        return false;

    const auto t = _mm_cvttpd_epi32 (x);
    const auto fraction = _mm_cvtpd_ps (_mm_sub_pd (x, _mm_cvtepi32_pd (t)));
    const auto ta = _mm_cvtsi128_si32 (t), tb = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (t, _MM_SHUFFLE (1, 1, 1, 1)));
    // {table[ta], table[tb], table[ta + 1], table[tb + 1]}
    const auto taps = _mm_unpacklo_ps (_mm_loadl_pi (_mm_setzero_ps(), (const __m64*)(windowA.values.data() + ta)),
                                       _mm_loadl_pi (_mm_setzero_ps(), (const __m64*)(windowB.values.data() + tb)));
    weights = _mm_add_ps (taps, _mm_mul_ps (_mm_sub_ps (_mm_movehl_ps (taps, taps), taps), fraction));
    return true;
}

inline void ShimmerGranularPitchShifter::keepSpanState (PairSpanUndo::Kept& kept) const noexcept
{
    kept.writeIndex = ring.writeIndex;
    kept.antiAliasCountdown = antiAliasCountdown;
    // Only a running search steps.
    kept.searching = alignedGrain >= 0 && !done;
    if (!kept.searching)
        return;
    auto& k = kept.search;
    k.stage = stage;
    k.candidateIndex = candidateIndex;
    k.tapIndex = tapIndex;
    k.decimationCounter = decimationCounter;
    k.chosenDelay = chosenDelay;
    k.step = step;
    k.centreOffset = centreOffset;
    k.candidateOffset = candidateOffset;
    k.bestOffset = bestOffset;
    k.bestScore = bestScore;
    k.dotAccumulator = dotAccumulator;
    k.energyAccumulator = energyAccumulator;
    k.fineScores = fineScores;
    k.done = done;
}

bool ShimmerGranularPitchShifter::processQuietPairSpan (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const __m128* inputs, __m128* outputs, int numFrames, PairSpanUndo& undo) noexcept
{
    if (numFrames < 1 || numFrames > PairSpanUndo::maximumFrames || !a.eightLanes || !b.eightLanes)
        return false;
    return runQuietPairSpan (a, b, inputs, outputs, numFrames, undo);
}

bool ShimmerGranularPitchShifter::runQuietPairSpan (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const __m128* inputs, __m128* outputs, int numFrames, PairSpanUndo& undo) noexcept
{
    // Quiet: the ratios at rest (each step gives the target) with the
    // anti-alias coefficients already made for them (every refresh finds
    // them current) and not gliding; both rings written side by side
    // and far enough from their ends that the span's writes touch neither
    // copy nor wrap; a search's taps lie at least 60 frames behind the
    // writes from 1 kHz up (the span's writes never reach them).
    if (!a.prepared || !b.prepared || a.ratio.isSmoothing() || b.ratio.isSmoothing() || a.sampleRate < 1000.0 || b.sampleRate < 1000.0)
        return false;
    const auto qa = a.ratio.getTargetValue(), qb = b.ratio.getTargetValue();
    if (std::max (1.0f, qa) != a.antiAliasRatio || std::max (1.0f, qb) != b.antiAliasRatio || a.antiAlias[0].glideSteps != 0 || a.antiAlias[1].glideSteps != 0)
        return false;
    auto& ringA = a.ring;
    auto& ringB = b.ring;
    const auto size = ringA.size;
    const auto first = ringA.writeIndex;
    if (size < 1 || ringB.size != size || ringB.writeIndex != first || ringA.wrapped != ringB.wrapped || first < 2 || first + numFrames > size - 1)
        return false;
    // Rings not yet written round: each frame sees the frames below its own
    // write as written; a grain whose taps are all unwritten reads silence
    // (unwrittenGrains), one with some of each is left to the frames one by one.
    const auto filling = !ringA.wrapped;
    __m128i silent[PairSpanUndo::maximumFrames]; // set while filling

    // The grains' phases frame by frame, as stepGrains steps them. Lanes:
    // grain 0 of a and of b (their windows), then grain 1 of a and of b.
    const auto firstPhases = _mm256_setr_pd (a.grains[0].phase, b.grains[0].phase, a.grains[1].phase, b.grains[1].phase);
    const auto phaseSteps = _mm_setr_pd (a.phaseIncrement, b.phaseIncrement);
    const auto phaseSteps4 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (phaseSteps), phaseSteps, 1);
    auto lastFramePhases = firstPhases;
    if (numFrames == PairSpanUndo::maximumFrames)
    {
#pragma GCC unroll 8
        for (int k = 1; k < PairSpanUndo::maximumFrames; ++k)
            lastFramePhases = _mm256_add_pd (lastFramePhases, phaseSteps4);
    }
    else
    {
        for (int k = 1; k < numFrames; ++k)
            lastFramePhases = _mm256_add_pd (lastFramePhases, phaseSteps4);
    }
    const auto endPhases = _mm256_add_pd (lastFramePhases, phaseSteps4);
    // No grain restarts and none asks for a search (the phases only rise),
    // and grain 0's table positions lie in [0, 4096): the first frame's at
    // least 0 and every phase below 1 (4096 × phase is exact).
    const auto tableEnd = _mm_set1_pd (4096.0);
    const auto firstTablePositions = _mm_mul_pd (tableEnd, _mm256_castpd256_pd128 (firstPhases));
    if (_mm_movemask_pd (_mm_cmpge_pd (firstTablePositions, _mm_setzero_pd())) != 3)
        return false;
    // Bit g set: lane g's grain would ask for a search at 0.7.
    const auto searchesA = std::abs (qa - 1.0f) > 1.0e-5f, searchesB = std::abs (qb - 1.0f) > 1.0e-5f;
    const auto requested = (int)a.grains[0].alignmentRequested | (int)b.grains[0].alignmentRequested << 1 | (int)a.grains[1].alignmentRequested << 2
                           | (int)b.grains[1].alignmentRequested << 3;
    const auto asking = ((searchesA ? 5 : 0) | (searchesB ? 10 : 0)) & ~requested;
    const auto belowSearch = _mm256_movemask_pd (_mm256_cmp_pd (endPhases, _mm256_set1_pd (0.7), _CMP_LT_OQ));
    const auto belowRestart = _mm256_movemask_pd (_mm256_cmp_pd (endPhases, _mm256_set1_pd (1.0), _CMP_LT_OQ));
    if (((belowSearch & asking) | (belowRestart & ~asking)) != 0xf)
        return false;

    // A shifter whose grain 0 stays on a stretch of the window that is
    // exactly 1 (or exactly 0) from the first frame to the last plays that
    // grain (or grain 1) alone at weight 1, the other at weight 0 (the table
    // positions rise with the phases; windowsOfTwoFrames finds them so).
    // Then no window is made, and each frame reads one grain a shifter:
    // lone[s] that grain, else -1.
    alignas (16) std::int32_t firstPositions[4], lastPositions[4];
    _mm_store_si128 ((__m128i*)firstPositions, _mm_cvttpd_epi32 (firstTablePositions));
    _mm_store_si128 ((__m128i*)lastPositions, _mm_cvttpd_epi32 (_mm_mul_pd (tableEnd, _mm256_castpd256_pd128 (lastFramePhases))));
    const auto loneGrain = [&] (const ShimmerGrainWindow& window, int s) noexcept
    {
        if (window.wholeStretch.holds (firstPositions[s], lastPositions[s]))
            return 0;
        return window.silentStretch.holds (firstPositions[s], lastPositions[s]) ? 1 : -1;
    };
    const int lone[2]{loneGrain (*a.window, 0), loneGrain (*b.window, 1)};
    const auto alone = lone[0] >= 0 && lone[1] >= 0;

    // Every frame's read positions (and windows) before anything changes.
    // Lanes: a's grains 0 and 1, then b's; each frame reads at the delays
    // before its step.
    auto delays = _mm256_setr_pd (a.grains[0].delaySamples, a.grains[1].delaySamples, b.grains[0].delaySamples, b.grains[1].delaySamples);
    const auto delaySteps = _mm256_setr_pd (1.0 - (double)qa, 1.0 - (double)qa, 1.0 - (double)qb, 1.0 - (double)qb);
    const auto firstDelays = delays;
    __m128i whole[PairSpanUndo::maximumFrames];
    __m128 fractions[PairSpanUndo::maximumFrames], windows[PairSpanUndo::maximumFrames];
    // Where every position p − delay lies inside the ring, [0, n), once a
    // negative one has had n added (positionsBehindFour's first step),
    // the rest of its wrap and its clamps change nothing: the index is the
    // truncation and the fraction the rest (never below 0), which must
    // stay below 1 as a float. The same for the window's table positions
    // in [0, 4096). A span where one does not hold is left to the frames
    // one by one (a position a ring away or more comes from a delay the
    // checks below refuse anyway). The loop keeps only what those checks
    // need: the lowest and highest wrapped position and the highest
    // fraction of each grain over the frames (a delay that is not finite
    // is so in every frame and fails them), and where it makes the
    // windows, grain 0's lowest and highest window of each shifter.
    const auto size4 = _mm256_set1_pd ((double)size), zero4 = _mm256_setzero_pd();
    const auto* tableA = a.window->values.data();
    const auto* tableB = b.window->values.data();
    auto position = _mm256_set1_pd ((double)(first + 1));
    auto lowestPosition = size4, highestPosition = zero4;
    auto highestFraction = _mm_setzero_ps();
    auto lowestWindow = _mm_set1_ps (1.0f), highestWindow = _mm_setzero_ps();
    // While the rings fill: the grains whose taps are all written or all
    // unwritten in every frame so far.
    auto unmixed = _mm256_castsi256_pd (_mm256_set1_epi32 (-1));
    // One frame's read positions; the delays stepped after it.
    const auto positionsOfFrame = [&] (int k, auto whileFilling) noexcept __attribute__ ((target ("avx"), always_inline))
    {
        auto x = _mm256_sub_pd (position, delays);
        // + n where negative (x is never −0: p is at least 3, and p − d is +0 where they are equal).
        x = _mm256_add_pd (x, _mm256_and_pd (_mm256_cmp_pd (x, zero4, _CMP_LT_OQ), size4));
        lowestPosition = _mm256_min_pd (lowestPosition, x);
        highestPosition = _mm256_max_pd (highestPosition, x);
        whole[k] = _mm256_cvttpd_epi32 (x);
        fractions[k] = _mm256_cvtpd_ps (_mm256_sub_pd (x, _mm256_cvtepi32_pd (whole[k])));
        highestFraction = _mm_max_ps (highestFraction, fractions[k]);
        if constexpr (decltype (whileFilling)::value)
        {
            // unwrittenGrains' tests with W the frame's write (its position)
            // and i the truncation of x: taps i − 1 to i + 2 all written where
            // 1 <= x < W − 2, all unwritten where W + 1 <= x < n − 2. For an x
            // in [0, n) (anything else fails the span below) these are the
            // integer tests exactly: the bounds are whole numbers, and i lies
            // below a whole number where x does, at or above where x does.
            const auto one4 = _mm256_set1_pd (1.0);
            const auto allWritten = _mm256_and_pd (_mm256_cmp_pd (x, one4, _CMP_GE_OQ), _mm256_cmp_pd (x, _mm256_sub_pd (position, _mm256_set1_pd (2.0)), _CMP_LT_OQ));
            const auto noneWritten = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_add_pd (position, one4), _CMP_GE_OQ), _mm256_cmp_pd (x, _mm256_sub_pd (size4, _mm256_set1_pd (2.0)), _CMP_LT_OQ));
            unmixed = _mm256_and_pd (unmixed, _mm256_or_pd (allWritten, noneWritten));
            // One 32-bit lane a grain, as the reads take it.
            const auto none = _mm256_castpd_ps (noneWritten);
            silent[k] = _mm_castps_si128 (_mm_shuffle_ps (_mm256_castps256_ps128 (none), _mm256_extractf128_ps (none, 1), _MM_SHUFFLE (2, 0, 2, 0)));
        }

        position = _mm256_add_pd (position, _mm256_set1_pd (1.0));
        delays = _mm256_add_pd (delays, delaySteps);
    };
    // windowWeightsAt of grain 0 of a and of b at two frames' phases, lane
    // for lane: {a, b} of the first frame, then of the second (every table
    // position in [0, 4096), as checked above).
    const auto windowsOfTwoFrames = [&] (__m128d first, __m128d second) noexcept __attribute__ ((target ("avx"), always_inline))
    {
        const auto w = _mm256_mul_pd (_mm256_set1_pd (4096.0), _mm256_insertf128_pd (_mm256_castpd128_pd256 (first), second, 1));
        const auto t = _mm256_cvttpd_epi32 (w);
        const auto f = _mm256_cvtpd_ps (_mm256_sub_pd (w, _mm256_cvtepi32_pd (t)));
        alignas (16) std::uint32_t i[4];
        _mm_store_si128 ((__m128i*)i, t);
        const auto entries = [] (const float* table, std::uint32_t at) noexcept { return _mm_castpd_ps (_mm_load_sd ((const double*)(table + at))); };
        // {table[t], then table[t + 1]} of a and b: the first frame's, then the second's.
        const auto tapsOfFirst = _mm_unpacklo_ps (entries (tableA, i[0]), entries (tableB, i[1]));
        const auto tapsOfSecond = _mm_unpacklo_ps (entries (tableA, i[2]), entries (tableB, i[3]));
        const auto here = _mm_movelh_ps (tapsOfFirst, tapsOfSecond), next = _mm_movehl_ps (tapsOfSecond, tapsOfFirst);
        return _mm_add_ps (here, _mm_mul_ps (_mm_sub_ps (next, here), f));
    };
    // The frames two at a time, with their windows where the grains are not
    // alone; count: numFrames, known when compiled for a span of the full
    // eight (no frame left over, every pair written out).
    const auto framesOf = [&] (auto withWindows, auto whileFilling, auto count) noexcept __attribute__ ((target ("avx"), always_inline))
    {
        auto phases = _mm256_castpd256_pd128 (firstPhases);
        const auto pairFrom = [&] (int k) noexcept __attribute__ ((target ("avx"), always_inline))
        {
            const auto second = k + 1 < (int)count;
            positionsOfFrame (k, whileFilling);
            if (second)
                positionsOfFrame (k + 1, whileFilling);
            if constexpr (decltype (withWindows)::value)
            {
                const auto phasesOfFirst = phases;
                phases = _mm_add_pd (phases, phaseSteps);
                const auto phasesOfSecond = second ? phases : phasesOfFirst;
                phases = _mm_add_pd (phases, phaseSteps);
                const auto both = windowsOfTwoFrames (phasesOfFirst, phasesOfSecond);
                windows[k] = both;
                if (second)
                    windows[k + 1] = _mm_movehl_ps (both, both);
                lowestWindow = _mm_min_ps (lowestWindow, both);
                highestWindow = _mm_max_ps (highestWindow, both);
            }
        };
        if constexpr (std::is_same_v<decltype (count), int>)
        {
            for (int k = 0; k < count; k += 2)
                pairFrom (k);
        }
        else
        {
            [&]<int... pair> (std::integer_sequence<int, pair...>) noexcept __attribute__ ((target ("avx"), always_inline))
            {
                (pairFrom (2 * pair), ...);
            }(std::make_integer_sequence<int, decltype (count)::value / 2>{});
        }
    };
    const auto positionsOfFrames = [&] (auto withWindows, auto whileFilling) noexcept __attribute__ ((target ("avx"), always_inline))
    {
        if (numFrames == PairSpanUndo::maximumFrames)
            framesOf (withWindows, whileFilling, std::integral_constant<int, PairSpanUndo::maximumFrames>{});
        else
            framesOf (withWindows, whileFilling, numFrames);
    };
    // The grains heard (a weight above 0 in some frame): bits 0 and 1 a's
    // grains 0 and 1, bits 2 and 3 b's.
    int heardGrains = 0;
    if (alone)
    {
        if (filling)
            positionsOfFrames (std::false_type{}, std::true_type{});
        else
            positionsOfFrames (std::false_type{}, std::false_type{});
        heardGrains = (1 << lone[0]) | (4 << lone[1]);
    }
    else
    {
        if (filling)
            positionsOfFrames (std::true_type{}, std::true_type{});
        else
            positionsOfFrames (std::true_type{}, std::false_type{});
        // Both frames' lanes together.
        lowestWindow = _mm_min_ps (lowestWindow, _mm_movehl_ps (lowestWindow, lowestWindow));
        highestWindow = _mm_max_ps (highestWindow, _mm_movehl_ps (highestWindow, highestWindow));
        // The grains' weights as sumsOfPair forms them (wa, 1 − wa, wb, 1 − wb):
        // a grain is heard where its weight is above 0 in some frame, that is
        // where grain 0's highest window is, or 1 minus its lowest (1 − w
        // falls as w rises; the windows are finite).
        heardGrains = _mm_movemask_ps (_mm_cmpgt_ps (_mm_unpacklo_ps (highestWindow, _mm_sub_ps (_mm_set1_ps (1.0f), lowestWindow)), _mm_setzero_ps()));
    }
    const auto inside = _mm256_and_pd (_mm256_cmp_pd (lowestPosition, zero4, _CMP_GE_OQ), _mm256_cmp_pd (highestPosition, size4, _CMP_LT_OQ));
    const auto below1 = _mm_cmplt_ps (highestFraction, _mm_set1_ps (1.0f));
    if (_mm256_movemask_pd (inside) != 0xf || _mm_movemask_ps (below1) != 0xf || _mm256_movemask_pd (unmixed) != 0xf) [[unlikely]]
        return false;
    // The delays move one way, so both ends bound every read: at least 3
    // frames behind the frame's write and far enough from the span's later
    // writes round the ring.
    // A grain whose window is 0 in every frame adds nothing whatever it
    // reads (its reads stay inside the ring): only the others' delays count
    // (a grain's delay may pass 0 in its silent end).
    const auto lowest = _mm256_set1_pd (3.0), highest = _mm256_set1_pd ((double)(size - 2 * PairSpanUndo::maximumFrames - 4));
    const auto ends = _mm256_and_pd (_mm256_and_pd (_mm256_cmp_pd (firstDelays, lowest, _CMP_GE_OQ), _mm256_cmp_pd (firstDelays, highest, _CMP_LE_OQ)),
                                     _mm256_and_pd (_mm256_cmp_pd (delays, lowest, _CMP_GE_OQ), _mm256_cmp_pd (delays, highest, _CMP_LE_OQ)));
    if (((_mm256_movemask_pd (ends) | ~heardGrains) & 0xf) != 0xf)
        return false;

    // What the span changes, kept for keepFramesOfPairSpan.
    a.keepSpanState (undo.a);
    b.keepSpanState (undo.b);
    _mm256_store_pd (undo.phases, firstPhases);
    _mm256_store_pd (undo.delays, firstDelays);
    auto& stage0 = a.antiAlias[0];
    auto& stage1 = a.antiAlias[1];
    undo.numFrames = numFrames;
    auto* fa = ringA.frames.data() + 2 * first + 2;
    auto* fb = ringB.frames.data() + 2 * first + 2;
    if (numFrames == PairSpanUndo::maximumFrames)
    {
        for (int k = 0; k < 2 * PairSpanUndo::maximumFrames; k += 8)
        {
            _mm256_store_ps (undo.ringA + k, _mm256_loadu_ps (fa + k));
            _mm256_store_ps (undo.ringB + k, _mm256_loadu_ps (fb + k));
        }
    }
    else
    {
        for (int k = 0; k < numFrames; ++k)
        {
            _mm_storel_pi ((__m64*)(undo.ringA + 2 * k), _mm_castpd_ps (_mm_load_sd ((const double*)(fa + 2 * k))));
            _mm_storel_pi ((__m64*)(undo.ringB + 2 * k), _mm_castpd_ps (_mm_load_sd ((const double*)(fb + 2 * k))));
        }
    }

    // Both filter stages frame after frame with their states in registers
    // (processLanes' steps), each frame's write as writePair makes it.
    __m128 states0[2]{_mm_load_ps (stage0.state0.data()), _mm_load_ps (stage0.state1.data())};
    __m128 states1[2]{_mm_load_ps (stage1.state0.data()), _mm_load_ps (stage1.state1.data())};
    undo.filterStates[0][0] = states0[0];
    undo.filterStates[0][1] = states0[1];
    undo.filterStates[1][0] = states1[0];
    undo.filterStates[1][1] = states1[1];
    const auto input = [inputs] (int k) noexcept __attribute__ ((target ("avx"), always_inline)) { return clampInputLanes (inputs[k]); };
    if (numFrames == PairSpanUndo::maximumFrames)
    {
        // A whole span's length as a constant: its frames run straight
        // through, and each pair of frames' writes is checked in one vector
        // and stored to each ring at once (the two frames side by side).
        BiquadCascade::runInPairs<PairSpanUndo::maximumFrames> (stage0.currentLanes, stage1.currentLanes, states0, states1, input,
                                                                [fa, fb] (int k, __m256 v) noexcept __attribute__ ((target ("avx"), always_inline))
                                                                {
                                                                    v = finiteOrZero (v);
                                                                    const auto earlier = _mm256_castpd256_pd128 (_mm256_castps_pd (v)), later = _mm256_extractf128_pd (_mm256_castps_pd (v), 1);
                                                                    _mm_storeu_ps (fa + 2 * k, _mm_castpd_ps (_mm_unpacklo_pd (earlier, later)));
                                                                    _mm_storeu_ps (fb + 2 * k, _mm_castpd_ps (_mm_unpackhi_pd (earlier, later)));
                                                                });
    }
    else
    {
        BiquadCascade::run (stage0.currentLanes, stage1.currentLanes, states0, states1, numFrames, input,
                            [fa, fb] (int k, __m128 v) noexcept __attribute__ ((target ("avx"), always_inline))
                            {
                                v = _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()));
                                _mm_storel_pi ((__m64*)(fa + 2 * k), v);
                                _mm_storeh_pi ((__m64*)(fb + 2 * k), v);
                            });
    }
    _mm_store_ps (stage0.state0.data(), states0[0]);
    _mm_store_ps (stage0.state1.data(), states0[1]);
    _mm_store_ps (stage1.state0.data(), states1[0]);
    _mm_store_ps (stage1.state1.data(), states1[1]);
    ringA.writeIndex = ringB.writeIndex = first + numFrames;

    // Every frame's grain reads (none reaches a frame the span wrote after
    // it) and sums.
    const auto* framesA = ringA.frames.data();
    const auto* framesB = ringB.frames.data();
    auto k = 0;
    if (alone)
    {
        // Four frames at a time; a last group of fewer repeats its last
        // frame (read again, its sums not kept).
        const auto pick = _mm256_setr_epi32 (lone[0], 2 + lone[1], lone[0], 2 + lone[1], lone[0], 2 + lone[1], lone[0], 2 + lone[1]);
        const auto fourFrames = [&] (const int (&frame)[4], __m128* sums) noexcept __attribute__ ((target ("avx"), always_inline))
        {
            if (filling)
                sumsOfFourLoneFrames<true> (framesA, framesB, whole, fractions, silent, pick, frame, sums);
            else
                sumsOfFourLoneFrames<false> (framesA, framesB, whole, fractions, nullptr, pick, frame, sums);
        };
        for (; k + 4 <= numFrames; k += 4)
            fourFrames ({k, k + 1, k + 2, k + 3}, outputs + k);
        if (k < numFrames)
        {
            const auto last = numFrames - 1;
            __m128 sums[4];
            fourFrames ({k, std::min (k + 1, last), std::min (k + 2, last), last}, sums);
            std::copy_n (sums, numFrames - k, outputs + k);
            k = numFrames;
        }
    }
    for (; k + 2 <= numFrames; k += 2)
    {
        const auto sums = filling ? sumsOfTwoFrames<true> (framesA, framesB, {whole[k], whole[k + 1]}, {fractions[k], fractions[k + 1]}, {windows[k], windows[k + 1]}, silent + k)
                                  : sumsOfTwoFrames<false> (framesA, framesB, {whole[k], whole[k + 1]}, {fractions[k], fractions[k + 1]}, {windows[k], windows[k + 1]}, nullptr);
        outputs[k] = _mm256_castps256_ps128 (sums);
        outputs[k + 1] = _mm256_extractf128_ps (sums, 1);
    }
    if (k < numFrames)
    {
        const auto quiet = filling ? _mm_castsi128_ps (silent[k]) : _mm_setzero_ps();
        outputs[k] = sumsOfPair (windows[k], _mm256_andnot_ps (join (_mm_unpacklo_ps (quiet, quiet), _mm_unpackhi_ps (quiet, quiet)), readFourGrains (framesA, framesB, whole[k], fractions[k])));
    }

    // The grains' steps: each phase and delay as the span leaves it.
    const auto endPhasesOfGrain0 = _mm256_castpd256_pd128 (endPhases), endPhasesOfGrain1 = _mm256_extractf128_pd (endPhases, 1);
    _mm_storel_pd (&a.grains[0].phase, endPhasesOfGrain0);
    _mm_storeh_pd (&b.grains[0].phase, endPhasesOfGrain0);
    _mm_storel_pd (&a.grains[1].phase, endPhasesOfGrain1);
    _mm_storeh_pd (&b.grains[1].phase, endPhasesOfGrain1);
    const auto endDelaysOfA = _mm256_castpd256_pd128 (delays), endDelaysOfB = _mm256_extractf128_pd (delays, 1);
    _mm_storel_pd (&a.grains[0].delaySamples, endDelaysOfA);
    _mm_storeh_pd (&a.grains[1].delaySamples, endDelaysOfA);
    _mm_storel_pd (&b.grains[0].delaySamples, endDelaysOfB);
    _mm_storeh_pd (&b.grains[1].delaySamples, endDelaysOfB);

    // A rack of shimmers holds far more ring than the core's caches: ask
    // for the slot the span spanPrefetchFrames on writes and for the
    // frames each grain will read then (a grain's read moves on by the
    // ratio per frame, up to two cache lines a span an octave up), all
    // four grains' in lanes. A hint only, past the ring's end near it.
    const auto written = first + numFrames;
    const auto readAhead = _mm_cvttps_epi32 (_mm_mul_ps (_mm_set1_ps ((float)spanPrefetchFrames), _mm_setr_ps (qa, qa, qb, qb)));
    auto readAt = _mm_add_epi32 (_mm_sub_epi32 (_mm_set1_epi32 (written), _mm256_cvttpd_epi32 (delays)), readAhead);
    readAt = _mm_add_epi32 (readAt, _mm_and_si128 (_mm_cmplt_epi32 (readAt, _mm_setzero_si128()), _mm_set1_epi32 (size)));
    alignas (16) std::int32_t at[4];
    _mm_store_si128 ((__m128i*)at, readAt);
    prefetchAhead (framesA, 2 * (std::ptrdiff_t)(written + spanPrefetchFrames) + 2);
    prefetchAhead (framesB, 2 * (std::ptrdiff_t)(written + spanPrefetchFrames) + 2);
    for (int g = 0; g < 2; ++g)
    {
        prefetchAhead (framesA, 2 * (std::ptrdiff_t)at[g]);
        prefetchAhead (framesA, 2 * (std::ptrdiff_t)at[g] + 16);
        prefetchAhead (framesB, 2 * (std::ptrdiff_t)at[2 + g]);
        prefetchAhead (framesB, 2 * (std::ptrdiff_t)at[2 + g] + 16);
    }
    // And the window's entry grain 0 reaches then (at most just past the
    // table's end).
    const auto windowAt = _mm_cvttpd_epi32 (_mm_mul_pd (tableEnd, _mm_add_pd (endPhasesOfGrain0, _mm_mul_pd (_mm_set1_pd ((double)spanPrefetchFrames), phaseSteps))));
    prefetchAhead (tableA, _mm_cvtsi128_si32 (windowAt));
    prefetchAhead (tableB, _mm_cvtsi128_si32 (_mm_shuffle_epi32 (windowAt, _MM_SHUFFLE (1, 1, 1, 1))));

    // The countdowns and the searches' steps, each shifter's in its frames' order.
    const auto countAndSearch = [numFrames] (ShimmerGranularPitchShifter& s) noexcept
    {
        // A running countdown reaches its refresh (which finds nothing to
        // do) at most once in a span: fewer frames than a glide.
        static_assert (PairSpanUndo::maximumFrames < antiAliasGlideSamples);
        if (s.antiAliasCountdown >= 1)
        {
            s.antiAliasCountdown -= numFrames;
            if (s.antiAliasCountdown < 1)
                s.antiAliasCountdown += antiAliasGlideSamples;
        }
        else
        {
            for (int k = 0; k < numFrames; ++k)
                if (--s.antiAliasCountdown < 1)
                    s.antiAliasCountdown = antiAliasGlideSamples;
        }
        // Search steps that only count (the decimation's, or a tap pair's
        // while a candidate's taps are read together in its last call)
        // counted here at once; the others as advanceAlignment takes them.
        for (int k = 0; k < numFrames && s.alignedGrain >= 0 && !s.done;)
        {
            k += s.countCallsBeforeScoring (numFrames - k);
            if (k < numFrames)
            {
                s.advanceAlignment();
                ++k;
            }
        }
    };
    countAndSearch (a);
    countAndSearch (b);
    return true;
}

int ShimmerGranularPitchShifter::countCallsBeforeScoring (int calls) noexcept
{
    // A candidate read together takes eight tap pairs of decimation calls
    // each; every call before the last one (which reads and scores it) only
    // moves the pair and the decimation count on, as advanceAlignment's
    // early returns do.
    if (!candidatesReadTogether || (tapIndex & 1) != 0 || tapIndex > 14 || decimationCounter >= decimation)
        return 0;
    const auto at = tapIndex / 2 * decimation + decimationCounter;
    const auto counted = std::min (calls, 8 * decimation - 1 - at);
    tapIndex = 2 * ((at + counted) / decimation);
    decimationCounter = (at + counted) % decimation;
    return counted;
}

void ShimmerGranularPitchShifter::keepFramesOfPairSpan (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const PairSpanUndo& undo, const __m128* inputs, int framesKept) noexcept
{
    a.restoreSpanState (undo.a);
    b.restoreSpanState (undo.b);
    for (int g = 0; g < 2; ++g)
    {
        a.grains[(size_t)g].phase = undo.phases[2 * g];
        b.grains[(size_t)g].phase = undo.phases[2 * g + 1];
        a.grains[(size_t)g].delaySamples = undo.delays[g];
        b.grains[(size_t)g].delaySamples = undo.delays[2 + g];
    }
    _mm_store_ps (a.antiAlias[0].state0.data(), undo.filterStates[0][0]);
    _mm_store_ps (a.antiAlias[0].state1.data(), undo.filterStates[0][1]);
    _mm_store_ps (a.antiAlias[1].state0.data(), undo.filterStates[1][0]);
    _mm_store_ps (a.antiAlias[1].state1.data(), undo.filterStates[1][1]);
    std::copy_n (undo.ringA, 2 * undo.numFrames, a.ring.frames.data() + 2 * a.ring.writeIndex + 2);
    std::copy_n (undo.ringB, 2 * undo.numFrames, b.ring.frames.data() + 2 * b.ring.writeIndex + 2);
    for (int k = 0; k < std::min (framesKept, undo.numFrames); ++k)
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, inputs[k]);
        (void)processFinitePairLanes (a, b, lanes);
    }
}

void ShimmerGranularPitchShifter::restoreSpanState (const PairSpanUndo::Kept& kept) noexcept
{
    ring.writeIndex = kept.writeIndex;
    antiAliasCountdown = kept.antiAliasCountdown;
    if (!kept.searching)
        return;
    const auto& k = kept.search;
    stage = k.stage;
    candidateIndex = k.candidateIndex;
    tapIndex = k.tapIndex;
    decimationCounter = k.decimationCounter;
    chosenDelay = k.chosenDelay;
    step = k.step;
    centreOffset = k.centreOffset;
    candidateOffset = k.candidateOffset;
    bestOffset = k.bestOffset;
    bestScore = k.bestScore;
    dotAccumulator = k.dotAccumulator;
    energyAccumulator = k.energyAccumulator;
    fineScores = k.fineScores;
    done = k.done;
}

__m128 ShimmerGranularPitchShifter::windowWeightsOfPair (const ShimmerGranularPitchShifter& a, const ShimmerGranularPitchShifter& b) noexcept
{
    __m128 weights;
    if (!windowWeightsAt (*a.window, *b.window, a.grains[0].phase, b.grains[0].phase, weights)) [[unlikely]]
        return _mm_setr_ps (a.windowWeight(), b.windowWeight(), 0.0f, 0.0f);
    return weights;
}

float ShimmerGranularPitchShifter::windowWeight() const noexcept
{
    const auto& table = window->values;
    const auto x = 4096.0 * grains[0].phase;
    // The phase lies in [0, 1), where truncation is the floor.
    const auto t = std::clamp (x >= 0.0 ? (int)x : (int)std::floor (x), 0, 4095);
    return table[(size_t)t] + (table[(size_t)t + 1] - table[(size_t)t]) * (float)(x - t);
}

void ShimmerGranularPitchShifter::playGrains (float filteredLeft, float filteredRight, float q, float& outLeft, float& outRight) noexcept
{
    ring.write (filteredLeft, filteredRight);
    const auto p = ring.writeIndex;
    const auto w = windowWeight();

    // Both grains read before either moves (neither update touches the
    // other grain); a grain whose window is 0 adds nothing.
    alignas (16) float reads[4];
    _mm_store_ps (reads, ring.fractionalReadStereoPair (ring.positionBehind (p, grains[0].delaySamples), ring.positionBehind (p, grains[1].delaySamples)));
    finishGrains (reads, w, p, q, outLeft, outRight);
}


void ShimmerGranularPitchShifter::beginAlignment (int g, float writePosition, float q) noexcept
{
    idleAlignment();
    ++searchCount;
    nominalDelay = chosenDelay = (float)randomGrainDelay();

    const auto& grain = grains[(size_t)(g & 1)];
    const auto& other = grains[(size_t)((g & 1) ^ 1)];
    const auto n = std::ceil ((1.0 - grain.phase) / phaseIncrement);
    const auto b = (double)writePosition + n + 1.0;
    referenceStart = (float)(b - (double)nominalDelay);
    alignedGrain = g & 1;

    if (ring.size <= 0)
    {
        done = true;
        return;
    }

    const auto reference = b - ((1.0 - (double)q) * n + other.delaySamples);
    referenceEnergy = 0.0f;
    for (size_t i = 0; i < 16; ++i)
    {
        ring.linearReadStereo ((float)(reference + (double)tapOffsets[i]), referenceLeft[i], referenceRight[i]);
        referenceEnergy += referenceLeft[i] * referenceLeft[i] + referenceRight[i] * referenceRight[i];
    }

    if (referenceEnergy < 1.0e-10f)
    {
        done = true;
        return;
    }
    step = (float)(sampleRate * 0.000625);
    candidateOffset = -32.0f * step;
    if (candidatesReadTogether)
        prefetchStageStart();
}

bool ShimmerGranularPitchShifter::scoreWholeCandidateInEightLanes() noexcept
{
    const auto candidateStart = _mm256_set1_ps (referenceStart + candidateOffset);
    __m256 left[2], right[2];
    for (size_t h = 0; h < 2; ++h)
        if (!ring.linearReadsEight (_mm256_add_ps (candidateStart, _mm256_loadu_ps (tapOffsets.data() + 8 * h)), left[h], right[h]))
            return false;

    // scoreWholeCandidate's products and sums, eight taps a vector: each
    // half's four taps added in their order, the low half first.
    auto sums = _mm_setr_ps (dotAccumulator, energyAccumulator, 0.0f, 0.0f);
    for (size_t h = 0; h < 2; ++h)
    {
        const auto l = left[h], r = right[h];
        const auto dots = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (referenceLeft.data() + 8 * h), l), _mm256_mul_ps (_mm256_loadu_ps (referenceRight.data() + 8 * h), r));
        const auto energies = _mm256_add_ps (_mm256_mul_ps (l, l), _mm256_mul_ps (r, r));
        const auto firstTwos = _mm256_unpacklo_ps (dots, energies), lastTwos = _mm256_unpackhi_ps (dots, energies);
        sums = addTapSums (sums, _mm256_castps256_ps128 (firstTwos), _mm256_castps256_ps128 (lastTwos));
        sums = addTapSums (sums, _mm256_extractf128_ps (firstTwos, 1), _mm256_extractf128_ps (lastTwos, 1));
    }
    dotAccumulator = _mm_cvtss_f32 (sums);
    energyAccumulator = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
    return true;
}

void ShimmerGranularPitchShifter::scoreWholeCandidate() noexcept
{
    if (eightLanes && scoreWholeCandidateInEightLanes())
        return;

    // All reads first, so that their loads are in flight together: four
    // taps in lanes, or pair by pair where a lane needs the general read.
    const auto candidateStart = referenceStart + candidateOffset;
    __m128 left[4], right[4];
    auto inLanes = true;
    for (size_t t = 0; t < 16 && inLanes; t += 4)
        inLanes = ring.linearReadsFour (_mm_add_ps (_mm_set1_ps (candidateStart), _mm_loadu_ps (tapOffsets.data() + t)), left[t / 4], right[t / 4]);
    if (!inLanes) [[unlikely]]
    {
        alignas (16) float candidate[32];
        for (size_t t = 0; t < 16; t += 2)
            _mm_store_ps (candidate + 2 * t, ring.linearReadStereoPair (candidateStart + tapOffsets[t], candidateStart + tapOffsets[t + 1]));
        for (size_t t = 0; t < 16; t += 4)
        {
            const auto low = _mm_load_ps (candidate + 2 * t), high = _mm_load_ps (candidate + 2 * t + 4);
            left[t / 4] = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            right[t / 4] = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
        }
    }

    // Each tap's two products and two squares in lanes; the sums in tap
    // order, the dot's in lane 0 and the energy's in lane 1 of one vector.
    auto sums = _mm_setr_ps (dotAccumulator, energyAccumulator, 0.0f, 0.0f);
    for (size_t t = 0; t < 16; t += 4)
    {
        const auto l = left[t / 4], r = right[t / 4];
        const auto dots = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (referenceLeft.data() + t), l), _mm_mul_ps (_mm_loadu_ps (referenceRight.data() + t), r));
        const auto energies = _mm_add_ps (_mm_mul_ps (l, l), _mm_mul_ps (r, r));
        sums = addTapSums (sums, _mm_unpacklo_ps (dots, energies), _mm_unpackhi_ps (dots, energies));
    }
    dotAccumulator = _mm_cvtss_f32 (sums);
    energyAccumulator = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
}

void ShimmerGranularPitchShifter::advanceAlignment() noexcept
{
    if (++decimationCounter < decimation)
        return;
    decimationCounter = 0;

    if (candidatesReadTogether)
    {
        // The candidate (and its offset) stays until its sixteenth tap.
        tapIndex += 2;
        if (tapIndex < 16)
            return;
        scoreWholeCandidate();
    }
    else if (tapIndex + 1 < 16)
    {
        // Both taps of the call in one read, summed in their order.
        const auto candidateStart = referenceStart + candidateOffset;
        alignas (16) float candidate[4];
        _mm_store_ps (candidate, ring.linearReadStereoPair (candidateStart + tapOffsets[(size_t)tapIndex], candidateStart + tapOffsets[(size_t)tapIndex + 1]));
        for (int k = 0; k < 2; ++k, ++tapIndex)
        {
            const auto candL = candidate[2 * k], candR = candidate[2 * k + 1];
            dotAccumulator += referenceLeft[(size_t)tapIndex] * candL + referenceRight[(size_t)tapIndex] * candR;
            energyAccumulator += candL * candL + candR * candR;
        }
    }
    else if (tapIndex < 16)
    {
        float candL, candR;
        ring.linearReadStereo (referenceStart + candidateOffset + tapOffsets[(size_t)tapIndex], candL, candR);
        dotAccumulator += referenceLeft[(size_t)tapIndex] * candL + referenceRight[(size_t)tapIndex] * candR;
        energyAccumulator += candL * candL + candR * candR;
        ++tapIndex;
    }

    if (tapIndex >= 16)
    {
        const auto score = dotAccumulator > 0.0f && energyAccumulator > 1.0e-12f ? dotAccumulator * dotAccumulator / energyAccumulator : -1.0f;
        if (score > bestScore)
        {
            bestScore = score;
            bestOffset = candidateOffset;
        }
        if (stage == 3)
            fineScores[(size_t)std::min (candidateIndex, 2)] = score;
        dotAccumulator = energyAccumulator = 0.0f;
        tapIndex = 0;
        ++candidateIndex;

        if (candidateIndex >= candidatesPerStage[(size_t)stage])
        {
            if (stage == 3)
            {
                if (bestScore > 0.5f * referenceEnergy)
                {
                    const auto s0 = fineScores[0], s1 = fineScores[1], s2 = fineScores[2];
                    const auto v = s0 - 2.0f * s1 + s2;
                    const auto x = v < -1.0e-12f ? std::clamp ((s0 - s2) * 0.5f / v, -1.0f, 1.0f) : 0.0f;
                    chosenDelay = nominalDelay - centreOffset - x * step;
                }
                done = true;
            }
            else
            {
                if (stage <= 1)
                    step *= 0.25f;
                ++stage;
                candidateIndex = 0;
                centreOffset = bestOffset;
            }
        }
    }

    candidateOffset = (float)(candidateIndex - halfWidthPerStage[(size_t)stage]) * step + centreOffset;
    if (candidatesReadTogether && tapIndex == 0 && !done)
    {
        // A stage's candidates lie on a known grid: ask for the one
        // candidatesAsked on (the ones before it were asked for earlier); a
        // new stage's grid depends on the last one's best, so its first
        // candidates are asked for now.
        if (candidateIndex == 0)
            prefetchStageStart();
        else
            prefetchCandidate (candidateIndex + candidatesAsked - 1);
    }
}

void ShimmerGranularPitchShifter::prefetchStageStart() const noexcept
{
    for (int c = 0; c < candidatesAsked; ++c)
        prefetchCandidate (c);
}

void ShimmerGranularPitchShifter::prefetchCandidate (int index) const noexcept
{
    // A hint only: each tap's two frames (its position wrapped once and
    // rounded down, and the next), at the offset advanceAlignment gives the
    // stage's candidate. Their 16 bytes cross a cache line one time in
    // eight, and one line missed of sixteen holds the candidate's reads up
    // as long as all sixteen would.
    if (ring.size < 1 || index >= candidatesPerStage[(size_t)stage])
        return;
    const auto start = referenceStart + ((float)(index - halfWidthPerStage[(size_t)stage]) * step + centreOffset);
    const auto n = (float)ring.size;
    for (size_t t = 0; t < 16; ++t)
    {
        auto p = start + tapOffsets[t];
        p = p < 0.0f ? p + n : (p >= n ? p - n : p);
        if (p >= 0.0f && p < n)
        {
            const auto first = 2 * (std::ptrdiff_t)p + 2;
            prefetchAhead (ring.frames.data(), first);
            prefetchAhead (ring.frames.data(), first + 3);
        }
    }
}
} // namespace marlume::fx
