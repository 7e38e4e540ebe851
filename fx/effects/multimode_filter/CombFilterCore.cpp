#include "fx/effects/multimode_filter/CombFilterCore.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/multimode_filter/FxFilterMode.h"
#include "fx/effects/multimode_filter/MultimodeFilterConfig.h"
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/FastVectorMathAvx.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;

constexpr double twoPi = 6.283185307179586476925;

float combLimit (double sanitisedRate) noexcept
{
    return Config::highestCutoffHz (sanitisedRate, FxFilterMode::comb);
}

float sanitiseCombFrequency (float f, double sanitisedRate) noexcept
{
    if (!std::isfinite (f))
        f = 8000.0f;
    return std::clamp (f, 20.0f, combLimit (sanitisedRate));
}

float clampUnit (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

/** A resting tap: the delay (already clamped to 3 .. the line's maximum) as
    whole samples back from the write position and the four-point Lagrange
    weights of its fraction, f = ceil(d) − d (exact in double). */
struct RestingTap
{
    double delay;
    std::int64_t whole;
    double weights[4];
};

RestingTap restingTap (double delay) noexcept
{
    const auto whole = std::ceil (delay);
    const auto f = whole - delay;
    return {delay, (std::int64_t)whole, {-f * (f - 1.0) * (f - 2.0) / 6.0, (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0, -(f + 1.0) * f * (f - 2.0) / 2.0,
                                         (f + 1.0) * f * (f - 1.0) / 6.0}};
}

/** The line's readAttachedSample at the tap's delay, the four points and weights
    found once for the tap rather than from the write position per read (the
    same taps; the weights within double rounding of readAttachedSample's). A line
    not yet written all the way round takes readAttachedSample itself. */
__attribute__ ((always_inline)) inline float readResting (const FractionalDelayLine& line, const RestingTap& tap) noexcept
{
    if (!line.isFull() || line.data == nullptr)
        return line.readAttachedSample (tap.delay);
    const auto n = (std::int64_t)line.size;
    auto i = (std::int64_t)line.writePosition - tap.whole;
    if (i < 0)
        i += n;
    const double xm1 = line.data[i == 0 ? n - 1 : i - 1];
    const double x0 = line.data[i];
    const double x1 = line.data[i + 1 >= n ? i + 1 - n : i + 1];
    const double x2 = line.data[i + 2 >= n ? i + 2 - n : i + 2];
    return (float)(xm1 * tap.weights[0] + x0 * tap.weights[1] + x1 * tap.weights[2] + x2 * tap.weights[3]);
}
} // namespace

void CombFilterCore::prepare (double rate, float cutoff, float newResonance, float newTone, CombFeedbackPolarity polarity)
{
    sampleRate = Config::sanitiseSampleRate (rate);
    const auto capacity = (size_t)std::ceil (0.06 * sampleRate) + 8;
    storage.assign (2 * capacity, 0.0f);
    const auto maximumDelay = std::clamp (0.06 * sampleRate, 3.0, (double)capacity - 3.0);
    lines[0].attach (storage.data(), capacity, maximumDelay);
    lines[1].attach (storage.data() + capacity, capacity, maximumDelay);

    negativePolarity = polarity == CombFeedbackPolarity::negative;
    wideReads = juce::SystemStats::hasAVX();
    dcCoefficient = (float)std::exp (-twoPi * 5.0 / sampleRate);
    delaySmoothing = (float)(1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    envelopeDecay = (float)std::exp (-1.0 / (0.05 * sampleRate));
    holdLength = Config::rampSamples (0.5, sampleRate);

    cutoffHz = sanitiseCombFrequency (cutoff, sampleRate);
    tone = clampUnit (newTone);
    resonance = -1.0f; // forces the feedback to be set
    setResonance (newResonance, true);
    recomputeDamping (true);
    prepared = true;
    updateDelayTarget (true);
    reset();
}

void CombFilterCore::setWideReads (bool enabled) noexcept
{
    wideReads = enabled && juce::SystemStats::hasAVX();
}

void CombFilterCore::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    dampingState = {};
    dcState = {};
    feedbackRamp.settle();
    dampingRamp.settle();
    currentDelay = tapADelay = tapBDelay = targetDelay;
    crossfadeRemaining = 0;
    crossfadePosition = 1.0f;
    crossfadeIncrement = 0.0f;
    tailEnvelope = 0.0f;
    holdCounter = 0;
    tailActive = false;
    acceptingInput = true;
}

float CombFilterCore::dampingCoefficientFor (float hz) const noexcept
{
    return (float)(1.0 - std::exp (-twoPi * (double)hz / sampleRate));
}

void CombFilterCore::recomputeDamping (bool immediate) noexcept
{
    const auto upper = (float)std::min (0.45 * sampleRate, 18000.0);
    dampingHz = std::clamp (std::max (1.5f * cutoffHz, 900.0f * std::pow (20.0f, 1.0f - tone * tone)), 900.0f, upper);
    const auto c = dampingCoefficientFor (dampingHz);
    if (immediate)
        dampingRamp.setCurrentAndTargetValue (c);
    else
        dampingRamp.restart (c, Config::rampSamples (0.03, sampleRate));
}

void CombFilterCore::setResonance (float newResonance, bool immediate) noexcept
{
    const auto r = clampUnit (newResonance);
    if (!immediate && std::abs (r - resonance) <= 1.0e-6f)
        return;
    resonance = r;
    const auto feedback = (negativePolarity ? -0.985f : 0.985f) * r * r;
    if (immediate)
        feedbackRamp.setCurrentAndTargetValue (feedback);
    else
        feedbackRamp.restart (feedback, Config::rampSamples (0.05, sampleRate));
}

void CombFilterCore::setTone (float newTone) noexcept
{
    const auto t = clampUnit (newTone);
    if (std::abs (t - tone) <= 1.0e-6f)
        return;
    tone = t;
    recomputeDamping (false);
    updateDelayTarget (false);
}

void CombFilterCore::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto f = sanitiseCombFrequency (Config::effectiveCutoffHz (cutoff, semitoneOffset, pitch, keyTrack, FxFilterMode::comb, sampleRate),
                                          sampleRate);
    if (std::abs (f - cutoffHz) <= 1.0e-5f)
        return;
    cutoffHz = f;
    recomputeDamping (false);
    updateDelayTarget (false);
}

