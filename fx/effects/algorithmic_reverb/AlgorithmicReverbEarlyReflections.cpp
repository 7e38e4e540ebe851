#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEarlyReflections.h"

#include "common/SampleSanitiser.h"
#include "common/Numbers.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbLineAccess.h"
#include "fx/effects/shared/CachePrefetch.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace marlume::fx
{
namespace
{
/** The reflections' two lines and their stereo crossings (crossed left,
    crossed right, each followed by its copy at the lines' length on),
    written together. */
struct CrossedLines
{
    ModulatedDelayLine* lines[2];
    float* crossed[2];
    float cosine, sine;

    void writeFrame (float left, float right) const noexcept
    {
        const auto w = (std::size_t)lines[0]->getWriteIndex(), n = (std::size_t)lines[0]->getSize();
        const float mixes[2]{left * cosine + right * sine, right * cosine + left * sine};
        for (std::size_t k = 0; k < 2; ++k)
            crossed[k][w] = crossed[k][w + n] = mixes[k];
        lines[0]->writeSample (left);
        lines[1]->writeSample (right);
    }

    /** Four frames at once where they fit before the end of the lines, else frame by frame. */
    void writeFourFrames (__m128 left, __m128 right) const noexcept
    {
        const auto c = _mm_set1_ps (cosine), s = _mm_set1_ps (sine);
        const auto w = (std::size_t)lines[0]->getWriteIndex(), n = (std::size_t)lines[0]->getSize();
        if (w + 4 <= n)
        {
            const __m128 mixes[2]{_mm_add_ps (_mm_mul_ps (left, c), _mm_mul_ps (right, s)), _mm_add_ps (_mm_mul_ps (right, c), _mm_mul_ps (left, s))};
            for (std::size_t k = 0; k < 2; ++k)
            {
                _mm_storeu_ps (crossed[k] + w, mixes[k]);
                _mm_storeu_ps (crossed[k] + w + n, mixes[k]);
            }
            lines[0]->writeFourSamples (left);
            lines[1]->writeFourSamples (right);
            return;
        }
        alignas (16) float values[2][4];
        _mm_store_ps (values[0], left);
        _mm_store_ps (values[1], right);
        for (std::size_t i = 0; i < 4; ++i)
            writeFrame (values[0][i], values[1][i]);
    }
};
} // namespace

namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double pi = 3.141592653589793;

struct Pattern
{
    int taps;
    float level;
    float stereoAngle; ///< rad
    float earlyCutoffHz;
    float lateCutoffHz;
};

Pattern patternOf (AlgorithmicReverbMode mode) noexcept
{
    switch (mode)
    {
        case AlgorithmicReverbMode::Room:
            return {14, 0.76f, 0.14137168f, 12000.0f, 4500.0f};
        case AlgorithmicReverbMode::Hall:
            return {16, 0.45f, 0.24347344f, 9000.0f, 3500.0f};
        default:
            return {0, 0.0f, 0.0f, 20000.0f, 20000.0f};
    }
}
} // namespace

// clang-format off
const std::array<AlgorithmicReverbEarlyReflections::Tap, 14> AlgorithmicReverbEarlyReflections::roomTaps{{
    {2.7f, 0.82f, -0.62f, 1}, {4.1f, 0.76f, 0.71f, -1}, {6.3f, 0.70f, -0.15f, 1}, {8.9f, 0.66f, 0.84f, 1},
    {11.7f, 0.60f, 0.22f, -1}, {14.9f, 0.55f, -0.88f, 1}, {18.7f, 0.50f, 0.49f, -1}, {23.1f, 0.45f, -0.35f, 1},
    {28.3f, 0.40f, 0.77f, 1}, {34.1f, 0.35f, -0.58f, -1}, {40.7f, 0.30f, 0.12f, 1}, {47.9f, 0.26f, -0.79f, -1},
    {55.3f, 0.22f, 0.61f, 1}, {62.9f, 0.18f, -0.24f, -1},
}};

const std::array<AlgorithmicReverbEarlyReflections::Tap, 16> AlgorithmicReverbEarlyReflections::hallTaps{{
    {9.1f, 0.62f, -0.74f, 1}, {13.7f, 0.58f, 0.53f, -1}, {17.3f, 0.55f, 0.88f, 1}, {22.9f, 0.52f, -0.31f, 1},
    {27.1f, 0.49f, -0.67f, -1}, {33.7f, 0.46f, 0.14f, 1}, {38.3f, 0.43f, 0.72f, -1}, {45.1f, 0.40f, -0.93f, 1},
    {51.7f, 0.37f, 0.44f, 1}, {59.3f, 0.34f, -0.18f, -1}, {66.1f, 0.31f, 0.96f, 1}, {74.9f, 0.28f, -0.53f, 1},
    {82.3f, 0.25f, 0.23f, -1}, {89.3f, 0.22f, 0.64f, 1}, {97.1f, 0.19f, -0.79f, -1}, {105.5f, 0.16f, -0.06f, 1},
}};
// clang-format on

void AlgorithmicReverbEarlyReflections::prepare (double rate, AlgorithmicReverbMode newMode, float newSize)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    for (auto& line : lines)
        line.prepare (sampleRate, maximumSeconds);
    for (auto& crossed : crossedLines)
        crossed.assign (2 * (std::size_t)lines[0].getSize(), 0.0f);
    sizeFactor.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.05));
    mode = AlgorithmicReverbConfig::modeInForce (newMode);
    size = std::isfinite (newSize) ? std::clamp (newSize, 0.0f, 1.0f) : 0.7f;
    sizeFactor.setCurrentAndTargetValue (AlgorithmicReverbConfig::sizeScale (mode, size));
    updatePatternState();
    useEightFrames = juce::SystemStats::hasAVX();
    prepared = true;
    reset();
}

