#include "fx/effects/algorithmic_reverb/AlgorithmicReverbInputDiffuser.h"

#include "common/Numbers.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbLineAccess.h"
#include "fx/effects/shared/ModulatedDelayLine.h"
#include "fx/effects/shared/CachePrefetch.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>
#include <type_traits>

namespace marlume::fx
{
namespace
{
float clampSize (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.7f;
}
float clampDiffusion (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.78f;
}

float sizeFactorFor (float size) noexcept
{
    return 0.8f + size * (1.2f - 0.8f);
}

float coefficientFor (AlgorithmicReverbMode mode, float diffusion) noexcept
{
    const auto minimum = AlgorithmicReverbConfig::row (mode).minimumDiffusion;
    return minimum + diffusion * (1.0f - minimum);
}

// (sign, channel) of the first stage's eight inputs: channel 0 left, 1 right.
constexpr std::array<float, 8> inputSign{1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f};
constexpr std::array<int, 8> inputChannel{0, 1, 0, 1, 0, 1, 0, 1};

#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) inline

MARLUME_AVX void rotateEight (__m256& a, __m256& b, __m256 cosine, __m256 sine) noexcept
{
    const auto newA = _mm256_sub_ps (_mm256_mul_ps (a, cosine), _mm256_mul_ps (b, sine));
    b = _mm256_add_ps (_mm256_mul_ps (a, sine), _mm256_mul_ps (b, cosine));
    a = newA;
}

/** Not finite or below 1e-30 in magnitude → 0, eight lanes. A magnitude
    of at least 1e-30 that is not infinite is finite (a NaN fails both
    ordered comparisons), so two comparisons of the magnitude decide. */
MARLUME_AVX __m256 cleanEight (__m256 x) noexcept
{
    const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    const auto large = _mm256_cmp_ps (magnitude, _mm256_set1_ps (1.0e-30f), _CMP_GE_OQ);
    const auto finite = _mm256_cmp_ps (magnitude, _mm256_set1_ps (std::numeric_limits<float>::infinity()), _CMP_NEQ_OQ);
    return _mm256_and_ps (_mm256_and_ps (finite, large), x);
}

/** Whether cleanEight leaves the 64 values at `at` as they are: every one
    finite and at least 1e-30 in magnitude. The smallest magnitude decides
    the floor for values that are all numbers (a NaN may slip through the
    minimum, which keeps its second operand when either is one); the sum of
    the magnitudes is finite only where every value is, a NaN or an
    infinity making it one as well (a sum of finite values that overflows
    says no, and the values are then cleaned one by one, which changes none
    of them). */
MARLUME_AVX bool cleanKeepsSixtyFour (const float* at) noexcept
{
    const auto sign = _mm256_set1_ps (-0.0f);
    auto smallest = _mm256_andnot_ps (sign, _mm256_loadu_ps (at));
    auto sum = smallest;
    for (int k = 1; k < 8; ++k)
    {
        const auto magnitude = _mm256_andnot_ps (sign, _mm256_loadu_ps (at + 8 * k));
        smallest = _mm256_min_ps (smallest, magnitude);
        sum = _mm256_add_ps (sum, magnitude);
    }
    const auto kept = _mm256_and_ps (_mm256_cmp_ps (smallest, _mm256_set1_ps (1.0e-30f), _CMP_GE_OQ),
                                     _mm256_cmp_ps (sum, _mm256_set1_ps (std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
    return _mm256_movemask_ps (kept) == 0xff;
}

/** cleanEight on the 64 values at `at`, in place. Out of line, as it is
    seldom needed: the look before it then keeps none of the values it
    loads for it. */
__attribute__ ((target ("avx"), noinline, cold)) void cleanSixtyFour (float* at) noexcept
{
    for (int k = 0; k < 8; ++k)
        _mm256_storeu_ps (at + 8 * k, cleanEight (_mm256_loadu_ps (at + 8 * k)));
}

#undef MARLUME_AVX

// Each stage's polarity, applied to its reads in the rotated order its outputs take them.
// clang-format off
constexpr std::array<float, 32> stagePolarity{
     1, -1,  1,  1, -1,  1, -1, -1,
    -1,  1,  1, -1,  1, -1, -1,  1,
     1,  1, -1, -1,  1, -1,  1, -1,
    -1, -1,  1, -1, -1,  1,  1,  1,
};
// clang-format on

/** row[offset … offset + 7] × factor, the row read by the multiplication
    itself. The first butterflies use each read twice; a vector load would
    be an instruction of its own (the compiler keeps one load for both
    uses), and so would the sum of the row and the offset if the compiler
    formed the address, so the multiplication takes its memory operand as
    row + 4 × offset. The memory it reads is declared as the row from its
    start on (2^24 floats, more than any store holds: no address to form),
    so no store to the row moves across it.
    The factor is the first operand, which changes no product (the same
    value, and a NaN result takes the row's payload, as the factor is never
    a NaN). */
__attribute__ ((target ("avx"), always_inline)) inline __m256 multiplyRow (const float* row, std::ptrdiff_t offset, __m256 factor) noexcept
{
    __m256 product;
    asm ("vmulps (%q1,%q2,4), %3, %0" : "=x"(product) : "r"(row), "r"(offset), "x"(factor), "m"(*reinterpret_cast<const float (*)[1 << 24]> (row)));
    return product;
}

/** How far ahead of a step the eight-frame pass fetches its rows: four
    steps. The pass keeps 64 rows going (32 read, 32 written), so each step
    of distance holds another 64 cache lines waiting in the first-level
    cache; at eight steps they took half of it and were pushed out before
    their step came, in racks of several reverbs. */
constexpr int prefetchFrames = 32;

/** What every eight-frame step of a run shares: the mixing angle (and its
    negatives, for the first butterflies of each stage) and the first
    stage's input gains. */
struct EightFrameMix
{
    __m256 cosine, sine, negativeCosine, negativeSine, half, feedbackGain;
};

/** One stage of the eight-frame pass: its eight rows of reads (fetching
    them a few steps ahead when asked), the polarity and the three butterfly
    passes. The first pass takes the polarity into its factors: for the
    pair (a, b) = (r_j × sign_j, r_j+1 × sign_j+1), a × cos is
    r_j × (sign_j × cos) exactly (a sign of ±1 only flips the sign of a
    product, whatever its rounding), so it multiplies the reads by ±cos and
    ±sin in place of the signs and the angle. */
template <int stage, bool fetch>
__attribute__ ((target ("avx"), always_inline)) inline void mixStageEight (const float* const* from, std::ptrdiff_t offset, const EightFrameMix& mix, __m256 (&v)[8]) noexcept
{
    const auto signedFactor = [&mix] (float sign, bool ofCosine) __attribute__ ((target ("avx")))
    { return ofCosine ? (sign > 0.0f ? mix.cosine : mix.negativeCosine) : (sign > 0.0f ? mix.sine : mix.negativeSine); };
    for (int pair = 0; pair < 4; ++pair)
    {
        const auto* a = from[2 * pair];
        const auto* b = from[2 * pair + 1];
        // The rows a few steps on, so they are in cache when their step comes.
        if constexpr (fetch)
        {
            prefetchAhead (a, offset + prefetchFrames);
            prefetchAhead (b, offset + prefetchFrames);
        }
        const auto signA = stagePolarity[(std::size_t)(8 * stage + 2 * pair)], signB = stagePolarity[(std::size_t)(8 * stage + 2 * pair + 1)];
        v[2 * pair] = _mm256_sub_ps (multiplyRow (a, offset, signedFactor (signA, true)), multiplyRow (b, offset, signedFactor (signB, false)));
        v[2 * pair + 1] = _mm256_add_ps (multiplyRow (a, offset, signedFactor (signA, false)), multiplyRow (b, offset, signedFactor (signB, true)));
    }
    const auto cosine = mix.cosine, sine = mix.sine;
    rotateEight (v[0], v[2], cosine, sine);
    rotateEight (v[1], v[3], cosine, sine);
    rotateEight (v[4], v[6], cosine, sine);
    rotateEight (v[5], v[7], cosine, sine);
    rotateEight (v[0], v[4], cosine, sine);
    rotateEight (v[1], v[5], cosine, sine);
    rotateEight (v[2], v[6], cosine, sine);
    rotateEight (v[3], v[7], cosine, sine);
}

/** Eight rows into the lines at `to` and into their copies `mirror` frames
    further on (fetching a few steps ahead when asked). */
template <bool fetch>
__attribute__ ((target ("avx"), always_inline)) inline void writeRowsEight (float* const* to, std::ptrdiff_t offset, std::ptrdiff_t mirror, const __m256 (&v)[8]) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        // The row's pointer taken once: a vector store may alias any
        // memory, so reading to[k] after one would load it again.
        auto* const row = to[k];
        if constexpr (fetch)
        {
            prefetchAhead (row, offset + prefetchFrames);
            prefetchAhead (row, offset + mirror + prefetchFrames);
        }
        _mm256_storeu_ps (row + offset, v[k]);
        _mm256_storeu_ps (row + offset + mirror, v[k]);
    }
}

/** Frames by outputs from outputs by frames: output k's eight frames in
    v[k] go to out[8 f + k]. Frames 0 … 3 come out in the low halves and
    4 … 7 in the high ones, stored half by half (no lane permutations
    across halves). */
__attribute__ ((target ("avx"), always_inline)) inline void storeFramesEight (const __m256 (&v)[8], float* out) noexcept
{
    const auto t0 = _mm256_unpacklo_ps (v[0], v[1]), t1 = _mm256_unpackhi_ps (v[0], v[1]);
    const auto t2 = _mm256_unpacklo_ps (v[2], v[3]), t3 = _mm256_unpackhi_ps (v[2], v[3]);
    const auto t4 = _mm256_unpacklo_ps (v[4], v[5]), t5 = _mm256_unpackhi_ps (v[4], v[5]);
    const auto t6 = _mm256_unpacklo_ps (v[6], v[7]), t7 = _mm256_unpackhi_ps (v[6], v[7]);
    const __m256 u[8]{_mm256_shuffle_ps (t0, t2, 0x44), _mm256_shuffle_ps (t0, t2, 0xee), _mm256_shuffle_ps (t1, t3, 0x44), _mm256_shuffle_ps (t1, t3, 0xee),
                      _mm256_shuffle_ps (t4, t6, 0x44), _mm256_shuffle_ps (t4, t6, 0xee), _mm256_shuffle_ps (t5, t7, 0x44), _mm256_shuffle_ps (t5, t7, 0xee)};
    for (int k = 0; k < 4; ++k)
    {
        _mm_storeu_ps (out + 8 * k, _mm256_castps256_ps128 (u[k]));
        _mm_storeu_ps (out + 8 * k + 4, _mm256_castps256_ps128 (u[k + 4]));
        _mm_storeu_ps (out + 8 * k + 32, _mm256_extractf128_ps (u[k], 1));
        _mm_storeu_ps (out + 8 * k + 36, _mm256_extractf128_ps (u[k + 4], 1));
    }
}

/** The four-frame pass for eight frames, eight lanes per vector (every read
    delay at least eight, every stage's reads eight in a row and its writes
    in writeTo's rows). Lane for lane the same operations, so the same
    samples. The last stage goes first and its outputs are stored before
    the other stages start, so only one stage's eight vectors are live at a
    time. Then the stages run last to first, each writing its outputs into
    the next stage's lines as soon as they are mixed. `fetch` asks for the
    rows a few steps ahead: one step in two is enough, as a cache line
    holds two steps of a row. `feedsBack` false leaves out the fed-back
    term of the first stage's input, for a feedback of zero: that term is
    then a zero (the outputs are finite), which changes no input but a
    zero's sign, and a zero's sign never reaches an output (a sum or
    product that it changes is a zero itself, and every output turns zeros
    into +0). It also leaves previousOutput alone, which the caller then
    takes from the last frame of the run. */
template <bool fetch, bool feedsBack>
__attribute__ ((target ("avx"), always_inline)) inline void diffuseEightFrames (float* const* writeTo, const std::ptrdiff_t* mirror, const float* const* readFrom, std::ptrdiff_t offset,
                                                                               const EightFrameMix& mix, float* previousOutput, const float* left, const float* right, float* out) noexcept
{
    __m256 v[8];
    mixStageEight<3, fetch> (readFrom + 24, offset, mix, v);
    // Fed back, the outputs are cleaned before the first stage takes them.
    // Otherwise they go out as they are and are cleaned there only when one
    // of them needs it (rarely: one look at all 64 is cheaper than a clean
    // of each, and leaves the vectors' registers free once stored).
    if constexpr (feedsBack)
        for (int k = 0; k < 8; ++k)
            v[k] = cleanEight (v[k]);

    // The first stage's input: the input plus, fed back, the output one
    // frame earlier (the previous call's last frame, then this call's first
    // seven). Without feedback it is taken at the end of the step, which
    // keeps its vectors out of the registers the stages use.
    const auto input = [&mix, left, right] (int k) __attribute__ ((target ("avx")))
    {
        return _mm256_mul_ps (_mm256_mul_ps (mix.half, _mm256_set1_ps (inputSign[(std::size_t)k])),
                              inputChannel[(std::size_t)k] == 0 ? _mm256_loadu_ps (left) : _mm256_loadu_ps (right));
    };
    __m256 fed[8];
    if constexpr (feedsBack)
    {
        for (int k = 0; k < 8; ++k)
        {
            const auto rotated = _mm256_permute_ps (v[k], _MM_SHUFFLE (2, 1, 0, 3));
            // Lane 4 takes lane 0's value (a half inserted, not a lane
            // permutation across halves, which is slow on some processors);
            // lane 0 takes the frame before the call's just below.
            const auto carried = _mm256_insertf128_ps (rotated, _mm256_castps256_ps128 (rotated), 1);
            auto earlier = _mm256_blend_ps (rotated, carried, 0x11);
            earlier = _mm256_blend_ps (earlier, _mm256_set1_ps (previousOutput[k]), 0x01);
            fed[k] = _mm256_add_ps (input (k), _mm256_mul_ps (mix.feedbackGain, earlier));
        }
    }
    storeFramesEight (v, out);
    if constexpr (feedsBack)
    {
        _mm_storeu_ps (previousOutput, _mm_loadu_ps (out + 56));
        _mm_storeu_ps (previousOutput + 4, _mm_loadu_ps (out + 60));
    }
    else if (!cleanKeepsSixtyFour (out))
    {
        cleanSixtyFour (out);
    }

    // Each stage's lines are written only after the stage has read them:
    // a read delay near the length of a line reads frames the step then writes.
    mixStageEight<2, fetch> (readFrom + 16, offset, mix, v);
    writeRowsEight<fetch> (writeTo + 24, offset, mirror[3], v);
    mixStageEight<1, fetch> (readFrom + 8, offset, mix, v);
    writeRowsEight<fetch> (writeTo + 16, offset, mirror[2], v);
    mixStageEight<0, fetch> (readFrom, offset, mix, v);
    writeRowsEight<fetch> (writeTo + 8, offset, mirror[1], v);
    if constexpr (!feedsBack)
        for (int k = 0; k < 8; ++k)
            fed[k] = input (k);
    writeRowsEight<fetch> (writeTo, offset, mirror[0], fed);
}

/** `steps` eight-frame steps one after the other (the rows of step n at
    offset 8 n from readFrom's and writeTo's), the first being the block's
    step `firstStep`: the steps of even number ask for their rows a few
    steps ahead. Everything the steps share is held in locals, which the
    stores of a step cannot change, so nothing is loaded again per step
    but the rows' pointers. */
template <bool feedsBack>
__attribute__ ((target ("avx"))) void diffuseEightFrameRun (float* const* writeTo, const int* mirrors, const float* const* readFrom, int steps, int firstStep,
                                                          const EightFrameMix mix, float* previousOutput, const float* left,
                                                          const float* right, float* out) noexcept
{
    // In address-sized integers, so that the addresses need no widening.
    const std::ptrdiff_t mirror[4]{mirrors[0], mirrors[1], mirrors[2], mirrors[3]};
    for (int step = 0; step < steps; ++step)
    {
        const auto frame = 8 * (std::ptrdiff_t)step;
        if (((firstStep + step) & 1) == 0)
            diffuseEightFrames<true, feedsBack> (writeTo, mirror, readFrom, frame, mix, previousOutput, left + frame, right + frame, out + 8 * frame);
        else
            diffuseEightFrames<false, feedsBack> (writeTo, mirror, readFrom, frame, mix, previousOutput, left + frame, right + frame, out + 8 * frame);
    }
}

/** diffuseEightFrameRun with the mixing constants set for the run. */
__attribute__ ((target ("avx"))) void diffuseEightFrameSteps (float* const* writeTo, const int* mirror, const float* const* readFrom, int steps, int firstStep,
                                                              float mixCosine, float mixSine, float feedback, float* previousOutput, const float* left, const float* right,
                                                              float* out) noexcept
{
    const EightFrameMix mix{_mm256_set1_ps (mixCosine), _mm256_set1_ps (mixSine), _mm256_set1_ps (-mixCosine), _mm256_set1_ps (-mixSine),
                            _mm256_set1_ps (0.5f),      _mm256_set1_ps (feedback)};
    if (feedback != 0.0f)
    {
        diffuseEightFrameRun<true> (writeTo, mirror, readFrom, steps, firstStep, mix, previousOutput, left, right, out);
    }
    else
    {
        diffuseEightFrameRun<false> (writeTo, mirror, readFrom, steps, firstStep, mix, previousOutput, left, right, out);
        // The steps left it alone: the run's last frame.
        std::copy (out + 64 * steps - 8, out + 64 * steps, previousOutput);
    }
    _mm256_zeroupper();
}
} // namespace

// clang-format off
const std::array<std::array<float, 8>, AlgorithmicReverbInputDiffuser::numStages> AlgorithmicReverbInputDiffuser::lineFactors{{
    {0.06f, 0.94f, 0.19f, 1.0f, 0.44f, 0.31f, 0.71f, 0.58f},
    {0.58f, 0.06f, 1.0f, 0.31f, 0.94f, 0.19f, 0.44f, 0.71f},
    {0.31f, 0.71f, 0.06f, 0.58f, 0.19f, 1.0f, 0.94f, 0.44f},
    {1.0f, 0.44f, 0.71f, 0.06f, 0.58f, 0.94f, 0.31f, 0.19f},
}};

const std::array<float, AlgorithmicReverbInputDiffuser::numStages * AlgorithmicReverbInputDiffuser::numLinesPerStage> AlgorithmicReverbInputDiffuser::polarity = stagePolarity;
// clang-format on

void AlgorithmicReverbInputDiffuser::prepare (double rate, AlgorithmicReverbMode newMode, float newSize, float newDiffusion)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    auto longestStage = 0;
    for (int s = 0; s < numStages; ++s)
    {
        // Room for the longest stage of any mode at the largest size, plus 4 ms for the reads.
        const auto seconds = ((double)AlgorithmicReverbConfig::maximumDiffusionStageMilliseconds[(std::size_t)s] * 1.2 + 4.0) * 0.001;
        stages[(std::size_t)s].prepare (sampleRate, seconds);
        longestStage = std::max (longestStage, stages[(std::size_t)s].capacity);
    }
    // A run behind the start of a line reads at most a line's length of it.
    silence.assign ((std::size_t)longestStage, 0.0f);
    useEightFrames = juce::SystemStats::hasAVX();
    coefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    sizeFactor.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    mode = AlgorithmicReverbConfig::modeInForce (newMode);
    size = clampSize (newSize);
    diffusion = clampDiffusion (newDiffusion);
    coefficient.setCurrentAndTargetValue (coefficientFor (mode, diffusion));
    sizeFactor.setCurrentAndTargetValue (sizeFactorFor (size));
    takeRow();
    updateMixAngle (coefficient.getCurrentValue());
    prepared = true;
    reset();
}

void AlgorithmicReverbInputDiffuser::takeRow() noexcept
{
    const auto& row = AlgorithmicReverbConfig::row (mode);
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
        for (std::size_t k = 0; k < (std::size_t)numLinesPerStage; ++k)
            lineMilliseconds[s * numLinesPerStage + k] = row.diffusionStageMilliseconds[s] * lineFactors[s][k];
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
        for (std::size_t j = 0; j < (std::size_t)numLinesPerStage; ++j)
            rotatedLineMilliseconds[s * numLinesPerStage + j] = lineMilliseconds[s * numLinesPerStage + ((s + 1 + j) & 7u)];
    feedback = std::clamp (row.diffuserFeedback, 0.0f, 0.9f);
    millisecondsToSamples = (float)(0.001 * sampleRate);
    lastStableSizeFactor = -1.0f;
}

void AlgorithmicReverbInputDiffuser::setParameters (float newSize, float newDiffusion) noexcept
{
    newSize = clampSize (newSize);
    newDiffusion = clampDiffusion (newDiffusion);
    if (std::abs (newSize - size) > 1.0e-6f)
    {
        size = newSize;
        sizeFactor.setTargetValue (sizeFactorFor (size));
    }
    if (std::abs (newDiffusion - diffusion) > 1.0e-6f)
    {
        diffusion = newDiffusion;
        coefficient.setTargetValue (coefficientFor (mode, diffusion));
    }
}

void AlgorithmicReverbInputDiffuser::setMode (AlgorithmicReverbMode newMode) noexcept
{
    const auto m = AlgorithmicReverbConfig::modeInForce (newMode);
    if (m == mode)
        return;
    mode = m;
    coefficient.setTargetValue (coefficientFor (mode, diffusion));
    takeRow();

    // Lines too short for the new mode's delays are laid out afresh, which
    // clears them (the reverb resets an engine whose mode changes anyway);
    // longer ones keep their tail and take their length at the next reset.
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
        if (prepared && stages[s].size < modeStageLength (s))
        {
            layOutStages();
            break;
        }
}

void AlgorithmicReverbInputDiffuser::reset() noexcept
{
    layOutStages();
    previousOutput = {};
    lastStableSizeFactor = -1.0f;
}

int AlgorithmicReverbInputDiffuser::modeStageLength (std::size_t s) const noexcept
{
    const auto milliseconds = (double)AlgorithmicReverbConfig::row (mode).diffusionStageMilliseconds[s];
    return groupedLineLength (sampleRate, (milliseconds * 1.2 + 4.0) * 0.001);
}

void AlgorithmicReverbInputDiffuser::layOutStages() noexcept
{
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
    {
        auto& stage = stages[s];
        stage.layOut (linesAtModeLength ? modeStageLength (s) : stage.capacity);
        for (std::size_t j = 0; j < (std::size_t)numLinesPerStage; ++j)
            rotatedLineStart[s * numLinesPerStage + j] = (std::int32_t)((s + 1 + j) & 7u) * stage.stride();
    }
    lastStableSizeFactor = -1.0f;
}

void AlgorithmicReverbInputDiffuser::updateStableDelays (float factor) noexcept
{
    for (std::size_t i = 0; i < stableDelaySamples.size(); ++i)
    {
        stableDelaySamples[i] = std::max (1, common::roundHalfToEvenToInt (lineMilliseconds[i] * factor * millisecondsToSamples));
        // What readWholeDelay would read: held to the line's readable range.
        readDelaySamples[i] = std::min (stableDelaySamples[i], stages[i / numLinesPerStage].size - 6);
    }
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
        for (std::size_t j = 0; j < (std::size_t)numLinesPerStage; ++j)
        {
            const auto entry = s * numLinesPerStage + j;
            rotatedReadDelaySamples[entry] = readDelaySamples[s * numLinesPerStage + ((s + 1 + j) & 7u)];
            rotatedReadOffset[entry] = (std::ptrdiff_t)rotatedLineStart[entry] + stages[s].mirror() - rotatedReadDelaySamples[entry];
        }
    shortestReadDelay = *std::min_element (readDelaySamples.begin(), readDelaySamples.end());
    lastStableSizeFactor = factor;
}

void AlgorithmicReverbInputDiffuser::updateMixAngle (float value) noexcept
{
    const auto c = std::clamp (value, 0.0f, 1.0f);
    const auto theta = std::atan (std::cbrt (c * 0.35355338f / std::max (1.0f - c + c * 0.35355338f, 1.0e-6f)));
    mixCosine = std::cos (theta);
    mixSine = std::sin (theta);
    lastCoefficient = value;
}

void AlgorithmicReverbInputDiffuser::processSample (float left, float right, std::array<float, 8>& out) noexcept
{
    if (!prepared)
    {
        out.fill (0.0f);
        return;
    }

    const auto moving = coefficient.isSmoothing() || sizeFactor.isSmoothing();
    const auto c = coefficient.getNextValue();
    const auto factor = sizeFactor.getNextValue();
    if (!moving && factor != lastStableSizeFactor)
        updateStableDelays (factor);
    if (c != lastCoefficient)
        updateMixAngle (c);

    if (!moving)
    {
        processSettledSample (left, right, out);
        return;
    }

    // The read delays of every stage, in the rotated order its outputs take
    // them, with processSample's product; finite ones (always, for a
    // finite factor) read four lines per vector.
    alignas (16) float delays[numStages * numLinesPerStage];
    const auto factorLanes = _mm_set1_ps (factor), toSamples = _mm_set1_ps (millisecondsToSamples);
    auto notFinite = 0;
    for (std::size_t i = 0; i < std::size (delays); i += 4)
    {
        const auto d = _mm_mul_ps (_mm_mul_ps (_mm_load_ps (&rotatedLineMilliseconds[i]), factorLanes), toSamples);
        notFinite |= _mm_movemask_ps (_mm_cmpneq_ps (_mm_sub_ps (d, d), _mm_setzero_ps()));
        _mm_store_ps (delays + i, d);
    }
    if (notFinite == 0)
    {
        processMovingSample (left, right, delays, out);
        return;
    }

    const float channel[2]{left, right};
    std::array<float, 8> v;
    for (std::size_t k = 0; k < 8; ++k)
        v[k] = 0.5f * inputSign[k] * channel[inputChannel[k]] + feedback * previousOutput[k];

    const auto cosine = mixCosine;
    const auto sine = mixSine;
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
    {
        std::array<float, 8> r;
        auto& stage = stages[s];
        for (std::size_t k = 0; k < 8; ++k)
            r[k] = stage.readSample ((int)k, lineMilliseconds[s * 8 + k] * factor * millisecondsToSamples);
        stage.writeFrame (_mm_loadu_ps (v.data()), _mm_loadu_ps (v.data() + 4));

        // The lines rotate by one per stage, then the stage's polarity.
        for (std::size_t j = 0; j < 8; ++j)
            v[j] = r[(s + 1 + j) & 7u] * polarity[s * 8 + j];

        for (std::size_t span = 1; span < 8; span <<= 1)
            for (std::size_t k = 0; k < 8; ++k)
                if ((k & span) == 0)
                {
                    const auto a = v[k];
                    const auto b = v[k + span];
                    v[k] = a * cosine - b * sine;
                    v[k + span] = a * sine + b * cosine;
                }
    }

    for (std::size_t k = 0; k < 8; ++k)
    {
        const auto x = v[k];
        out[k] = (!std::isfinite (x) || std::abs (x) < 1.0e-30f) ? 0.0f : x;
    }
    previousOutput = out;
}
[[gnu::always_inline]] inline __m128 AlgorithmicReverbInputDiffuser::StageLines::readFour (int k, int delay) const noexcept
{
    // Frame i of the four reads the frame written `delay` frames before it,
    // at writeIndex + i − delay, which is below writeIndex (delay >= 4);
    // behind the start of the line it reads on from the line's copy (the
    // four lie in a row there), silent before the first lap.
    const auto* line = data.data() + (std::size_t)k * (std::size_t)stride();
    const auto p = writeIndex - delay;
    if (p >= 0)
        return _mm_loadu_ps (line + p);
    if (wroteAround)
        return _mm_loadu_ps (line + p + mirror());
    if (p + 3 < 0)
        return _mm_setzero_ps();
    alignas (16) float x[4];
    for (int i = 0; i < 4; ++i)
    {
        const auto q = p + i;
        x[i] = q >= 0 ? line[q] : 0.0f;
    }
    return _mm_load_ps (x);
}

[[gnu::always_inline]] inline void AlgorithmicReverbInputDiffuser::StageLines::writeFour (int k, __m128 frames) noexcept
{
    auto* line = data.data() + (std::size_t)k * (std::size_t)stride();
    if (writeIndex + 3 < size)
    {
        _mm_storeu_ps (line + writeIndex, frames);
        _mm_storeu_ps (line + writeIndex + mirror(), frames);
        return;
    }
    alignas (16) float x[4];
    _mm_store_ps (x, frames);
    for (int i = 0; i < 4; ++i)
    {
        const auto q = writeIndex + i < size ? writeIndex + i : writeIndex + i - size;
        line[q] = line[q + mirror()] = x[i];
    }
}

void AlgorithmicReverbInputDiffuser::processBlock (const float* left, const float* right, float* out, int numSamples) noexcept
{
    auto i = 0;
    if (prepared && !coefficient.isSmoothing() && !sizeFactor.isSmoothing())
    {
        // Settled ramps stay settled through the block (they move only on a
        // parameter change, between blocks), and their steps change nothing:
        // processSample's updates, once.
        const auto c = coefficient.getNextValue();
        const auto factor = sizeFactor.getNextValue();
        if (factor != lastStableSizeFactor)
            updateStableDelays (factor);
        if (c != lastCoefficient)
            updateMixAngle (c);
        // Each stage's reads and writes for the steps its eightReads allows
        // (stageSteps): a run that ends on another stage's limit keeps them,
        // moved on by the run's frames, so only the stages at their own limit
        // look again (a stage whose writes cross the end of its lines is
        // always at its limit after its one step).
        float* writeTo[numStages * numLinesPerStage];
        const float* readFrom[numStages * numLinesPerStage];
        int stageSteps[numStages]{};
        bool crossing[numStages]{};
        // Where each stage's writes land a second time: the lines' copies,
        // or (a step crossing the end, written round it afterwards) nowhere new.
        int mirror[numStages]{};
        if (useEightFrames && shortestReadDelay >= 8)
            while (i + 8 <= numSamples)
            {
                // A run of eight-frame steps in which no stage's writes reach
                // the end of its lines and no read reaches the start of its
                // line: each step's reads and writes lie eight frames past the
                // step before. A stage whose next eight writes cross the end
                // of its lines makes the run one step long, its writes going
                // through crossingWrites (every read comes before every
                // write of a step, so where they land first changes nothing).
                auto steps = (numSamples - i) / 8;
                for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
                {
                    auto& stage = stages[s];
                    if (stageSteps[s] <= 0)
                    {
                        stageSteps[s] = eightReads ((int)s, readFrom + s * numLinesPerStage, crossingReads[s]);
                        crossing[s] = stage.writeIndex + 7 >= stage.size;
                        mirror[s] = crossing[s] ? 0 : stage.mirror();
                        for (std::size_t k = 0; k < (std::size_t)numLinesPerStage; ++k)
                            writeTo[s * numLinesPerStage + k] = crossing[s] ? crossingWrites[s][k]
                                                                            : stage.data.data() + k * (std::size_t)stage.stride() + (std::size_t)stage.writeIndex;
                    }
                    steps = std::min (steps, stageSteps[s]);
                }
                diffuseEightFrameSteps (writeTo, mirror, readFrom, steps, i >> 3, mixCosine, mixSine, feedback, previousOutput.data(), left + i, right + i, out + 8 * i);
                i += 8 * steps;
                for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
                {
                    if (crossing[s])
                        stages[s].writeEightAcrossEnd (crossingWrites[s]);
                    else
                        stages[s].advanceWithin (8 * steps);
                    stageSteps[s] -= steps;
                    for (std::size_t k = 0; k < (std::size_t)numLinesPerStage; ++k)
                    {
                        readFrom[s * numLinesPerStage + k] += 8 * steps;
                        writeTo[s * numLinesPerStage + k] += 8 * steps;
                    }
                }
            }
        if (shortestReadDelay >= 4)
            for (; i + 4 <= numSamples; i += 4)
                processSettledFour (left + i, right + i, out + 8 * i);
    }

    std::array<float, 8> frame;
    for (; i < numSamples; ++i)
    {
        processSample (left[i], right[i], frame);
        std::copy (frame.begin(), frame.end(), out + 8 * i);
    }
}

int AlgorithmicReverbInputDiffuser::eightReads (int s, const float** from, float (*crossing)[8]) const noexcept
{
    const auto& stage = stages[(std::size_t)s];
    if (stage.wroteAround)
    {
        // Every frame is in both copies: output j's reads start at
        // q = writeIndex − delay, at q + N (in the first copy behind the
        // start, else in the second), and run on in the store for as long
        // as the writes stay before the end of the first copy.
        const auto* const at = stage.data.data() + stage.writeIndex;
        const auto* const offset = &rotatedReadOffset[(std::size_t)s * numLinesPerStage];
        for (std::size_t j = 0; j < 8; ++j)
            from[j] = at + offset[j];
        return std::max ((stage.size - stage.writeIndex) / 8, 1);
    }

    // A line still filling: output j's eight reads start at
    // q = writeIndex − delay in its line; behind the start (at q + N) it
    // has written nothing since its reset: such a run reads silence. A run
    // that crosses the start of its line (−8 < q < 0) is gathered into
    // crossing[j] and read from there.
    const auto* data = stage.data.data();
    const auto w = _mm_set1_epi32 (stage.writeIndex), size = _mm_set1_epi32 (stage.size), zero = _mm_setzero_si128();
    alignas (16) std::int32_t start[8];
    auto crossingLanes = 0;
    for (std::size_t half = 0; half < 8; half += 4)
    {
        const auto entry = (std::size_t)s * numLinesPerStage + half;
        const auto q = _mm_sub_epi32 (w, _mm_load_si128 ((const __m128i*)&rotatedReadDelaySamples[entry]));
        const auto behind = _mm_cmplt_epi32 (q, zero);
        crossingLanes |= _mm_movemask_ps (_mm_castsi128_ps (_mm_and_si128 (behind, _mm_cmpgt_epi32 (q, _mm_set1_epi32 (-8))))) << half;
        _mm_store_si128 ((__m128i*)(start + half), _mm_add_epi32 (_mm_add_epi32 (q, _mm_and_si128 (behind, size)), _mm_load_si128 ((const __m128i*)&rotatedLineStart[entry])));
    }
    for (std::size_t j = 0; j < 8; ++j)
        from[j] = data + start[j];
    for (std::size_t j = 0; j < 8; ++j)
        if (stage.writeIndex < rotatedReadDelaySamples[(std::size_t)s * numLinesPerStage + j])
            from[j] = silence.data();

    // The steps before the writes reach the end of the lines (one where
    // they cross it), and before a read behind the start of the store
    // (q <= -8) comes within eight frames of it: -q / 8 steps, at least one.
    auto steps = std::max ((stage.size - stage.writeIndex) / 8, 1);
    for (std::size_t j = 0; j < 8; ++j)
    {
        const auto q = stage.writeIndex - rotatedReadDelaySamples[(std::size_t)s * numLinesPerStage + j];
        if (q < 0)
            steps = std::min (steps, -q / 8);
    }
    if (crossingLanes != 0)
        steps = 1;
    for (std::size_t j = 0; crossingLanes != 0; ++j, crossingLanes >>= 1)
    {
        if ((crossingLanes & 1) == 0)
            continue;
        const auto* line = data + rotatedLineStart[(std::size_t)s * numLinesPerStage + j];
        const auto q = stage.writeIndex - rotatedReadDelaySamples[(std::size_t)s * numLinesPerStage + j];
        for (int i = 0; i < 8; ++i)
            crossing[j][i] = q + i >= 0 ? line[q + i] : 0.0f;
        from[j] = crossing[j];
    }
    return steps;
}

void AlgorithmicReverbInputDiffuser::processSettledFour (const float* left, const float* right, float* out) noexcept
{
    // processSettledSample for four frames, with the vectors turned round:
    // a vector holds one line's (or output's) four frames. Every read is of
    // a frame before the four, so all stages read first and write after.
    const auto cosine = _mm_set1_ps (mixCosine), sine = _mm_set1_ps (mixSine);
    const auto rotate = [cosine, sine] (__m128& a, __m128& b)
    {
        const auto newA = _mm_sub_ps (_mm_mul_ps (a, cosine), _mm_mul_ps (b, sine));
        b = _mm_add_ps (_mm_mul_ps (a, sine), _mm_mul_ps (b, cosine));
        a = newA;
    };

    __m128 stageOut[numStages][8];
#pragma GCC unroll 4
    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
    {
        const auto& stage = stages[s];
        const auto* delay = &rotatedReadDelaySamples[s * 8];
        const auto* sign = &polarity[s * 8];
        const auto read = [&stage, delay, sign, s] (std::size_t j)
        { return _mm_mul_ps (stage.readFour ((int)((s + 1 + j) & 7u), delay[j]), _mm_set1_ps (sign[j])); };
        auto v0 = read (0), v1 = read (1), v2 = read (2), v3 = read (3), v4 = read (4), v5 = read (5), v6 = read (6), v7 = read (7);
        rotate (v0, v1);
        rotate (v2, v3);
        rotate (v4, v5);
        rotate (v6, v7);
        rotate (v0, v2);
        rotate (v1, v3);
        rotate (v4, v6);
        rotate (v5, v7);
        rotate (v0, v4);
        rotate (v1, v5);
        rotate (v2, v6);
        rotate (v3, v7);
        auto* v = stageOut[s];
        v[0] = v0, v[1] = v1, v[2] = v2, v[3] = v3, v[4] = v4, v[5] = v5, v[6] = v6, v[7] = v7;
    }

    // Not finite or below 1e-30 in magnitude → 0 (x − x is 0 only for finite x).
    const auto clean = [] (__m128 x)
    {
        const auto keep = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()),
                                      _mm_cmpge_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f)));
        return _mm_and_ps (keep, x);
    };
    __m128 result[8];
    for (std::size_t k = 0; k < 8; ++k)
        result[k] = clean (stageOut[numStages - 1][k]);

    // The first stage takes the input and, fed back, the output one frame
    // earlier: the previous call's last frame, then this call's first three.
    const auto half = _mm_set1_ps (0.5f);
    const auto feedbackGain = _mm_set1_ps (feedback);
    const __m128 channel[2]{_mm_loadu_ps (left), _mm_loadu_ps (right)};
    for (std::size_t k = 0; k < 8; ++k)
    {
        const auto earlier = _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (result[k]), 4)), _mm_set_ss (previousOutput[k]));
        const auto in = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (half, _mm_set1_ps (inputSign[k])), channel[inputChannel[k]]), _mm_mul_ps (feedbackGain, earlier));
        stages[0].writeFour ((int)k, in);
    }