double CombFilterCore::loopDelayFor (float f, float c) const noexcept
{
    const auto sr = (float)sampleRate;
    const auto w = (float)twoPi * f / sr;
    double delay = sampleRate / 8000.0;
    if (w > 0.0f && std::isfinite (w))
    {
        const auto p = c > 1.0f ? 0.0f : c < 1.0e-5f ? 0.99999f
                                                     : 1.0f - c;
        const auto r = dcCoefficient;
        const auto sinW = std::sin (w), cosW = std::cos (w);
        const auto phaseLowPass = std::atan2 (p * sinW, 1.0f - p * cosW);
        const auto phaseDc = std::atan2 (sinW, 1.0f - cosW) - std::atan2 (r * sinW, 1.0f - r * cosW);
        delay = sampleRate / (double)f + (double)((phaseDc - phaseLowPass) / w);
    }
    const auto upper = lines[0].isAttached() ? lines[0].maximumDelaySamples : 0.06 * sampleRate;
    return std::clamp (delay, 3.0, std::max (3.0, upper));
}

void CombFilterCore::updateDelayTarget (bool immediate) noexcept
{
    const auto d = loopDelayFor (cutoffHz, dampingRamp.getTargetValue());
    if (immediate || !prepared)
    {
        currentDelay = targetDelay = tapADelay = tapBDelay = d;
        crossfadeRemaining = 0;
        crossfadePosition = 1.0f;
        return;
    }

    const auto jump = std::abs (12.0 * std::log2 (d / std::max (3.0, targetDelay)));
    targetDelay = d;
    if (jump < 1.0)
        return;

    tapADelay = crossfadeRemaining > 0 ? tapADelay + (tapBDelay - tapADelay) * (double)crossfadePosition : currentDelay;
    tapBDelay = d;
    crossfadeRemaining = Config::rampSamples (0.06, sampleRate);
    crossfadePosition = 0.0f;
    crossfadeIncrement = 1.0f / (float)crossfadeRemaining;
}