void AlgorithmicReverbEarlyReflections::setEightFrames (bool enabled) noexcept
{
    useEightFrames = enabled && juce::SystemStats::hasAVX();
}

double AlgorithmicReverbEarlyReflections::lineSecondsFor (AlgorithmicReverbMode m) noexcept
{
    // The mode's last tap at its largest size and 4 ms for the reads; a
    // mode without taps leaves its lines unwritten.
    const auto mode = AlgorithmicReverbConfig::modeInForce (m);
    const auto last = mode == AlgorithmicReverbMode::Room ? roomTaps.back().delayMilliseconds
                      : mode == AlgorithmicReverbMode::Hall ? hallTaps.back().delayMilliseconds
                                                            : 0.0f;
    if (last <= 0.0f)
        return 0.0;
    const auto milliseconds = (double)last * (double)AlgorithmicReverbConfig::row (mode).sizeScaleMaximum + 4.0;
    return std::min (milliseconds * 0.001, maximumSeconds);
}

void AlgorithmicReverbEarlyReflections::layOutLines() noexcept
{
    laidOutSeconds = linesAtModeLength ? lineSecondsFor (mode) : maximumSeconds;
    settledTablesStale = true;
    for (auto& line : lines)
        line.useLength (groupedLineLength (sampleRate, laidOutSeconds));
}

void AlgorithmicReverbEarlyReflections::crossLines() noexcept
{
    const auto n = (std::size_t)lines[0].getSize();
    const auto* l = lines[0].getData();
    const auto* r = lines[1].getData();
    if (l == nullptr || r == nullptr || crossedLines[0].size() < 2 * n || crossedLines[1].size() < 2 * n)
        return;
    auto* crossedLeft = crossedLines[0].data();
    auto* crossedRight = crossedLines[1].data();
    for (std::size_t i = 0; i < n; ++i)
    {
        crossedLeft[i] = crossedLeft[i + n] = l[i] * stereoCosine + r[i] * stereoSine;
        crossedRight[i] = crossedRight[i + n] = r[i] * stereoCosine + l[i] * stereoSine;
    }
}

void AlgorithmicReverbEarlyReflections::writeFrame (float left, float right) noexcept
{
    const CrossedLines targets{{&lines[0], &lines[1]}, {crossedLines[0].data(), crossedLines[1].data()}, stereoCosine, stereoSine};
    targets.writeFrame (left, right);
}

void AlgorithmicReverbEarlyReflections::writeFourFrames (__m128 left, __m128 right) noexcept
{
    const CrossedLines targets{{&lines[0], &lines[1]}, {crossedLines[0].data(), crossedLines[1].data()}, stereoCosine, stereoSine};
    targets.writeFourFrames (left, right);
}

void AlgorithmicReverbEarlyReflections::reset() noexcept
{
    layOutLines();
    filterState = {};
    sizeFactor.setCurrentAndTargetValue (AlgorithmicReverbConfig::sizeScale (mode, size));
    lastSizeFactor = -1.0f;
}

void AlgorithmicReverbEarlyReflections::setSize (float newSize) noexcept
{
    size = std::isfinite (newSize) ? std::clamp (newSize, 0.0f, 1.0f) : 0.7f;
    if (prepared)
        sizeFactor.setTargetValue (AlgorithmicReverbConfig::sizeScale (mode, size));
}

void AlgorithmicReverbEarlyReflections::setMode (AlgorithmicReverbMode newMode) noexcept
{
    const auto m = AlgorithmicReverbConfig::modeInForce (newMode);
    if (m == mode)
        return;
    mode = m;
    sizeFactor.setTargetValue (AlgorithmicReverbConfig::sizeScale (mode, size));
    updatePatternState();
    lastSizeFactor = -1.0f;
    // Lines too short for the new mode's taps are laid out afresh, which
    // clears them (the reverb resets an engine whose mode changes anyway).
    if (prepared && lineSecondsFor (m) > laidOutSeconds)
        layOutLines();
}

void AlgorithmicReverbEarlyReflections::updatePatternState() noexcept
{
    const auto pattern = patternOf (mode);
    tapCount = pattern.taps;
    taps = tapCount == 14 ? roomTaps.data() : tapCount == 16 ? hallTaps.data()
                                                             : nullptr;
    earlyCutoffHz = pattern.earlyCutoffHz;
    lateCutoffHz = pattern.lateCutoffHz;
    stereoCosine = std::cos (pattern.stereoAngle);
    stereoSine = std::sin (pattern.stereoAngle);
    crossLines();

    settledTablesStale = true;
    normalisedLevel = 0.0f;
    tapWeight = panLeftGain = panRightGain = {};
    if (taps != nullptr)
    {
        auto sum = 0.0f;
        for (int i = 0; i < tapCount; ++i)
            sum += taps[i].gain * taps[i].gain;
        normalisedLevel = sum > 0.0f ? pattern.level / std::sqrt (sum) : 0.0f;

        for (int i = 0; i < tapCount; ++i)
        {
            const auto index = (std::size_t)i;
            const auto phi = (std::clamp (taps[i].pan, -1.0f, 1.0f) + 1.0f) * (float)(pi / 4.0);
            panLeftGain[index] = std::cos (phi);
            panRightGain[index] = std::sin (phi);
            tapWeight[index] = (float)taps[i].polarity * taps[i].gain * normalisedLevel;
        }
    }

    const auto coefficientOf = [this] (float hz)
    {
        const auto f = std::clamp ((double)hz, 20.0, 0.45 * sampleRate);
        return (float)(1.0 - std::exp (-2.0 * pi * f / sampleRate));
    };
    filterCoefficients = {coefficientOf (earlyCutoffHz), coefficientOf (lateCutoffHz)};
}

