#include "fx/effects/shimmer/ShimmerFeedbackPath.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float ladderLimit = 12.0f;

/** Any of four values not finite or beyond the ladder's limit: |x| <= 12
    fails for NaN as well as for a large or infinite x. */
bool anyRunaway (float a, float b, float c, float d) noexcept
{
    const auto magnitudes = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_setr_ps (a, b, c, d));
    return _mm_movemask_ps (_mm_cmple_ps (magnitudes, _mm_set1_ps (ladderLimit))) != 0xf;
}

/** Eight frames' four-tap sums, frame k's taps from data + k:
    ((x0 w0 + x1 w1) + x2 w2) + x3 w3, the line's own order. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 tapSumsEight (const float* data, const std::array<float, 4>& w) noexcept
{
    auto sum = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (data), _mm256_set1_ps (w[0])), _mm256_mul_ps (_mm256_loadu_ps (data + 1), _mm256_set1_ps (w[1])));
    sum = _mm256_add_ps (sum, _mm256_mul_ps (_mm256_loadu_ps (data + 2), _mm256_set1_ps (w[2])));
    return _mm256_add_ps (sum, _mm256_mul_ps (_mm256_loadu_ps (data + 3), _mm256_set1_ps (w[3])));
}

/** A whole span's rows (outputs, each frame's four filtered results) made
    the ladders' outputs in eight lanes, two rows per vector: each row's
    first two columns kept and its delayed pair (delayedLeft[k],
    delayedRight[k]) put in the last two, the last two columns as they were
    taken out first as the writes (writtenLeft, writtenRight). True where
    every row is within the limit (|x| <= 12 fails for NaN too). The same
    values as the four-lane rows, moved only. */
__attribute__ ((target ("avx"))) bool takeWholeSpanRowsEight (float (*outputs)[4], const float* delayedLeft, const float* delayedRight, float* writtenLeft,
                                                                                  float* writtenRight) noexcept
{
    __m256 rows[4];
    for (int k = 0; k < 4; ++k)
        rows[k] = _mm256_loadu_ps (outputs[2 * k]);

    // Columns 2 and 3: upper0 holds those of rows 0 and 2 in its low half
    // and of rows 1 and 3 in its high (upper1 the same for rows 4-7); the
    // even rows' halves side by side with the odd rows' then interleave
    // into frame order, column 2 from the low lanes, column 3 the high.
    const auto upper0 = _mm256_unpackhi_ps (rows[0], rows[1]), upper1 = _mm256_unpackhi_ps (rows[2], rows[3]);
    const auto even = _mm256_permute2f128_ps (upper0, upper1, 0x20), odd = _mm256_permute2f128_ps (upper0, upper1, 0x31);
    _mm256_storeu_ps (writtenLeft, _mm256_unpacklo_ps (even, odd));
    _mm256_storeu_ps (writtenRight, _mm256_unpackhi_ps (even, odd));

    // The delayed pairs, frame k's as the k-th pair of lanes of
    // {pairs[0] low, pairs[1] low, pairs[0] high, pairs[1] high}; rows 2j
    // and 2j + 1 take theirs in the first two lanes of each half, then
    // into their last two columns.
    const auto dl = _mm256_loadu_ps (delayedLeft), dr = _mm256_loadu_ps (delayedRight);
    const __m256 pairs[2]{_mm256_unpacklo_ps (dl, dr), _mm256_unpackhi_ps (dl, dr)};
    const auto signBit = _mm256_set1_ps (-0.0f), limit = _mm256_set1_ps (ladderLimit);
    auto within = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
    for (int j = 0; j < 4; ++j)
    {
        const auto& source = pairs[j % 2];
        const auto spread = j < 2 ? _mm256_permute2f128_ps (source, source, 0x00) : _mm256_permute2f128_ps (source, source, 0x11);
        const auto delayed = _mm256_castpd_ps (_mm256_permute_pd (_mm256_castps_pd (spread), 0b0100));
        const auto row = _mm256_shuffle_ps (rows[j], delayed, _MM_SHUFFLE (1, 0, 1, 0));
        _mm256_storeu_ps (outputs[2 * j], row);
        within = _mm256_and_ps (within, _mm256_cmp_ps (_mm256_andnot_ps (signBit, row), limit, _CMP_LE_OS));
    }
    return _mm256_movemask_ps (within) == 0xff;
}