float CombFilterCore::readTap (const FractionalDelayLine& line, const TapFrame& frame) const noexcept
{
    if (!line.isAttached())
        return 0.0f;
    const auto limit = [&line] (double d)
    { return std::isfinite (d) ? std::clamp (d, 3.0, std::max (3.0, line.maximumDelaySamples)) : 3.0; };
    if (frame.crossfading)
    {
        const auto a = line.readAttachedSample (limit (frame.delayA));
        const auto b = line.readAttachedSample (limit (frame.delayB));
        return a + (b - a) * frame.fade;
    }
    return line.readAttachedSample (limit (frame.delayB));
}

namespace
{
/** Lane by lane: x, or 0 where x is not finite. */
__attribute__ ((always_inline)) inline __m128 finiteOrZero (__m128 x) noexcept
{
    return _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (3.4028235e38f)), x);
}

/** std::clamp (x, -32, 32) lane by lane, for finite x. */
__attribute__ ((always_inline)) inline __m128 clamp32 (__m128 x) noexcept
{
    return _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-32.0f)), _mm_set1_ps (32.0f));
}

/** The value written back into the line for filtered loop outputs and
    inputs (any lanes): the saturated feedback plus the input, non-finite as
    0. The saturation is FastVectorMath::tanh (within 1.5e-7 of tanh,
    relative). */
__attribute__ ((always_inline)) inline __m128 feedbackWrite (__m128 filtered, __m128 inputs, __m128 feedback) noexcept
{
    const auto onePointFive = _mm_set1_ps (1.5f);
    const auto saturated = _mm_div_ps (FastVectorMath::tanh (_mm_mul_ps (onePointFive, clamp32 (filtered))), onePointFive);
    return finiteOrZero (_mm_add_ps (_mm_mul_ps (saturated, feedback), inputs));
}
} // namespace

template <bool guarded>
__m128 CombFilterCore::filterStep (LoopLanes& lanes, __m128 taps, __m128 damping, __m128 dc) noexcept
{
    // lp += (tap - lp) c, y = dc (previous y + lp - previous lp), as the
    // scalar loop does it, with its guards: a non-finite tap, low-pass or
    // output becomes 0, an output below 1e-25 becomes 0.
    if constexpr (guarded)
        taps = finiteOrZero (taps);
    lanes.damping = _mm_add_ps (lanes.damping, _mm_mul_ps (_mm_sub_ps (taps, lanes.damping), damping));
    if constexpr (guarded)
        lanes.damping = finiteOrZero (lanes.damping);
    auto y = _mm_mul_ps (dc, _mm_sub_ps (_mm_add_ps (lanes.previousOutput, lanes.damping), lanes.previousInput));
    y = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), y), _mm_set1_ps (1.0e-25f)), y);
    if constexpr (guarded)
        y = finiteOrZero (y);
    lanes.previousInput = lanes.damping;
    lanes.previousOutput = y;
    return y;
}

void CombFilterCore::followTail (float inputPeak, float outputPeak) noexcept
{
    tailEnvelope = std::max (tailEnvelope * envelopeDecay, outputPeak);
    if (inputPeak > 1.0e-7f || tailEnvelope > tailThreshold)
    {
        tailActive = true;
        holdCounter = 0;
    }
    else if (tailActive && ++holdCounter >= holdLength)
        tailActive = false;
}

void CombFilterCore::followTailFour (__m128 inputPeaks, __m128 outputPeaks) noexcept
{
    alignas (16) float inputs[4], outputs[4];
    _mm_store_ps (inputs, inputPeaks);
    _mm_store_ps (outputs, outputPeaks);
    if (inputs[3] > 1.0e-7f)
    {
        // The last sample takes input, which leaves the tail active with its
        // hold counter at 0 whatever the first three did: only the envelope
        // has to step through all four.
        for (int k = 0; k < 4; ++k)
            tailEnvelope = std::max (tailEnvelope * envelopeDecay, outputs[k]);
        tailActive = true;
        holdCounter = 0;
        return;
    }
    for (int k = 0; k < 4; ++k)
        followTail (inputs[k], outputs[k]);
}