void AlgorithmicReverbEarlyReflections::process (const float* inLeft, const float* inRight, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || inLeft == nullptr || inRight == nullptr || left == nullptr || right == nullptr || !prepared)
        return;

    const auto c = tapCount;
    if (c == 0 || taps == nullptr)
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        return;
    }

    const auto moving = sizeFactor.isSmoothing();
    if (!moving && sizeFactor.getCurrentValue() != lastSizeFactor)
    {
        const auto factor = sizeFactor.getCurrentValue();
        for (int i = 0; i < c; ++i)
        {
            const auto product = taps[i].delayMilliseconds * factor;
            tapDelaySamples[(std::size_t)i] = std::max (1, common::roundHalfToEvenToInt ((double)product * 0.001 * sampleRate));
        }
        lastSizeFactor = factor;
        settledTablesStale = true;
    }

    const auto half = c / 2;
    if (!moving && lines[0].getSize() >= 7)
    {
        processSettled (inLeft, inRight, left, right, numSamples, half);
        return;
    }

    const auto msToSamples = 0.001 * sampleRate;
    // Moving, both lines are read at each tap's delay: two taps per
    // ModulatedDelayLine::readFour (lanes left, right, left, right) where
    // the lines are long enough that readSample's clamp is a min of a max
    // and the delays are finite, readSample's own reads otherwise.
    const auto size = lines[0].getSize();
    const auto pairedReads = moving && size >= 8 && lines[1].getSize() == size;
    const ModulatedDelayLine* const pair[4]{&lines[0], &lines[1], &lines[0], &lines[1]};
    const auto lowest = _mm_set1_ps (2.0f), highest = _mm_set1_ps ((float)(size - 6));
    for (int n = 0; n < numSamples; ++n)
    {
        const auto xL = Sanitise::flushTiny (inLeft[n]);
        const auto xR = Sanitise::flushTiny (inRight[n]);
        const auto factor = moving ? sizeFactor.getNextValue() : 0.0f;

        alignas (16) float delays[maximumTaps + 1], reads[2 * maximumTaps + 2];
        auto readInPairs = pairedReads;
        if (pairedReads)
        {
            for (int i = 0; i < c; ++i)
            {
                delays[i] = (float)((double)(taps[i].delayMilliseconds * factor) * msToSamples);
                readInPairs = readInPairs && std::isfinite (delays[i]);
            }
            delays[c] = delays[c - 1];
        }
        if (readInPairs)
            for (int i = 0; i < c; i += 2)
            {
                const auto t = _mm_setr_ps (delays[i], delays[i], delays[i + 1], delays[i + 1]);
                _mm_store_ps (reads + 2 * i, ModulatedDelayLine::readFour (pair, _mm_min_ps (_mm_max_ps (t, lowest), highest)));
            }

        float sums[4]{}; // early left, early right, late left, late right
        for (int i = 0; i < c; ++i)
        {
            const auto index = (std::size_t)i;
            float rL, rR;
            if (readInPairs)
            {
                rL = reads[2 * i];
                rR = reads[2 * i + 1];
            }
            else if (moving)
            {
                const auto t = (float)((double)(taps[i].delayMilliseconds * factor) * msToSamples);
                rL = lines[0].readSample (t);
                rR = lines[1].readSample (t);
            }
            else
            {
                rL = readWholeDelay (lines[0], tapDelaySamples[index]);
                rR = readWholeDelay (lines[1], tapDelaySamples[index]);
            }

            const auto group = i < half ? 0 : 2;
            sums[group] += tapWeight[index] * panLeftGain[index] * (rL * stereoCosine + rR * stereoSine);
            sums[group + 1] += tapWeight[index] * panRightGain[index] * (rR * stereoCosine + rL * stereoSine);
        }

        for (std::size_t k = 0; k < 4; ++k)
            filterState[k] += (sums[k] - filterState[k]) * filterCoefficients[k / 2];

        left[n] = Sanitise::flushTiny (filterState[0] + filterState[2]);
        right[n] = Sanitise::flushTiny (filterState[1] + filterState[3]);
        writeFrame (xL, xR);
    }
}
namespace
{
/** Where a whole-sample tap's run of frames starts in the store: wrapped
    once the lines have been written all the way round; before that a
    negative start, whose frames before the store's start read silence (as
    the frame-by-frame whole-sample reads do). */
inline int tapStart (int writeIndex, int delay, int size, bool full) noexcept
{
    const auto at = writeIndex - delay;
    return at < 0 && full ? at + size : at;
}

/** The slow case of a run of N tap reads from tapStart: silence before the
    store's start, wrapped past its end. */
template <int N>
inline void gatherTap (const float* store, int at, int size, float* x) noexcept
{
    for (int j = 0; j < N; ++j)
    {
        const auto k = at + j;
        x[j] = k < 0 ? 0.0f : store[k < size ? k : k - size];
    }
}

/**
    The settled taps' four sums (early left, early right, late left, late
    right) for eight frames, each sum's frames in one vector: lane for lane
    the operations and tap order of the four-frame sums, so the same values.
    sums[h][k] takes sum k of frames 4h … 4h + 3. `read (channel, i, tap)`
    gives the eight samples of pair i's early (tap 0) or late (tap 1) tap
    on the left (channel 0) or right line.
*/
template <typename Read>
__attribute__ ((target ("avx"), always_inline)) inline void sumTapPairsEight (Read read, const std::array<float, 4>* weights, int late, int half, float stereoCosine, float stereoSine,
                                                                             __m256 (&all)[4]) noexcept
{
    // A tap's stereo crossing of its two reads (a, b): a × cos + b × sin.
    const auto cosine = _mm256_set1_ps (stereoCosine), sine = _mm256_set1_ps (stereoSine);
    const auto crossing = [cosine, sine] (__m256 a, __m256 b) __attribute__ ((target ("avx"), always_inline)) { return _mm256_add_ps (_mm256_mul_ps (a, cosine), _mm256_mul_ps (b, sine)); };
    auto earlyLeft = _mm256_setzero_ps(), earlyRight = _mm256_setzero_ps(), lateLeft = _mm256_setzero_ps(), lateRight = _mm256_setzero_ps();
    for (int i = 0; i < late; ++i)
    {
        const auto& weight = weights[i];
        const auto hasEarly = i < half;
        // A missing early partner reads +0, which crosses to +0 (cos and sin
        // are not negative) as silence in the crossed lines reads.
        const auto eL = hasEarly ? read (0, i, 0) : _mm256_setzero_ps();
        const auto eR = hasEarly ? read (1, i, 0) : _mm256_setzero_ps();
        const auto lL = read (0, i, 1), lR = read (1, i, 1);
        earlyLeft = _mm256_add_ps (earlyLeft, _mm256_mul_ps (_mm256_set1_ps (weight[0]), crossing (eL, eR)));
        earlyRight = _mm256_add_ps (earlyRight, _mm256_mul_ps (_mm256_set1_ps (weight[1]), crossing (eR, eL)));
        lateLeft = _mm256_add_ps (lateLeft, _mm256_mul_ps (_mm256_set1_ps (weight[2]), crossing (lL, lR)));
        lateRight = _mm256_add_ps (lateRight, _mm256_mul_ps (_mm256_set1_ps (weight[3]), crossing (lR, lL)));
    }
    all[0] = earlyLeft;
    all[1] = earlyRight;
    all[2] = lateLeft;
    all[3] = lateRight;
}

/** sumTapPairsEight with sums[h][k] taking sum k of frames 4h … 4h + 3. */
template <typename Read>
__attribute__ ((target ("avx"), always_inline)) inline void sumTapPairs (Read read, const std::array<float, 4>* weights, int late, int half, float stereoCosine, float stereoSine,
                                                                        __m128 (&sums)[2][4]) noexcept
{
    __m256 all[4];
    sumTapPairsEight (read, weights, late, half, stereoCosine, stereoSine, all);
    for (std::size_t k = 0; k < 4; ++k)
    {
        sums[0][k] = _mm256_castps256_ps128 (all[k]);
        sums[1][k] = _mm256_extractf128_ps (all[k], 1);
    }
}

/** sumTapPairs for eight frames from write position w on, each tap's index
    found for the call (every tap at least eight frames back). */
__attribute__ ((target ("avx"))) void sumTapsEight (const float* leftStore, const float* rightStore, int size, int w, bool full, const std::array<float, 4>* weights,
                                                   const std::array<std::int32_t, 2>* delays, int late, int half, float stereoCosine, float stereoSine,
                                                   __m128 (&sums)[2][4]) noexcept
{
    const float* const stores[2]{leftStore, rightStore};
    const auto read = [stores, size, w, full, delays] (int channel, int i, int tap) __attribute__ ((target ("avx")))
    {
        const auto* store = stores[channel];
        const auto at = tapStart (w, delays[i][(std::size_t)tap], size, full);
        // The tap's samples eight steps on, so they are in cache when their step comes.
        prefetchAhead (store, at + 64);
        if (at >= 0 && at + 7 < size)
            return _mm256_loadu_ps (store + at);
        alignas (32) float x[8];
        gatherTap<8> (store, at, size, x);
        return _mm256_load_ps (x);
    };
    sumTapPairs (read, weights, late, half, stereoCosine, stereoSine, sums);
}

/** Where each tap of a run of eight-frame steps starts reading: pair i's
    early (tap 0) or late (tap 1) tap on the left (channel 0) or right
    crossed line. */
using TapStarts = std::array<std::array<std::array<const float*, 2>, 2>, AlgorithmicReverbEarlyReflections::maximumTaps>;

/** Sanitise::flushTiny on eight lanes: 0 for a value that is not finite
    or below the flush floor in magnitude, else the value. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 flushed (__m256 x) noexcept
{
    // The hold to ±the largest float leaves every finite value as it is, so
    // what is kept is x itself: finite (|x| at most the largest float) and
    // at least the flush floor in magnitude.
    const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    const auto audible = _mm256_cmp_ps (magnitude, _mm256_set1_ps (Sanitise::tiny), _CMP_GE_OQ);
    const auto finite = _mm256_cmp_ps (magnitude, _mm256_set1_ps (std::numeric_limits<float>::max()), _CMP_LE_OQ);
    return _mm256_and_ps (_mm256_and_ps (finite, audible), x);
}

/** What processSettled's steps of eight frames need besides the taps. */
struct EightFrameRun
{
    const std::array<float, 4>* weights;
    int late, half;
    float stereoCosine, stereoSine;
    /** The filters' coefficients (early, early, late, late) and states. */
    __m128 coefficients;
    __m128* filterState;
    /** Where the steps write the inputs: the left, right, crossed left and
        crossed right lines at their shared write position, with room for
        every step before the end of the lines; the crossed lines again
        `mirror` frames on, in their copies. */
    float* writeTo[4];
    std::ptrdiff_t mirror;
};

/**
    The sums of `K` consecutive eight-frame steps from `frame` on, the taps'
    reads from the crossed lines at `starts`: sums[s][k] takes sum k (early
    left, early right, late left, late right) of step s, each built in tap
    order with sumTapPairsEight's operations, so the same values. A tap's
    weight is set up once for the K steps, which read it one after the
    other; the steps read nothing the steps before them write (every tap at
    least 8 K frames back, which the caller sees to). With `fetch`, each
    tap's samples 32 frames on are asked for, so they are in cache when
    their steps come.

    `Pairs` above 0 is the run's number of pairs, each with its early tap
    (run.late and run.half both equal to it): the loop then takes two
    pairs a turn with no count of its own. 0 takes the counts from the run.
*/
template <int K, bool fetch, int Pairs>
__attribute__ ((target ("avx"), always_inline)) inline void sumCrossedSteps (const TapStarts& starts, int frame, const EightFrameRun& run, __m256 (&sums)[K][4]) noexcept
{
    for (auto& step : sums)
        for (auto& sum : step)
            sum = _mm256_setzero_ps();
    const auto late = Pairs > 0 ? Pairs : run.late;
#pragma GCC unroll 2
    for (int i = 0; i < late; ++i)
    {
        const auto& weight = run.weights[i];
        const auto& pair = starts[(std::size_t)i];
        // A missing early partner reads +0, as the crossing of silence does.
        const auto hasEarly = Pairs > 0 || i < run.half;
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto tap = k / 2, channel = k % 2;
            const auto* at = pair[tap][channel] + frame;
            if constexpr (fetch)
                prefetchAhead (at, 32);
            const auto w = _mm256_set1_ps (weight[k]);
            for (std::size_t step = 0; step < (std::size_t)K; ++step)
            {
                const auto x = tap == 1 || hasEarly ? _mm256_loadu_ps (at + 8 * step) : _mm256_setzero_ps();
                sums[step][k] = _mm256_add_ps (sums[step][k], _mm256_mul_ps (w, x));
            }
        }
    }
}