float clampedShift (float shift) noexcept
{
    return std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
}
} // namespace

float ShimmerFeedbackPath::feedbackDelayFor (float x) const noexcept
{
    if (x < 0.0f)
        return (float)(0.22 * sampleRate);
    return (float)(sampleRate * (3.0 + 217.0 * std::pow (1.0 - std::min (1.0, (double)x), 1.65)) / 1000.0);
}

void ShimmerFeedbackPath::prepare (double newSampleRate, float newTone, float shift, std::int64_t seed, float newDiffusion, ShimmerCharacter newCharacter)
{
    sampleRate = std::max (1.0, newSampleRate);
    shiftSemitones = clampedShift (shift);
    diffusion = std::clamp (std::isfinite (newDiffusion) ? newDiffusion : 0.0f, 0.0f, 1.0f);
    tone = std::clamp (std::isfinite (newTone) ? newTone : 0.0f, 0.0f, 1.0f);
    character = newCharacter;

    window.fill();
    entryShifter.prepare (sampleRate, shiftSemitones, seed ^ (std::int64_t)0x1637a9d21f4b6801ll, window);
    feedbackShifter.prepare (sampleRate, shiftSemitones, seed ^ (std::int64_t)0x5a17d34b2c6e190fll, window);
    pitchRatio = std::pow (2.0f, shiftSemitones / 12.0f);
    filter.prepare (sampleRate, tone, pitchRatio);
    vintageStage.prepare (sampleRate, (std::uint64_t)seed ^ 0x7d3cb52a9104e6f8ull, shiftSemitones, character);
    feedbackDelayLeft.prepare (sampleRate, 0.24);
    feedbackDelayRight.prepare (sampleRate, 0.24);

    const auto rampSteps = dsp::LinearRamp::stepsFor (sampleRate, 0.14);
    diffusionRamp.reset (rampSteps);
    delayRamp.reset (rampSteps);
    diffusionRamp.setCurrentAndTargetValue (diffusion);
    delayRamp.setCurrentAndTargetValue (feedbackDelayFor (diffusion));
    muteLength = std::max (1, (int)std::round (0.1 * sampleRate));
    useAvx = juce::SystemStats::hasAVX();
    prepared = true;
    reset();
}

void ShimmerFeedbackPath::reset() noexcept
{
    entryShifter.reset();
    feedbackShifter.reset();
    filter.resetState();
    vintageStage.reset();
    feedbackDelayLeft.reset();
    feedbackDelayRight.reset();
    // The stores hold 0 wherever nothing has been written since: what the
    // lines' own reads see there, so a span reads them as they are while
    // the lines fill as well.
    for (auto* line : {&feedbackDelayLeft, &feedbackDelayRight})
        std::fill_n (line->getWritableData(), line->getSize(), 0.0f);
    delayRamp.setCurrentAndTargetValue (feedbackDelayFor (diffusion));
    diffusionRamp.setCurrentAndTargetValue (diffusion);
    muteRemaining = 0;
}

void ShimmerFeedbackPath::setParameters (float newTone, float shift, float newDiffusion, ShimmerCharacter newCharacter) noexcept
{
    shift = clampedShift (shift);
    auto updateFilters = false;
    if (shift != shiftSemitones)
    {
        shiftSemitones = shift;
        pitchRatio = std::pow (2.0f, shift / 12.0f);
        entryShifter.setShiftSemitones (shift);
        feedbackShifter.setShiftSemitones (shift);
        vintageStage.setShiftSemitones (shift);
        updateFilters = true;
    }

    newTone = std::clamp (std::isfinite (newTone) ? newTone : tone, 0.0f, 1.0f);
    if (newTone != tone || updateFilters)
    {
        tone = newTone;
        filter.setParameters (tone, pitchRatio);
    }

    newCharacter = shimmerCharacterFrom ((int)newCharacter);
    if (newCharacter != character)
    {
        character = newCharacter;
        vintageStage.setCharacterAndAmount (character, characterAmount);
    }

    newDiffusion = std::clamp (std::isfinite (newDiffusion) ? newDiffusion : diffusion, 0.0f, 1.0f);
    if (newDiffusion != diffusion)
    {
        diffusion = newDiffusion;
        diffusionRamp.setTargetValue (diffusion);
        delayRamp.setTargetValue (feedbackDelayFor (diffusion));
    }
}