#pragma GCC unroll 4
    for (std::size_t s = 1; s < (std::size_t)numStages; ++s)
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 8; ++k)
            stages[s].writeFour ((int)k, stageOut[s - 1][k]);
    for (auto& stage : stages)
        stage.advanceFour();

    auto r0 = result[0], r1 = result[1], r2 = result[2], r3 = result[3];
    auto r4 = result[4], r5 = result[5], r6 = result[6], r7 = result[7];
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS (r4, r5, r6, r7);
    _mm_storeu_ps (out, r0);
    _mm_storeu_ps (out + 4, r4);
    _mm_storeu_ps (out + 8, r1);
    _mm_storeu_ps (out + 12, r5);
    _mm_storeu_ps (out + 16, r2);
    _mm_storeu_ps (out + 20, r6);
    _mm_storeu_ps (out + 24, r3);
    _mm_storeu_ps (out + 28, r7);
    _mm_storeu_ps (previousOutput.data(), r3);
    _mm_storeu_ps (previousOutput.data() + 4, r7);
}

[[gnu::always_inline]] inline void AlgorithmicReverbInputDiffuser::wholeReads (std::size_t s, __m128& readLo, __m128& readHi) const noexcept
{
    // The eight reads at their whole-sample delays (readWholeDelay): the
    // frame written d frames ago, silence before a reset's first lap.
    // Taken in the rotated order the stage's outputs use (line s + 1 + j
    // for output j), each load straight into its lane.
    const auto& stage = stages[s];
    const auto zero = _mm_setzero_si128();
    const auto w = _mm_set1_epi32 (stage.writeIndex);
    auto frameLo = _mm_sub_epi32 (w, _mm_load_si128 ((const __m128i*)&rotatedReadDelaySamples[s * 8]));
    auto frameHi = _mm_sub_epi32 (w, _mm_load_si128 ((const __m128i*)&rotatedReadDelaySamples[s * 8 + 4]));
    const auto behindLo = _mm_cmplt_epi32 (frameLo, zero), behindHi = _mm_cmplt_epi32 (frameHi, zero);
    const auto size = _mm_set1_epi32 (stage.size);
    frameLo = _mm_add_epi32 (frameLo, _mm_and_si128 (behindLo, size));
    frameHi = _mm_add_epi32 (frameHi, _mm_and_si128 (behindHi, size));
    alignas (16) std::int32_t at[8];
    _mm_store_si128 ((__m128i*)at, _mm_add_epi32 (frameLo, _mm_load_si128 ((const __m128i*)&rotatedLineStart[s * 8])));
    _mm_store_si128 ((__m128i*)(at + 4), _mm_add_epi32 (frameHi, _mm_load_si128 ((const __m128i*)&rotatedLineStart[s * 8 + 4])));
    const auto* data = stage.data.data();
    readLo = _mm_setr_ps (data[at[0]], data[at[1]], data[at[2]], data[at[3]]);
    readHi = _mm_setr_ps (data[at[4]], data[at[5]], data[at[6]], data[at[7]]);
    if (!stage.wroteAround)
    {
        readLo = _mm_andnot_ps (_mm_castsi128_ps (behindLo), readLo);
        readHi = _mm_andnot_ps (_mm_castsi128_ps (behindHi), readHi);
    }
}