/**
    One step's finish: the four sums turned round to one vector per frame
    and through the filters frame by frame, as processSettled's four-frame
    finish does for both halves, its values lane for lane; the early and
    late outputs added and flushed eight frames per vector; and the step's
    inputs written to the lines with its values (the crossings lane for lane
    as CrossedLines computes them) straight into the stores at `frame`.
*/
__attribute__ ((target ("avx"), always_inline)) inline void finishEightFrameStep (const __m256 (&sums)[4], const EightFrameRun& run, __m128& state, const float* inLeft,
                                                                                 const float* inRight, float* left, float* right, int frame, __m256 cosine, __m256 sine) noexcept
{
    // One vector per frame (early left, early right, late left, late
    // right): frames 0 … 3 in the low halves, 4 … 7 in the high ones.
    const auto t0 = _mm256_unpacklo_ps (sums[0], sums[1]), t1 = _mm256_unpacklo_ps (sums[2], sums[3]);
    const auto t2 = _mm256_unpackhi_ps (sums[0], sums[1]), t3 = _mm256_unpackhi_ps (sums[2], sums[3]);
    const __m256 frames[4]{_mm256_shuffle_ps (t0, t1, 0x44), _mm256_shuffle_ps (t0, t1, 0xee), _mm256_shuffle_ps (t2, t3, 0x44), _mm256_shuffle_ps (t2, t3, 0xee)};

    const __m256 x[2]{flushed (_mm256_loadu_ps (inLeft + frame)), flushed (_mm256_loadu_ps (inRight + frame))};
    __m128 filtered[8];
    for (std::size_t i = 0; i < 8; ++i)
    {
        const auto f = i < 4 ? _mm256_castps256_ps128 (frames[i]) : _mm256_extractf128_ps (frames[i - 4], 1);
        filtered[i] = state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (f, state), run.coefficients));
    }

    // Back to one vector per output (early left, early right, late left,
    // late right) of the eight frames, and each frame's early plus late.
    __m256 rows[4];
    for (std::size_t i = 0; i < 4; ++i)
        rows[i] = _mm256_insertf128_ps (_mm256_castps128_ps256 (filtered[i]), filtered[i + 4], 1);
    const auto u0 = _mm256_unpacklo_ps (rows[0], rows[1]), u1 = _mm256_unpacklo_ps (rows[2], rows[3]);
    const auto u2 = _mm256_unpackhi_ps (rows[0], rows[1]), u3 = _mm256_unpackhi_ps (rows[2], rows[3]);
    const auto earlyLeft = _mm256_shuffle_ps (u0, u1, 0x44), earlyRight = _mm256_shuffle_ps (u0, u1, 0xee);
    const auto lateLeft = _mm256_shuffle_ps (u2, u3, 0x44), lateRight = _mm256_shuffle_ps (u2, u3, 0xee);
    _mm256_storeu_ps (left + frame, flushed (_mm256_add_ps (earlyLeft, lateLeft)));
    _mm256_storeu_ps (right + frame, flushed (_mm256_add_ps (earlyRight, lateRight)));

    // The inputs and their stereo crossings, as the four-frame finish writes them.
    _mm256_storeu_ps (run.writeTo[0] + frame, x[0]);
    _mm256_storeu_ps (run.writeTo[1] + frame, x[1]);
    const auto crossedLeft = _mm256_add_ps (_mm256_mul_ps (x[0], cosine), _mm256_mul_ps (x[1], sine));
    const auto crossedRight = _mm256_add_ps (_mm256_mul_ps (x[1], cosine), _mm256_mul_ps (x[0], sine));
    _mm256_storeu_ps (run.writeTo[2] + frame, crossedLeft);
    _mm256_storeu_ps (run.writeTo[2] + frame + run.mirror, crossedLeft);
    _mm256_storeu_ps (run.writeTo[3] + frame, crossedRight);
    _mm256_storeu_ps (run.writeTo[3] + frame + run.mirror, crossedRight);
}