void ShimmerFeedbackPath::setCharacterAmount (float amount) noexcept
{
    amount = std::clamp (std::isfinite (amount) ? amount : 1.0f, 0.0f, 1.0f);
    if (amount == characterAmount)
        return;
    characterAmount = amount;
    vintageStage.setCharacterAndAmount (character, characterAmount);
}

void ShimmerFeedbackPath::triggerEmergencyMute() noexcept
{
    muteRemaining = muteLength;
    ++emergencyMuteCount;
    filter.resetState();
}

void ShimmerFeedbackPath::advanceMutedPath() noexcept
{
    const float silence[4]{};
    float discard[4];
    ShimmerGranularPitchShifter::processFinitePair (entryShifter, feedbackShifter, silence, discard);
    const auto d = delayRamp.getNextValue();
    (void)feedbackDelayLeft.readSample (d);
    (void)feedbackDelayRight.readSample (d);
    if (feedbackDelayLeft.getSize() > 0)
        feedbackDelayLeft.writeSample (0.0f);
    if (feedbackDelayRight.getSize() > 0)
        feedbackDelayRight.writeSample (0.0f);
}

void ShimmerFeedbackPath::processLadderSample (float entryLeft, float entryRight, float feedbackLeft, float feedbackRight, float& out0, float& out1, float& out2, float& out3) noexcept
{
    out0 = out1 = out2 = out3 = 0.0f;
    if (!prepared)
        return;

    diffusionRamp.getNextValue();

    if (anyRunaway (entryLeft, entryRight, feedbackLeft, feedbackRight))
    {
        triggerEmergencyMute();
        return;
    }

    if (muteRemaining >= 1)
    {
        advanceMutedPath();
        --muteRemaining;
        return;
    }

    // Both ladders' filters in one pass (the ladders share no state, so each
    // stage may run for both before the next).
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, filter.processPrePitch (_mm_setr_ps (entryLeft, entryRight, feedbackLeft, feedbackRight)));
    const auto shifted = ShimmerGranularPitchShifter::processFinitePairLanes (entryShifter, feedbackShifter, lanes);
    float x, y;
    _mm_store_ps (lanes, filter.processPostPitch (shifted));
    out0 = lanes[0];
    out1 = lanes[1];
    x = lanes[2];
    y = lanes[3];
    if (!vintageStage.pitchSectionsAtRest())
        vintageStage.processPitchSamples (out0, out1, x, y);

    readFeedbackDelays (delayRamp.getNextValue(), out2, out3);
    if (feedbackDelayLeft.getSize() > 0)
        feedbackDelayLeft.writeSample (x);
    if (feedbackDelayRight.getSize() > 0)
        feedbackDelayRight.writeSample (y);

    if (anyRunaway (out0, out1, out2, out3))
    {
        triggerEmergencyMute();
        out0 = out1 = out2 = out3 = 0.0f;
    }
}

bool ShimmerFeedbackPath::spanTapsStart (int numFrames, int& firstTap) const noexcept
{
    // With the delay at rest, frame k reads both lines at the write position
    // w + k less the same delay: the same fraction, so the same weights, and
    // the taps one sample on per frame. A delay of at least numFrames + 2
    // whole samples keeps every frame's taps before the span's writes, so
    // all reads may come first; they run side by side when every frame's
    // taps lie inside the lines and are finite, in the order of operations
    // of the lines' own reads (readFeedbackDelays' fast read once the lines
    // are full; before, the unwritten taps are the 0 the stores hold there).
    const auto& a = feedbackDelayLeft;
    const auto& b = feedbackDelayRight;
    const auto n = a.getSize();
    const auto d = delayRamp.getTargetValue();
    if (delayRamp.isSmoothing() || n < 7 || !std::isfinite (d) || b.getSize() != n || a.getWriteIndex() != b.getWriteIndex())
        return false;
    const auto t = d < 2.0f ? 2.0f : std::min (d, (float)(n - 6));
    if ((int)t < numFrames + 2)
        return false;
    const auto position = FractionalDelayLine::floatPosition (a.getWriteIndex(), n, t);
    const auto i = position.index;
    if (i < 1 || i + maximumSpan + 1 >= n)
        return false;

    // The weights rest with the delay (readFeedbackDelays' own cache).
    if (position.fraction != feedbackWeightsFraction)
    {
        feedbackWeightsFraction = position.fraction;
        feedbackWeights = FractionalDelayLine::lagrangeWeights (position.fraction);
    }
    firstTap = (int)i - 1;
    return true;
}