template <bool fractional>
[[gnu::always_inline]] inline void AlgorithmicReverbInputDiffuser::mixFrame (float left, float right, const float* delays, std::array<float, 8>& out) noexcept
{
    // processSample's steps with the eight lines as two vectors of four
    // (each pair of the butterflies computed as the general path computes
    // it): settled, every line read at its whole-sample delay; moving, at
    // the fractional delays given.
    const auto half = _mm_set1_ps (0.5f);
    const auto feedbackGain = _mm_set1_ps (feedback);
    const auto inLo = _mm_setr_ps (left, right, left, right);
    auto lo = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (half, _mm_setr_ps (1.0f, 1.0f, -1.0f, 1.0f)), inLo), _mm_mul_ps (feedbackGain, _mm_loadu_ps (previousOutput.data())));
    auto hi = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (half, _mm_setr_ps (1.0f, -1.0f, -1.0f, -1.0f)), inLo), _mm_mul_ps (feedbackGain, _mm_loadu_ps (previousOutput.data() + 4)));

    const auto cosine = _mm_set1_ps (mixCosine), sine = _mm_set1_ps (mixSine);
    const auto rotate = [cosine, sine] (__m128& a, __m128& b)
    {
        const auto newA = _mm_sub_ps (_mm_mul_ps (a, cosine), _mm_mul_ps (b, sine));
        b = _mm_add_ps (_mm_mul_ps (a, sine), _mm_mul_ps (b, cosine));
        a = newA;
    };

    for (std::size_t s = 0; s < (std::size_t)numStages; ++s)
    {
        auto& stage = stages[s];
        __m128 readLo, readHi;
        if constexpr (fractional)
        {
            readLo = stage.readFractionalFour (&rotatedLineStart[s * 8], _mm_load_ps (delays + 8 * s));
            readHi = stage.readFractionalFour (&rotatedLineStart[s * 8 + 4], _mm_load_ps (delays + 8 * s + 4));
        }
        else
        {
            wholeReads (s, readLo, readHi);
        }
        stage.writeFrame (lo, hi);
        lo = _mm_mul_ps (readLo, _mm_loadu_ps (&polarity[s * 8]));
        hi = _mm_mul_ps (readHi, _mm_loadu_ps (&polarity[s * 8 + 4]));

        // Span 1: pairs (0, 1), (2, 3), (4, 5), (6, 7).
        auto a = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
        auto b = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
        rotate (a, b);
        lo = _mm_unpacklo_ps (a, b);
        hi = _mm_unpackhi_ps (a, b);
        // Span 2: pairs (0, 2), (1, 3), (4, 6), (5, 7).
        a = _mm_movelh_ps (lo, hi);
        b = _mm_movehl_ps (hi, lo);
        rotate (a, b);
        lo = _mm_movelh_ps (a, b);
        hi = _mm_movehl_ps (b, a);
        // Span 4: pairs (k, k + 4).
        rotate (lo, hi);
    }

    // Not finite or below 1e-30 in magnitude → 0 (x − x is 0 only for finite x).
    const auto clean = [] (__m128 x)
    {
        const auto keep = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()),
                                      _mm_cmpge_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f)));
        return _mm_and_ps (keep, x);
    };
    _mm_storeu_ps (out.data(), clean (lo));
    _mm_storeu_ps (out.data() + 4, clean (hi));
    previousOutput = out;
}