template <typename ReadTap>
__attribute__ ((always_inline)) inline std::pair<float, float> CombFilterCore::runSample (float left, float right, bool takeInput, float feedback, float c,
                                                                                          ReadTap readTap) noexcept
{
    const float inputs[2]{takeInput ? Config::sanitiseInput (left) : 0.0f, takeInput ? Config::sanitiseInput (right) : 0.0f};
    const auto tap0 = readTap (0);
    const auto tap1 = readTap (1);

    LoopLanes lanes{_mm_setr_ps (dampingState[0], dampingState[1], 0.0f, 0.0f), _mm_setr_ps (dcState[0].previousInput, dcState[1].previousInput, 0.0f, 0.0f),
                    _mm_setr_ps (dcState[0].previousOutput, dcState[1].previousOutput, 0.0f, 0.0f)};
    const auto filtered = filterStep (lanes, _mm_setr_ps (tap0, tap1, 0.0f, 0.0f), _mm_set1_ps (c), _mm_set1_ps (dcCoefficient));
    const auto written = feedbackWrite (filtered, _mm_setr_ps (inputs[0], inputs[1], 0.0f, 0.0f), _mm_set1_ps (feedback));

    alignas (16) float values[5][4];
    _mm_store_ps (values[0], lanes.damping);
    _mm_store_ps (values[1], lanes.previousInput);
    _mm_store_ps (values[2], lanes.previousOutput);
    _mm_store_ps (values[3], written);
    _mm_store_ps (values[4], clamp32 (filtered));
    for (size_t ch = 0; ch < 2; ++ch)
    {
        dampingState[ch] = values[0][ch];
        dcState[ch] = {values[1][ch], values[2][ch]};
        lines[ch].write (values[3][ch]);
    }

    const auto outputs = values[4];
    followTail (std::max (std::abs (inputs[0]), std::abs (inputs[1])), std::max (std::abs (outputs[0]), std::abs (outputs[1])));
    return {outputs[0], outputs[1]};
}

namespace
{
/** readResting's Lagrange sums in double for the four samples whose taps
    start at q - 1 .. q + 2, two samples per SSE vector, in the same order of
    operations. */
struct NarrowTaps
{
    __m128d w0, w1, w2, w3;

    explicit NarrowTaps (const double (&w)[4]) noexcept
        : w0 (_mm_set1_pd (w[0])), w1 (_mm_set1_pd (w[1])), w2 (_mm_set1_pd (w[2])), w3 (_mm_set1_pd (w[3]))
    {
    }

    __attribute__ ((always_inline)) __m128 operator() (const float* q) const noexcept
    {
        const auto pairAt = [] (const float* x) { return _mm_cvtps_pd (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (x))); };
        const auto twoTaps = [&] (const float* x)
        {
            const auto sum = _mm_add_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (pairAt (x - 1), w0), _mm_mul_pd (pairAt (x), w1)), _mm_mul_pd (pairAt (x + 1), w2)),
                                         _mm_mul_pd (pairAt (x + 2), w3));
            return _mm_cvtpd_ps (sum);
        };
        return _mm_movelh_ps (twoTaps (q), twoTaps (q + 2));
    }

    /** Four samples' line writes for each channel, one channel at a time. */
    __attribute__ ((always_inline)) static void writeBack (float* toLeft, float* toRight, __m128 filteredLeft, __m128 filteredRight, __m128 inputLeft,
                                                          __m128 inputRight, __m128 feedback) noexcept
    {
        _mm_storeu_ps (toLeft, feedbackWrite (filteredLeft, inputLeft, feedback));
        _mm_storeu_ps (toRight, feedbackWrite (filteredRight, inputRight, feedback));
    }
};