bool ShimmerFeedbackPath::readSpanAhead (int numFrames, float (&left)[maximumSpan], float (&right)[maximumSpan]) const noexcept
{
    int firstTap;
    if (!spanTapsStart (numFrames, firstTap))
        return false;
    const auto& a = feedbackDelayLeft;
    const auto& b = feedbackDelayRight;
    const auto& w = feedbackWeights;
    const auto w0 = _mm_set1_ps (w[0]), w1 = _mm_set1_ps (w[1]), w2 = _mm_set1_ps (w[2]), w3 = _mm_set1_ps (w[3]);
    __m128 sums[2][2];
    for (int first = 0; first < maximumSpan; first += 4)
        for (int channel = 0; channel < 2; ++channel)
        {
            // Taps past the span's last frame are read but never used: they
            // lie inside the line (spanTapsStart checked the last one).
            const auto* data = (channel == 0 ? a : b).getData() + firstTap + first;
            const auto x0 = _mm_loadu_ps (data), x1 = _mm_loadu_ps (data + 1), x2 = _mm_loadu_ps (data + 2), x3 = _mm_loadu_ps (data + 3);
            auto sum = _mm_add_ps (_mm_mul_ps (x0, w0), _mm_mul_ps (x1, w1));
            sum = _mm_add_ps (sum, _mm_mul_ps (x2, w2));
            sums[first / 4][channel] = _mm_add_ps (sum, _mm_mul_ps (x3, w3));
        }

    // A tap that is not finite leaves its sum not finite (an infinite tap
    // by a zero weight gives NaN), so finite sums of the frames used mean
    // finite taps; a sum that overflowed on finite taps only sends the span
    // frame by frame, which reads the same values.
    const auto zero = _mm_setzero_ps();
    const auto finiteLanes = [zero] (__m128 x) { return _mm_cmpeq_ps (_mm_sub_ps (x, x), zero); };
    const auto last = _mm_set1_epi32 (numFrames - 1);
    const auto unusedFirst = _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_setr_epi32 (0, 1, 2, 3), last));
    const auto unusedLast = _mm_castsi128_ps (_mm_cmpgt_epi32 (_mm_setr_epi32 (4, 5, 6, 7), last));
    const auto finite = _mm_and_ps (_mm_or_ps (unusedFirst, _mm_and_ps (finiteLanes (sums[0][0]), finiteLanes (sums[0][1]))),
                                    _mm_or_ps (unusedLast, _mm_and_ps (finiteLanes (sums[1][0]), finiteLanes (sums[1][1]))));
    if (_mm_movemask_ps (finite) != 0xf)
        return false;
    _mm_storeu_ps (left, sums[0][0]);
    _mm_storeu_ps (left + 4, sums[1][0]);
    _mm_storeu_ps (right, sums[0][1]);
    _mm_storeu_ps (right + 4, sums[1][1]);
    return true;
}

bool ShimmerFeedbackPath::readWholeSpanAheadEight (float (&left)[maximumSpan], float (&right)[maximumSpan]) const noexcept
{
    int firstTap;
    if (!spanTapsStart (maximumSpan, firstTap))
        return false;
    // Lane k frame k: its taps from firstTap + k, summed as readSpanAhead
    // sums them.
    const auto sumsLeft = tapSumsEight (feedbackDelayLeft.getData() + firstTap, feedbackWeights);
    const auto sumsRight = tapSumsEight (feedbackDelayRight.getData() + firstTap, feedbackWeights);
    // Every frame is used: all sixteen sums finite, or the span goes frame by frame.
    const auto finite = _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (sumsLeft, sumsLeft), _mm256_setzero_ps(), _CMP_EQ_OQ),
                                       _mm256_cmp_ps (_mm256_sub_ps (sumsRight, sumsRight), _mm256_setzero_ps(), _CMP_EQ_OQ));
    if (_mm256_movemask_ps (finite) != 0xff)
        return false;
    _mm256_storeu_ps (left, sumsLeft);
    _mm256_storeu_ps (right, sumsRight);
    return true;
}