/**
    `steps` steps of eight frames whose taps all read inside their stores
    from `starts` on (moving on by eight frames a step): per step the
    frames' sums (sumCrossedSteps), then finishEightFrameStep; the caller
    moves the lines' write position on past the steps. With every tap at
    least 24 frames back (`together`), the steps go three at a time, the
    sums of all three before any of them writes (their taps' samples asked
    for once per three steps); otherwise one at a time, asked for on every
    other step. `Pairs` as for sumCrossedSteps.
*/
template <int Pairs>
__attribute__ ((target ("avx"))) void runEightFrameSteps (const TapStarts& starts, int steps, bool together, const EightFrameRun& shared, const float* inLeft,
                                                         const float* inRight, float* left, float* right) noexcept
{
    // A copy of its own, which the steps' stores cannot touch, so its
    // pointers and coefficients stay in registers from step to step.
    const auto run = shared;
    const auto cosine = _mm256_set1_ps (run.stereoCosine), sine = _mm256_set1_ps (run.stereoSine);
    auto state = *run.filterState;
    auto step = 0;
    if (together)
        for (; step + 3 <= steps; step += 3)
        {
            __m256 sums[3][4];
            sumCrossedSteps<3, true, Pairs> (starts, 8 * step, run, sums);
            for (std::size_t k = 0; k < 3; ++k)
                finishEightFrameStep (sums[k], run, state, inLeft, inRight, left, right, 8 * (step + (int)k), cosine, sine);
        }
    for (; step < steps; ++step)
    {
        __m256 sums[1][4];
        if ((step & 1) == 0)
            sumCrossedSteps<1, true, Pairs> (starts, 8 * step, run, sums);
        else
            sumCrossedSteps<1, false, Pairs> (starts, 8 * step, run, sums);
        finishEightFrameStep (sums[0], run, state, inLeft, inRight, left, right, 8 * step, cosine, sine);
    }
    *shared.filterState = state;
}
} // namespace