/** NarrowTaps with the four samples in one AVX vector of doubles (lane by
    lane the same operations, so the same sums). */
struct WideTaps
{
    __m256d w0, w1, w2, w3;

    __attribute__ ((target ("avx"))) explicit WideTaps (const double (&w)[4]) noexcept
        : w0 (_mm256_set1_pd (w[0])), w1 (_mm256_set1_pd (w[1])), w2 (_mm256_set1_pd (w[2])), w3 (_mm256_set1_pd (w[3]))
    {
    }

    __attribute__ ((target ("avx"))) __m128 operator() (const float* q) const noexcept
    {
        // (No lambda here: it would not take the function's target.)
        const auto x0 = _mm256_cvtps_pd (_mm_loadu_ps (q - 1)), x1 = _mm256_cvtps_pd (_mm_loadu_ps (q));
        const auto x2 = _mm256_cvtps_pd (_mm_loadu_ps (q + 1)), x3 = _mm256_cvtps_pd (_mm_loadu_ps (q + 2));
        const auto sum = _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (x0, w0), _mm256_mul_pd (x1, w1)), _mm256_mul_pd (x2, w2)),
                                        _mm256_mul_pd (x3, w3));
        return _mm256_cvtpd_ps (sum);
    }

    /** NarrowTaps::writeBack with both channels' four samples in one AVX
        vector: feedbackWrite's operations lane by lane, with
        FastVectorMathAvx's tanh (the four-lane one's values), so the same
        values. */
    __attribute__ ((target ("avx"))) static void writeBack (float* toLeft, float* toRight, __m128 filteredLeft, __m128 filteredRight, __m128 inputLeft,
                                                           __m128 inputRight, __m128 feedback) noexcept
    {
        // (No lambda here: it would not take the function's target.)
        const auto both = _mm256_insertf128_ps (_mm256_castps128_ps256 (filteredLeft), filteredRight, 1);
        const auto inputs = _mm256_insertf128_ps (_mm256_castps128_ps256 (inputLeft), inputRight, 1);
        const auto feedbackLanes = _mm256_insertf128_ps (_mm256_castps128_ps256 (feedback), feedback, 1);
        const auto filtered = _mm256_min_ps (_mm256_max_ps (both, _mm256_set1_ps (-32.0f)), _mm256_set1_ps (32.0f));
        const auto onePointFive = _mm256_set1_ps (1.5f);
        const auto saturated = _mm256_div_ps (FastVectorMathAvx::tanh (_mm256_mul_ps (onePointFive, filtered)), onePointFive);
        const auto written = _mm256_add_ps (_mm256_mul_ps (saturated, feedbackLanes), inputs);
        const auto finite = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), written), _mm256_set1_ps (3.4028235e38f), _CMP_LE_OS);
        const auto kept = _mm256_and_ps (finite, written);
        _mm_storeu_ps (toLeft, _mm256_castps256_ps128 (kept));
        _mm_storeu_ps (toRight, _mm256_extractf128_ps (kept, 1));
    }
};
} // namespace

int CombFilterCore::processChunks (float* left, float* right, int n, bool takeInput, bool inputsHeld, float feedback, float c, std::int64_t whole,
                                   const double (&weights)[4]) noexcept
{
    if (wideReads)
        return processChunksWide (left, right, n, takeInput, inputsHeld, feedback, c, whole, weights);
    return chunkLoop (left, right, n, takeInput, inputsHeld, feedback, c, whole, NarrowTaps (weights));
}

int CombFilterCore::processChunksWide (float* left, float* right, int n, bool takeInput, bool inputsHeld, float feedback, float c, std::int64_t whole,
                                       const double (&weights)[4]) noexcept
{
    return chunkLoop (left, right, n, takeInput, inputsHeld, feedback, c, whole, WideTaps (weights));
}