void AlgorithmicReverbInputDiffuser::processSettledSample (float left, float right, std::array<float, 8>& out) noexcept
{
    mixFrame<false> (left, right, nullptr, out);
}

void AlgorithmicReverbInputDiffuser::processMovingSample (float left, float right, const float* delays, std::array<float, 8>& out) noexcept
{
    mixFrame<true> (left, right, delays, out);
}

int AlgorithmicReverbInputDiffuser::StageLines::lengthFor (double rate, double maximumDelaySeconds) noexcept
{
    // ModulatedDelayLine's sizing: n = ceil (rate × seconds), N = 16 when n <= 10, else n + 6.
    const auto wanted = std::ceil (std::max (1.0, rate) * maximumDelaySeconds);
    const auto n = std::isfinite (wanted) ? (int)std::clamp (wanted, -1.0, 1.0e8) : 0;
    return n <= 10 ? 16 : n + 6;
}

void AlgorithmicReverbInputDiffuser::StageLines::prepare (double rate, double maximumDelaySeconds)
{
    capacity = size = lengthFor (rate, maximumDelaySeconds);
    data.assign (2 * (std::size_t)capacity * (std::size_t)numLinesPerStage, 0.0f);
    writeIndex = 0;
    wroteAround = true; // all zeros
}

void AlgorithmicReverbInputDiffuser::StageLines::layOut (int length) noexcept
{
    size = std::min (std::max (length, 16), capacity);
    reset();
}