void ShimmerFeedbackPath::writeSpan (const float* left, const float* right, int numFrames) noexcept
{
    auto k = 0;
    auto& a = feedbackDelayLeft;
    auto& b = feedbackDelayRight;
    const auto n = a.getSize();
    if (b.getSize() == n && a.getWriteIndex() == b.getWriteIndex() && a.isWrittenAround() == b.isWrittenAround())
    {
        // Both lines share their length, write position and fill: the
        // frames that fit before the ring's end, four at a time, go straight
        // into the stores, and the lines' positions move once for them all
        // (a line that is still filling has written exactly up to its
        // position, so its fill follows the position).
        const auto w = a.getWriteIndex();
        // The slots were last written 0.24 s ago, long out of the core's
        // caches in a rack of shimmers: ask for those four spans on (the
        // line's last slot near its end; a hint only).
        const auto ahead = std::min (w + 4 * maximumSpan, n - 1);
        _mm_prefetch ((const char*)(a.getData() + ahead), _MM_HINT_T0);
        _mm_prefetch ((const char*)(b.getData() + ahead), _MM_HINT_T0);
        const auto inRun = std::min (numFrames, n - w) & ~3;
        auto* storeA = a.getWritableData() + w;
        auto* storeB = b.getWritableData() + w;
        // (A whole span's four stores spelt out: as a loop, the compiler
        // makes the copies library calls.)
        static_assert (maximumSpan == 8);
        if (inRun == maximumSpan)
        {
            _mm_storeu_ps (storeA, _mm_loadu_ps (left));
            _mm_storeu_ps (storeA + 4, _mm_loadu_ps (left + 4));
            _mm_storeu_ps (storeB, _mm_loadu_ps (right));
            _mm_storeu_ps (storeB + 4, _mm_loadu_ps (right + 4));
            k = maximumSpan;
        }
        for (; k < inRun; k += 4)
        {
            _mm_storeu_ps (storeA + k, _mm_loadu_ps (left + k));
            _mm_storeu_ps (storeB + k, _mm_loadu_ps (right + k));
        }
        if (k > 0)
        {
            const auto end = w + k;
            const auto around = a.isWrittenAround() || end == n;
            a.setWriteState (end == n ? 0 : end, around);
            b.setWriteState (end == n ? 0 : end, around);
        }
    }
    for (; k < numFrames; ++k)
    {
        a.writeSample (left[k]);
        b.writeSample (right[k]);
    }
}