template <typename FourTaps>
int CombFilterCore::chunkLoop (float* left, float* right, int n, bool takeInput, bool inputsHeld, float feedback, float c, std::int64_t whole,
                               FourTaps fourTaps) noexcept
{
    const auto size = (std::int64_t)lines[0].size;
    const float* data[2]{lines[0].data, lines[1].data};
    const auto damping = _mm_set1_ps (c), dc = _mm_set1_ps (dcCoefficient), feedbackLanes = _mm_set1_ps (feedback);
    const auto signBit = _mm_set1_ps (-0.0f);
    // Inputs held to ±32 and finite already: the guard would change nothing.
    const auto sanitised = [inputsHeld] (__m128 x) { return inputsHeld ? x : clamp32 (finiteOrZero (x)); };

    LoopLanes lanes{_mm_setr_ps (dampingState[0], dampingState[1], 0.0f, 0.0f), _mm_setr_ps (dcState[0].previousInput, dcState[1].previousInput, 0.0f, 0.0f),
                    _mm_setr_ps (dcState[0].previousOutput, dcState[1].previousOutput, 0.0f, 0.0f)};

    // The steps below go unguarded. Every value the line holds was written
    // through feedbackWrite (within ±33: an input held to ±32 plus at most
    // 0.985 of a tanh over 1.5) or cleared, so the Lagrange taps stay within
    // ±42; the low-pass, a blend of its last value and the tap, stays within
    // the larger of the two; and the DC blocker's output within
    // 84 / (1 - dc) (below 2e6 at any rate). From finite states within
    // loopStateBound no step can give anything non-finite, so the guards
    // would change nothing; states outside it go sample by sample.
    {
        const auto bound = _mm_set1_ps (loopStateBound);
        const auto within = [&] (__m128 x) { return _mm_cmple_ps (_mm_andnot_ps (signBit, x), bound); };
        if (_mm_movemask_ps (_mm_and_ps (_mm_and_ps (within (lanes.damping), within (lanes.previousInput)), within (lanes.previousOutput))) != 0xF)
            return 0;
    }

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto writeAt = (std::int64_t)lines[0].writePosition;
        auto p = writeAt - whole;
        if (p < 0)
            p += size;
        // Reads or writes that would wrap round the ring go sample by sample.
        if (p < 1 || p + 6 > size || writeAt + 4 > size || (std::int64_t)lines[1].writePosition != writeAt)
            break;

        const auto inputLeft = takeInput ? sanitised (_mm_loadu_ps (left + i)) : _mm_setzero_ps();
        const auto inputRight = takeInput ? sanitised (_mm_loadu_ps (right + i)) : _mm_setzero_ps();
        const auto tapsLeft = fourTaps (data[0] + p);
        const auto tapsRight = fourTaps (data[1] + p);

        // The filters sample by sample, (left, right) in lanes 0 and 1.
        const auto early = _mm_unpacklo_ps (tapsLeft, tapsRight), late = _mm_unpackhi_ps (tapsLeft, tapsRight);
        const auto y0 = filterStep<false> (lanes, early, damping, dc);
        const auto y1 = filterStep<false> (lanes, _mm_movehl_ps (early, early), damping, dc);
        const auto y2 = filterStep<false> (lanes, late, damping, dc);
        const auto y3 = filterStep<false> (lanes, _mm_movehl_ps (late, late), damping, dc);
        const auto first = _mm_unpacklo_ps (y0, y1), second = _mm_unpacklo_ps (y2, y3);
        const auto filteredLeft = _mm_movelh_ps (first, second), filteredRight = _mm_movehl_ps (second, first);

        FourTaps::writeBack (lines[0].data + writeAt, lines[1].data + writeAt, filteredLeft, filteredRight, inputLeft, inputRight, feedbackLanes);
        const auto next = (std::uint64_t)(writeAt + 4 == size ? 0 : writeAt + 4);
        lines[0].writePosition = lines[1].writePosition = next;

        const auto outputLeft = clamp32 (filteredLeft), outputRight = clamp32 (filteredRight);
        _mm_storeu_ps (left + i, outputLeft);
        _mm_storeu_ps (right + i, outputRight);

        followTailFour (_mm_max_ps (_mm_andnot_ps (signBit, inputLeft), _mm_andnot_ps (signBit, inputRight)),
                        _mm_max_ps (_mm_andnot_ps (signBit, outputLeft), _mm_andnot_ps (signBit, outputRight)));
    }

    alignas (16) float values[3][4];
    _mm_store_ps (values[0], lanes.damping);
    _mm_store_ps (values[1], lanes.previousInput);
    _mm_store_ps (values[2], lanes.previousOutput);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        dampingState[ch] = values[0][ch];
        dcState[ch] = {values[1][ch], values[2][ch]};
    }
    return i;
}