void AlgorithmicReverbInputDiffuser::StageLines::reset() noexcept
{
    // Constant time: reads treat what was not written since as silence.
    writeIndex = 0;
    wroteAround = false;
}

void AlgorithmicReverbInputDiffuser::StageLines::writeFrame (__m128 low, __m128 high) noexcept
{
    alignas (16) float frame[8];
    _mm_store_ps (frame, low);
    _mm_store_ps (frame + 4, high);
    auto* at = data.data() + writeIndex;
    for (std::size_t k = 0; k < 8; ++k)
        at[k * (std::size_t)stride()] = at[k * (std::size_t)stride() + (std::size_t)mirror()] = frame[k];
    if (++writeIndex >= size)
    {
        writeIndex = 0;
        wroteAround = true;
    }
}

void AlgorithmicReverbInputDiffuser::StageLines::advanceWithin (int frames) noexcept
{
    // The frames end at the end of the store at the latest.
    writeIndex += frames;
    if (writeIndex == size)
    {
        writeIndex = 0;
        wroteAround = true;
    }
}

void AlgorithmicReverbInputDiffuser::StageLines::writeEightAcrossEnd (const float (*frames)[8]) noexcept
{
    const auto beforeEnd = size - writeIndex;
    for (std::size_t k = 0; k < (std::size_t)numLinesPerStage; ++k)
    {
        auto* line = data.data() + k * (std::size_t)stride();
        for (int i = 0; i < 8; ++i)
        {
            const auto q = i < beforeEnd ? writeIndex + i : writeIndex + i - size;
            line[q] = line[q + mirror()] = frames[k][i];
        }
    }
    writeIndex += 8 - size;
    wroteAround = true;
}