void ShimmerFeedbackPath::processLadderSpan (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept
{
    if (useAvx)
        processLadderSpanAvx (inputs, outputs, numFrames);
    else
        processLadderSpanPlain (inputs, outputs, numFrames);
}

void ShimmerFeedbackPath::processLadderSpanPlain (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept
{
    float delayedLeft[maximumSpan], delayedRight[maximumSpan];
    processLadderSpanSteps<false> (inputs, outputs, numFrames, false, delayedLeft, delayedRight);
}

static_assert (ShimmerFeedbackFilter::wholeSpan == ShimmerFeedbackPath::maximumSpan, "the filter's whole span is the path's");

void ShimmerFeedbackPath::processLadderSpanAvx (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept
{
    // A whole span (the network's usual) takes the span's checks and the
    // delays' reads eight frames per vector: the inputs two frames per
    // vector, the reads one line per vector. Any other span, or one that
    // fails them, takes the steps' own (which find the same).
    float delayedLeft[maximumSpan], delayedRight[maximumSpan];
    if (numFrames == maximumSpan && prepared && muteRemaining == 0 && !diffusionRamp.isSmoothing())
    {
        const auto signBit = _mm256_set1_ps (-0.0f), limit = _mm256_set1_ps (ladderLimit);
        auto within = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
        for (int k = 0; k < maximumSpan; k += 2)
            within = _mm256_and_ps (within, _mm256_cmp_ps (_mm256_andnot_ps (signBit, _mm256_loadu_ps (inputs[k])), limit, _CMP_LE_OS));
        if (_mm256_movemask_ps (within) == 0xff && readWholeSpanAheadEight (delayedLeft, delayedRight))
        {
            // (The length as a constant: the steps' loops then run straight through.)
            processLadderSpanSteps<true> (inputs, outputs, maximumSpan, true, delayedLeft, delayedRight);
            return;
        }
    }
    processLadderSpanSteps<true> (inputs, outputs, numFrames, false, delayedLeft, delayedRight);
}

template <bool eightLanes>
void ShimmerFeedbackPath::processLadderSpanSteps (const float (*inputs)[4], float (*outputs)[4], int numFrames, bool readAhead, float (&delayedLeft)[maximumSpan],
                                                  float (&delayedRight)[maximumSpan]) noexcept
{
    const auto frameByFrame = [&, numFrames] (int from)
    {
        for (int k = from; k < numFrames; ++k)
            processLadderSample (inputs[k][0], inputs[k][1], inputs[k][2], inputs[k][3], outputs[k][0], outputs[k][1], outputs[k][2], outputs[k][3]);
    };

    // The span's own path: the path running (not muted), every input within
    // the limit, the diffusion and the delay at rest (their steps change
    // nothing) and the delay's reads made ahead; else frame by frame.
    if (!readAhead)
    {
        auto inputsWithin = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (int k = 0; k < std::min (numFrames, maximumSpan); ++k)
            inputsWithin = _mm_and_ps (inputsWithin, _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_loadu_ps (inputs[k])), _mm_set1_ps (ladderLimit)));
        if (!prepared || numFrames > maximumSpan || muteRemaining != 0 || diffusionRamp.isSmoothing() || _mm_movemask_ps (inputsWithin) != 0xf
            || !readSpanAhead (numFrames, delayedLeft, delayedRight))
        {
            frameByFrame (0);
            return;
        }
    }

    // The filters before the shifters take every frame's inputs first while
    // their ramps hold: a mute part-way resets them (the ramps held, the
    // extra frames change nothing a reset keeps).
    __m128 prePitch[maximumSpan];
    const auto preFiltered = filter.processPrePitchSpan (inputs, prePitch, numFrames);
    // The shifters run every frame ahead where the span is quiet for them (a mute part-way takes them back).
    __m128 shiftedAhead[maximumSpan];
    const auto pitchedAhead = preFiltered && ShimmerGranularPitchShifter::processQuietPairSpan (entryShifter, feedbackShifter, prePitch, shiftedAhead, numFrames, pitchUndo);

    // The filter after the shifters then takes every frame too, straight
    // into the outputs (a mute part-way resets its states).
    if (pitchedAhead)
        filter.processPostPitchSpan (shiftedAhead, outputs, numFrames);

    float writtenLeft[maximumSpan], writtenRight[maximumSpan];
    // The vintage sections change only while they process: resting at a
    // frame, they rest at the next.
    auto vintageResting = vintageStage.pitchSectionsAtRest();
    auto first = 0;
    if (pitchedAhead && vintageResting)
    {
        // Every frame's outputs are known: each row takes its delayed pair
        // in one store and the limit is checked once for the span; a frame
        // beyond it sends the span from that frame through the loop below,
        // which mutes as the frame would (rows and writes after it are
        // written again or never used).
        const auto signBit = _mm_set1_ps (-0.0f), limit = _mm_set1_ps (ladderLimit);
        auto within = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        const auto takeRow = [&] (int k, __m128 out) noexcept
        {
            _mm_storeu_ps (outputs[k], out);
            within = _mm_and_ps (within, _mm_cmple_ps (_mm_andnot_ps (signBit, out), limit));
        };
        auto k = 0;
        // A whole span with AVX: all eight rows two per vector.
        if constexpr (eightLanes)
            if (numFrames == maximumSpan)
            {
                if (!takeWholeSpanRowsEight (outputs, delayedLeft, delayedRight, writtenLeft, writtenRight))
                    within = _mm_setzero_ps();
                k = maximumSpan;
            }
        for (; k + 4 <= numFrames; k += 4)
        {
            // Four rows at once: their last two columns out as the writes,
            // the delayed pairs in.
            const auto r0 = _mm_loadu_ps (outputs[k]), r1 = _mm_loadu_ps (outputs[k + 1]);
            const auto r2 = _mm_loadu_ps (outputs[k + 2]), r3 = _mm_loadu_ps (outputs[k + 3]);
            const auto upper01 = _mm_unpackhi_ps (r0, r1), upper23 = _mm_unpackhi_ps (r2, r3);
            _mm_storeu_ps (writtenLeft + k, _mm_movelh_ps (upper01, upper23));
            _mm_storeu_ps (writtenRight + k, _mm_movehl_ps (upper23, upper01));
            const auto dl = _mm_loadu_ps (delayedLeft + k), dr = _mm_loadu_ps (delayedRight + k);
            const auto delayed01 = _mm_unpacklo_ps (dl, dr), delayed23 = _mm_unpackhi_ps (dl, dr);
            takeRow (k, _mm_movelh_ps (r0, delayed01));
            takeRow (k + 1, _mm_shuffle_ps (r1, delayed01, _MM_SHUFFLE (3, 2, 1, 0)));
            takeRow (k + 2, _mm_movelh_ps (r2, delayed23));
            takeRow (k + 3, _mm_shuffle_ps (r3, delayed23, _MM_SHUFFLE (3, 2, 1, 0)));
        }
        for (; k < numFrames; ++k)
        {
            const auto row = _mm_loadu_ps (outputs[k]);
            _mm_store_ss (writtenLeft + k, _mm_shuffle_ps (row, row, _MM_SHUFFLE (2, 2, 2, 2)));
            _mm_store_ss (writtenRight + k, _mm_shuffle_ps (row, row, _MM_SHUFFLE (3, 3, 3, 3)));
            takeRow (k, _mm_movelh_ps (row, _mm_unpacklo_ps (_mm_load_ss (delayedLeft + k), _mm_load_ss (delayedRight + k))));
        }
        if (_mm_movemask_ps (within) == 0xf)
        {
            spanFrames += numFrames;
            writeSpan (writtenLeft, writtenRight, numFrames);
            return;
        }
        // The frames before the first beyond the limit stand as written.
        while (!anyRunaway (outputs[first][0], outputs[first][1], outputs[first][2], outputs[first][3]))
        {
            ++spanFrames;
            ++first;
        }
        // The loop below takes that frame from its filtered outputs again.
        _mm_storeu_ps (outputs[first], _mm_movelh_ps (_mm_loadu_ps (outputs[first]), _mm_setr_ps (writtenLeft[first], writtenRight[first], 0.0f, 0.0f)));
    }
    for (int k = first; k < numFrames; ++k)
    {
        ++spanFrames;
        // processLadderSample's steps between its checks and its delay.
        auto& out = outputs[k];
        if (!pitchedAhead)
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, preFiltered ? prePitch[k] : filter.processPrePitch (_mm_loadu_ps (inputs[k])));
            _mm_storeu_ps (out, filter.processPostPitch (ShimmerGranularPitchShifter::processFinitePairLanes (entryShifter, feedbackShifter, lanes)));
        }
        auto x = out[2], y = out[3];
        if (!vintageResting)
        {
            vintageStage.processPitchSamples (out[0], out[1], x, y);
            vintageResting = vintageStage.pitchSectionsAtRest();
        }
        out[2] = delayedLeft[k];
        out[3] = delayedRight[k];
        writtenLeft[k] = x;
        writtenRight[k] = y;

        if (anyRunaway (out[0], out[1], out[2], out[3]))
        {
            // As the frame would: its writes made, then the mute, the rest
            // of the span frame by frame.
            writeSpan (writtenLeft, writtenRight, k + 1);
            if (pitchedAhead)
                ShimmerGranularPitchShifter::keepFramesOfPairSpan (entryShifter, feedbackShifter, pitchUndo, prePitch, k + 1);
            triggerEmergencyMute();
            out[0] = out[1] = out[2] = out[3] = 0.0f;
            frameByFrame (k + 1);
            return;
        }
    }
    writeSpan (writtenLeft, writtenRight, numFrames);
}
} // namespace marlume::fx