std::pair<float, float> CombFilterCore::processStereo (float left, float right, bool acceptInput) noexcept
{
    if (!prepared)
        return {0.0f, 0.0f};

    TapFrame frame;
    if (crossfadeRemaining > 0)
        frame = {tapADelay, tapBDelay, crossfadePosition, true};
    else
    {
        dsp::DoubleOnePoleSmoother::approach (currentDelay, targetDelay, (double)delaySmoothing, {1.0e-7, true});
        frame = {currentDelay, currentDelay, 1.0f, false};
    }

    const auto feedback = feedbackRamp.getNextValue();
    const auto c = std::clamp (dampingRamp.getNextValue(), 1.0e-5f, 1.0f);
    const auto takeInput = acceptInput && acceptingInput;

    std::pair<float, float> y;
    if (frame.crossfading)
        y = runSample (left, right, takeInput, feedback, c, [this, &frame] (size_t ch) { return readTap (lines[ch], frame); });
    else
    {
        // One tap per channel: the resting read processBlock takes, so that
        // a block and its samples one by one give the same values.
        const auto tap = restingTap (std::isfinite (frame.delayB) ? std::clamp (frame.delayB, 3.0, std::max (3.0, lines[0].maximumDelaySamples)) : 3.0);
        const auto attached = lines[0].isAttached() && lines[1].isAttached();
        y = runSample (left, right, takeInput, feedback, c, [this, &tap, attached] (size_t ch) { return attached ? readResting (lines[ch], tap) : 0.0f; });
    }

    if (crossfadeRemaining > 0)
    {
        crossfadePosition += crossfadeIncrement;
        if (--crossfadeRemaining == 0)
        {
            crossfadePosition = 1.0f;
            currentDelay = tapADelay = tapBDelay;
        }
    }
    return y;
}

bool CombFilterCore::isSettled() const noexcept
{
    return prepared && crossfadeRemaining == 0 && currentDelay == targetDelay && feedbackRamp.holdsValue() && dampingRamp.holdsValue();
}

void CombFilterCore::processBlock (float* left, float* right, int n, bool acceptInput, bool inputsHeld) noexcept
{
    // What processStereo does per sample with the delay settled: the same
    // resting tap (clamped as readTap clamps it), feedback and damping for
    // every sample.
    const auto feedback = feedbackRamp.getCurrentValue();
    const auto c = std::clamp (dampingRamp.getCurrentValue(), 1.0e-5f, 1.0f);
    const auto takeInput = acceptInput && acceptingInput;
    const auto tap = restingTap (std::isfinite (currentDelay) ? std::clamp (currentDelay, 3.0, std::max (3.0, lines[0].maximumDelaySamples)) : 3.0);
    const auto attached = lines[0].isAttached() && lines[1].isAttached();
    // A tap at least six whole samples back lets four samples read the line
    // before any of them writes it: those go four at a time.
    const auto chunked = attached && tap.whole >= 6;
    for (int i = 0; i < n;)
    {
        if (chunked && lines[0].isFull() && lines[1].isFull())
        {
            i += processChunks (left + i, right + i, n - i, takeInput, inputsHeld, feedback, c, tap.whole, tap.weights);
            if (i >= n)
                break;
        }
        std::tie (left[i], right[i]) = runSample (left[i], right[i], takeInput, feedback, c,
                                                  [this, &tap, attached] (size_t ch) { return attached ? readResting (lines[ch], tap) : 0.0f; });
        ++i;
    }
    feedbackRamp.skipHeld (n);
    dampingRamp.skipHeld (n);
}
} // namespace marlume::fx