void AlgorithmicReverbInputDiffuser::StageLines::advanceFour() noexcept
{
    writeIndex += 4;
    if (writeIndex >= size)
    {
        writeIndex -= size;
        wroteAround = true;
    }
}

__m128 AlgorithmicReverbInputDiffuser::StageLines::readFractionalFour (const std::int32_t* lineStart, __m128 delays) const noexcept
{
    // readSample's clamp (a store holds at least 16 frames, so N − 6 is
    // above 2 and the clamp is a min of a max for finite delays), its
    // position (FractionalDelayLine::positionFour: within [2, N − 6] the
    // index needs no hold inside the ring), its taps and its weighted sum
    // (lagrangeFour).
    const auto d = _mm_min_ps (_mm_max_ps (delays, _mm_set1_ps (2.0f)), _mm_set1_ps ((float)(size - 6)));
    __m128i whole;
    __m128 f;
    FractionalDelayLine::positionFour (_mm_set1_epi32 (writeIndex), d, _mm_set1_epi32 (size), whole, f);
    alignas (16) std::int32_t index[4];
    _mm_store_si128 ((__m128i*)index, whole);

    // Usually every lane's taps lie side by side inside the line: four
    // loads and a transpose. A line still filling reads the same there
    // when each lane's taps all lie before the write position (written
    // since the reset) or all after it (never written: the general read
    // takes them as 0, and its sum of the four zero products is +0).
    auto inside = _mm_and_si128 (_mm_cmpgt_epi32 (whole, _mm_setzero_si128()), _mm_cmplt_epi32 (whole, _mm_set1_epi32 (size - 2)));
    auto unwritten = _mm_setzero_si128();
    if (!wroteAround)
    {
        const auto position = _mm_set1_epi32 (writeIndex);
        unwritten = _mm_cmpgt_epi32 (whole, position);
        inside = _mm_and_si128 (inside, _mm_or_si128 (_mm_cmplt_epi32 (_mm_add_epi32 (whole, _mm_set1_epi32 (2)), position), unwritten));
    }
    __m128 x0, x1, x2, x3;
    if (_mm_movemask_epi8 (inside) == 0xffff)
    {
        const float* const lines[4]{data.data() + lineStart[0], data.data() + lineStart[1], data.data() + lineStart[2], data.data() + lineStart[3]};
        FractionalDelayLine::loadInteriorTapsFour (lines, index, x0, x1, x2, x3);
        return _mm_andnot_ps (_mm_castsi128_ps (unwritten), FractionalDelayLine::lagrangeFour (f, x0, x1, x2, x3));
    }

    // Otherwise readSample's taps, lane by lane.
    alignas (16) float x[4][4];
    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto i = index[k];
        const int taps[4]{i == 0 ? size - 1 : i - 1, i, i + 1 >= size ? 0 : i + 1, i + 2 >= size ? i + 2 - size : i + 2};
        for (std::size_t t = 0; t < 4; ++t)
            x[t][k] = (wroteAround || taps[t] < writeIndex) ? data[(std::size_t)lineStart[k] + (std::size_t)taps[t]] : 0.0f;
    }
    return FractionalDelayLine::lagrangeFour (f, _mm_load_ps (x[0]), _mm_load_ps (x[1]), _mm_load_ps (x[2]), _mm_load_ps (x[3]));
}

float AlgorithmicReverbInputDiffuser::StageLines::readSample (int k, float delaySamples) const noexcept
{
    // ModulatedDelayLine::readSample step for step, on line k of the store.
    if (!std::isfinite (delaySamples) || size < 7)
        return 0.0f;

    const auto d = delaySamples < 2.0f ? 2.0f : std::min (delaySamples, (float)(size - 6));
    const auto position = FractionalDelayLine::floatPosition (writeIndex, size, d);
    const auto i = position.index;
    const auto w = FractionalDelayLine::lagrangeWeights (position.fraction);
    const int taps[4]{i == 0 ? size - 1 : i - 1, i, i + 1 >= size ? 0 : i + 1, i + 2 >= size ? i + 2 - size : i + 2};

    float x[4];
    for (std::size_t t = 0; t < 4; ++t)
        x[t] = (wroteAround || taps[t] < writeIndex) ? data[(std::size_t)k * (std::size_t)stride() + (std::size_t)taps[t]] : 0.0f;
    return x[0] * w[0] + x[1] * w[1] + x[2] * w[2] + x[3] * w[3];
}
} // namespace marlume::fx