void AlgorithmicReverbEarlyReflections::makeSettledTables (int half) noexcept
{
    // The whole-sample taps with plain loads, an early tap and its late
    // partner (tap half + i) in one vector: lanes early left, early right,
    // late left, late right, each summed in tap order as the general path
    // sums them. A missing early partner (an odd tap count) adds exact zeros.
    const auto size = lines[0].getSize();
    const auto late = tapCount - half;
    auto& t = settledTables;
    t.weights = {};
    t.delays = {};
    for (int i = 0; i < late; ++i)
    {
        const auto index = (std::size_t)i;
        const auto early = (std::size_t)std::min (i, maximumTaps - 1), partner = (std::size_t) (half + i);
        const auto hasEarly = i < half;
        t.weights[index] = {hasEarly ? tapWeight[early] * panLeftGain[early] : 0.0f, hasEarly ? tapWeight[early] * panRightGain[early] : 0.0f,
                            tapWeight[partner] * panLeftGain[partner], tapWeight[partner] * panRightGain[partner]};
        t.delays[index] = {hasEarly ? std::min (std::max (tapDelaySamples[early], 1), size - 6) : 1, std::min (std::max (tapDelaySamples[partner], 1), size - 6)};
    }

    // The pairs' delays side by side (early, late, early, late, ...), for the
    // index computation of the frames.
    t.tapDelay = {};
    for (int i = 0; i < late; ++i)
    {
        t.tapDelay[2 * (std::size_t)i] = t.delays[(std::size_t)i][0];
        t.tapDelay[2 * (std::size_t)i + 1] = t.delays[(std::size_t)i][1];
    }

    t.shortestDelay = size;
    for (int i = 0; i < late; ++i)
        t.shortestDelay = std::min ({t.shortestDelay, i < half ? t.delays[(std::size_t)i][0] : size, t.delays[(std::size_t)i][1]});
    t.half = half;
    t.lineSize = size;
    settledTablesStale = false;
}

void AlgorithmicReverbEarlyReflections::processSettled (const float* inLeft, const float* inRight, float* left, float* right, int numSamples, int half) noexcept
{
    // The taps' weights and delays change only with the taps, the pattern
    // or the lines' length: taken again only then.
    const auto size = lines[0].getSize();
    const auto late = tapCount - half;
    if (settledTablesStale || settledTables.half != half || settledTables.lineSize != size)
        makeSettledTables (half);
    const auto& weights = settledTables.weights;
    const auto& delays = settledTables.delays;
    const auto& tapDelay = settledTables.tapDelay;
    const auto shortestDelay = settledTables.shortestDelay;
    alignas (16) std::array<std::int32_t, 2 * maximumTaps> tapIndex;

    const auto cosine = _mm_set1_ps (stereoCosine), sine = _mm_set1_ps (stereoSine);
    const auto coefficients = _mm_setr_ps (filterCoefficients[0], filterCoefficients[0], filterCoefficients[1], filterCoefficients[1]);
    auto state = _mm_loadu_ps (filterState.data());

    // Four frames' sums, one vector per sum (early left, early right, late
    // left, late right), turned round to one vector per frame and through
    // the filters frame by frame; then the four frames' inputs written.
    const auto finishFour = [&] (__m128 earlyLeft, __m128 earlyRight, __m128 lateLeft, __m128 lateRight, int n)
    {
        _MM_TRANSPOSE4_PS (earlyLeft, earlyRight, lateLeft, lateRight);
        __m128 filtered[4]{earlyLeft, earlyRight, lateLeft, lateRight};

        // flushTiny four frames at a time (flushedAndClamped with no limit).
        constexpr auto noLimit = std::numeric_limits<float>::max();
        const __m128 x[2]{Sanitise::flushedAndClamped (_mm_loadu_ps (inLeft + n), noLimit), Sanitise::flushedAndClamped (_mm_loadu_ps (inRight + n), noLimit)};
        for (auto& frame : filtered)
            frame = state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (frame, state), coefficients));
        // Each frame's early plus late, per channel, four frames per vector.
        _MM_TRANSPOSE4_PS (filtered[0], filtered[1], filtered[2], filtered[3]);
        _mm_storeu_ps (left + n, Sanitise::flushedAndClamped (_mm_add_ps (filtered[0], filtered[2]), noLimit));
        _mm_storeu_ps (right + n, Sanitise::flushedAndClamped (_mm_add_ps (filtered[1], filtered[3]), noLimit));

        writeFourFrames (x[0], x[1]);
    };

    for (int n = 0; n < numSamples; ++n)
    {
        if (useEightFrames && n + 8 <= numSamples && shortestDelay >= 8)
        {
            // Eight frames' sums at once (every tap at least eight frames
            // back, so none reads a sample written among them), then the
            // two halves through finishFour.
            __m128 sums[2][4];

            // The steps for which every tap's eight reads lie inside its
            // store, one after the other (the reads move on by eight frames a
            // step, as the write position does, running on into the crossed
            // lines' copies past their end): their start addresses taken once
            // for the run. While the lines fill, a tap whose reads all lie
            // before the store's start reads silence (as gatherTap does
            // there) for as many steps as they stay there.
            const auto w = lines[0].getWriteIndex();
            const auto full = lines[0].isWrittenAround();
            // The steps' writes stop at the end of the lines (their lengths
            // are whole groups of eight, so runs written from a multiple
            // of eight meet it exactly; the eight frames that cross it go
            // the slow way).
            auto steps = std::min ((numSamples - n) / 8, (size - w) / 8);
            TapStarts starts;
            const auto* const crossedLeft = crossedLines[0].data();
            const auto* const crossedRight = crossedLines[1].data();
            if (full)
            {
                // Lines written all the way round: every tap starts inside
                // its line, w − delay wrapped (tapStart), and reads on into
                // the copy for as long as the steps' writes stay before the
                // end of the lines (fewer than N − w frames more).
                for (int i = 0; i < late; ++i)
                    for (std::size_t tap = 0; tap < 2; ++tap)
                    {
                        // (A missing early partner reads nothing.)
                        auto at = 0;
                        if (i < half || tap == 1)
                        {
                            at = w - delays[(std::size_t)i][tap];
                            at = at < 0 ? at + size : at;
                        }
                        starts[(std::size_t)i][tap] = {crossedLeft + at, crossedRight + at};
                    }
            }
            else
                for (int i = 0; i < late; ++i)
                    for (std::size_t tap = 0; tap < 2; ++tap)
                    {
                        // (A missing early partner reads nothing.)
                        const auto at = i < half || tap == 1 ? tapStart (w, delays[(std::size_t)i][tap], size, full) : 0;
                        if (at >= 0)
                        {
                            // Behind the write position, so its reads stay
                            // before the end of the line as long as the writes.
                            starts[(std::size_t)i][tap] = {crossedLeft + at, crossedRight + at};
                        }
                        else
                        {
                            // A run of eight that crosses the start (−8 < at) goes the slow way.
                            steps = std::min ({steps, -at / 8, silentSteps});
                            starts[(std::size_t)i][tap] = {silence.data(), silence.data()};
                        }
                    }
            if (steps > 0)
            {
                const EightFrameRun run{weights.data(),
                                        late,
                                        half,
                                        stereoCosine,
                                        stereoSine,
                                        coefficients,
                                        &state,
                                        {lines[0].getWritableData() + w, lines[1].getWritableData() + w, crossedLines[0].data() + w, crossedLines[1].data() + w},
                                        size};
                // Hall's pattern: eight pairs, each with its early tap.
                if (late == half && late == 8)
                    runEightFrameSteps<8> (starts, steps, shortestDelay >= 24, run, inLeft + n, inRight + n, left + n, right + n);
                else
                    runEightFrameSteps<0> (starts, steps, shortestDelay >= 24, run, inLeft + n, inRight + n, left + n, right + n);
                const auto end = w + 8 * steps;
                for (auto& line : lines)
                    line.setWriteState (end == size ? 0 : end, full || end == size);
                n += 8 * steps - 1;
                continue;
            }

            sumTapsEight (lines[0].getData(), lines[1].getData(), size, w, full, weights.data(), delays.data(), late, half, stereoCosine, stereoSine, sums);
            finishFour (sums[0][0], sums[0][1], sums[0][2], sums[0][3], n);
            finishFour (sums[1][0], sums[1][1], sums[1][2], sums[1][3], n + 4);
            n += 7;
            continue;
        }
        if (n + 4 <= numSamples && shortestDelay >= 4)
        {
            // Four frames at once, the vectors turned round: one vector per
            // sum (early left, early right, late left, late right) holds the
            // four frames, each built in tap order with the frame-by-frame
            // operations. Every tap is at least four frames back, so none of
            // the four reads a sample written among them.
            const auto w = lines[0].getWriteIndex();
            const auto* leftStore = lines[0].getData();
            const auto* rightStore = lines[1].getData();
            // Lines still filling (both are written together) read silence
            // where nothing was written since the reset: before the store's
            // start, as the frame-by-frame whole-sample reads do.
            const auto full = lines[0].isWrittenAround();
            const auto readFour = [size, w, full] (const float* store, int delay)
            {
                const auto at = tapStart (w, delay, size, full);
                if (at >= 0 && at + 3 < size)
                    return _mm_loadu_ps (store + at);
                alignas (16) float x[4];
                gatherTap<4> (store, at, size, x);
                return _mm_load_ps (x);
            };

            auto earlyLeft = _mm_setzero_ps(), earlyRight = _mm_setzero_ps(), lateLeft = _mm_setzero_ps(), lateRight = _mm_setzero_ps();
            for (int i = 0; i < late; ++i)
            {
                const auto& d = delays[(std::size_t)i];
                const auto& weight = weights[(std::size_t)i];
                const auto hasEarly = i < half;
                const auto eL = hasEarly ? readFour (leftStore, d[0]) : _mm_setzero_ps();
                const auto eR = hasEarly ? readFour (rightStore, d[0]) : _mm_setzero_ps();
                const auto lL = readFour (leftStore, d[1]), lR = readFour (rightStore, d[1]);
                earlyLeft = _mm_add_ps (earlyLeft, _mm_mul_ps (_mm_set1_ps (weight[0]), _mm_add_ps (_mm_mul_ps (eL, cosine), _mm_mul_ps (eR, sine))));
                earlyRight = _mm_add_ps (earlyRight, _mm_mul_ps (_mm_set1_ps (weight[1]), _mm_add_ps (_mm_mul_ps (eR, cosine), _mm_mul_ps (eL, sine))));
                lateLeft = _mm_add_ps (lateLeft, _mm_mul_ps (_mm_set1_ps (weight[2]), _mm_add_ps (_mm_mul_ps (lL, cosine), _mm_mul_ps (lR, sine))));
                lateRight = _mm_add_ps (lateRight, _mm_mul_ps (_mm_set1_ps (weight[3]), _mm_add_ps (_mm_mul_ps (lR, cosine), _mm_mul_ps (lL, sine))));
            }
            finishFour (earlyLeft, earlyRight, lateLeft, lateRight, n);
            n += 3;
            continue;
        }

        const auto xL = Sanitise::flushTiny (inLeft[n]);
        const auto xR = Sanitise::flushTiny (inRight[n]);

        // Both lines share one length and one write position: once they
        // have been written all the way round, every tap's index is the
        // write position less its delay, wrapped, computed for all taps at
        // once. Before that, readWholeSample's silence for what was not
        // written since the reset.
        const auto wrapped = lines[0].isWrittenAround();
        if (wrapped)
        {
            const auto w = _mm_set1_epi32 (lines[0].getWriteIndex());
            const auto n = _mm_set1_epi32 (size);
            for (std::size_t k = 0; k < (std::size_t)(2 * late); k += 4)
            {
                auto at = _mm_sub_epi32 (w, _mm_load_si128 ((const __m128i*)&tapDelay[k]));
                at = _mm_add_epi32 (at, _mm_and_si128 (_mm_cmplt_epi32 (at, _mm_setzero_si128()), n));
                _mm_store_si128 ((__m128i*)&tapIndex[k], at);
            }
        }
        const auto* leftStore = lines[0].getData();
        const auto* rightStore = lines[1].getData();

        auto sums = _mm_setzero_ps();
        for (int i = 0; i < late; ++i)
        {
            const auto& d = delays[(std::size_t)i];
            __m128 reads;
            if (wrapped)
            {
                const auto e = tapIndex[2 * (std::size_t)i], l = tapIndex[2 * (std::size_t)i + 1];
                reads = _mm_setr_ps (i < half ? leftStore[e] : 0.0f, i < half ? rightStore[e] : 0.0f, leftStore[l], rightStore[l]);
            }
            else
            {
                // Whole-sample reads, which see silence where nothing has been
                // written since a reset.
                const auto earlyLeft = i < half ? lines[0].readWholeSample (d[0]) : 0.0f;
                const auto earlyRight = i < half ? lines[1].readWholeSample (d[0]) : 0.0f;
                reads = _mm_setr_ps (earlyLeft, earlyRight, lines[0].readWholeSample (d[1]), lines[1].readWholeSample (d[1]));
            }
            const auto swapped = _mm_shuffle_ps (reads, reads, _MM_SHUFFLE (2, 3, 0, 1));
            const auto mixed = _mm_add_ps (_mm_mul_ps (reads, cosine), _mm_mul_ps (swapped, sine));
            sums = _mm_add_ps (sums, _mm_mul_ps (_mm_load_ps (weights[(std::size_t)i].data()), mixed));
        }

        state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (sums, state), coefficients));
        alignas (16) float filtered[4];
        _mm_store_ps (filtered, state);
        left[n] = Sanitise::flushTiny (filtered[0] + filtered[2]);
        right[n] = Sanitise::flushTiny (filtered[1] + filtered[3]);
        writeFrame (xL, xR);
    }
    _mm_storeu_ps (filterState.data(), state);
}
} // namespace marlume::fx
