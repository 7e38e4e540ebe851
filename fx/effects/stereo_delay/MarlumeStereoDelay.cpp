#include "fx/effects/stereo_delay/MarlumeStereoDelay.h"

#include "common/OnePoleSmoother.h"
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/FastVectorMathAvx.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float halfPi = 1.5707963267948966f;

/** Finite and within ±limit (a NaN fails the comparison). */
bool withinLimit (float x) noexcept
{
    return std::abs (x) <= MarlumeStereoDelay::limit;
}

float flushTiny (float x, float floor) noexcept
{
    return std::abs (x) < floor ? 0.0f : x;
}

[[gnu::noinline]] float softLimitAbove (float x) noexcept
{
    if (!std::isfinite (x))
        return 0.0f;
    const auto magnitude = std::abs (x);
    return std::copysign (0.9f + 0.6f * std::tanh ((magnitude - 0.9f) / 0.6f), x);
}

/** x itself within ±0.9 (the common case, inline), a tanh knee above, 0 for
    a non-finite x. */
inline float softLimit (float x) noexcept
{
    return std::abs (x) <= 0.9f ? x : softLimitAbove (x);
}

/** The controls' glide lands within 1e-7 of its target. */
void approach (float& value, float target, float coefficient) noexcept
{
    dsp::OnePoleSmoother::approach (value, target, coefficient, {1.0e-7f});
}
} // namespace

namespace
{
/** The settled four-point read of processSettledRun for four samples at a
    time (taps x[i] .. x[i + 3] for sample i), each lane the SSE pair's
    operations in the same order; returns the samples it did. */
__attribute__ ((target ("avx"))) int readSettledFours (const float* x, const std::array<double, 4>& weights, float* out, int n) noexcept
{
    const auto w0 = _mm256_set1_pd (weights[0]), w1 = _mm256_set1_pd (weights[1]);
    const auto w2 = _mm256_set1_pd (weights[2]), w3 = _mm256_set1_pd (weights[3]);
    const auto signBit = _mm256_set1_pd (-0.0), largest = _mm256_set1_pd (DBL_MAX);
    auto i = 0;
    for (; i + 4 <= n; i += 4)
    {
        auto y = _mm256_add_pd (_mm256_setzero_pd(), _mm256_mul_pd (w0, _mm256_cvtps_pd (_mm_loadu_ps (x + i))));
        y = _mm256_add_pd (y, _mm256_mul_pd (w1, _mm256_cvtps_pd (_mm_loadu_ps (x + i + 1))));
        y = _mm256_add_pd (y, _mm256_mul_pd (w2, _mm256_cvtps_pd (_mm_loadu_ps (x + i + 2))));
        y = _mm256_add_pd (y, _mm256_mul_pd (w3, _mm256_cvtps_pd (_mm_loadu_ps (x + i + 3))));
        const auto finite = _mm256_cmp_pd (_mm256_andnot_pd (signBit, y), largest, _CMP_LE_OQ);
        _mm_storeu_ps (out + i, _mm256_cvtpd_ps (_mm256_and_pd (finite, y)));
    }
    return i;
}

#define MARLUME_STEREO_DELAY_AVX __attribute__ ((target ("avx"), always_inline)) inline

MARLUME_STEREO_DELAY_AVX __m256 magnitudeEight (__m256 x) noexcept
{
    return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
}

/** x, or 0 where |x| < 1e-30. */
MARLUME_STEREO_DELAY_AVX __m256 flushEight (__m256 x) noexcept
{
    return _mm256_andnot_ps (_mm256_cmp_ps (magnitudeEight (x), _mm256_set1_ps (1.0e-30f), _CMP_LT_OQ), x);
}

/** Four samples' lefts (odd = false) or rights from (left, right) pairs. */
inline __m128 sideOfPairs (const float* pairs, bool odd) noexcept
{
    const auto a = _mm_load_ps (pairs), b = _mm_load_ps (pairs + 4);
    return odd ? _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)) : _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
}

MARLUME_STEREO_DELAY_AVX __m256 sideOfPairsEight (const float* pairs, bool odd) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (sideOfPairs (pairs, odd)), sideOfPairs (pairs + 8, odd), 1);
}

/** The width and ducking stage of processSettledRun for eight samples at a
    time, lane for lane its four-lane operations (FastVectorMathAvx's exp is
    FastVectorMath's bit for bit); `pairs` holds the filtered (left, right)
    pairs, `envelope` the ducking envelopes, each gain exp (scale × envelope).
    Returns the samples it did; `bad` is set when a filtered value or an
    output left ±limit. */
__attribute__ ((target ("avx"))) int widenAndDuckEights (const float* pairs, const float* envelope, bool duck, float scale, float width, float limit,
                                                         float* wetL, float* wetR, int n, bool& bad) noexcept
{
    const auto half = _mm256_set1_ps (0.5f), widthLanes = _mm256_set1_ps (width), limitLanes = _mm256_set1_ps (limit);
    const auto scaleLanes = _mm256_set1_ps (scale);
    auto outside = _mm256_setzero_ps();
    auto i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto fL = sideOfPairsEight (pairs + 2 * i, false), fR = sideOfPairsEight (pairs + 2 * i, true);
        outside = _mm256_or_ps (outside, _mm256_or_ps (_mm256_cmp_ps (magnitudeEight (fL), limitLanes, _CMP_GT_OQ),
                                                       _mm256_cmp_ps (magnitudeEight (fR), limitLanes, _CMP_GT_OQ)));
        const auto mid = _mm256_mul_ps (half, _mm256_add_ps (fL, fR));
        const auto side = _mm256_mul_ps (_mm256_mul_ps (half, _mm256_sub_ps (fL, fR)), widthLanes);
        const auto k = duck ? FastVectorMathAvx::exp (_mm256_mul_ps (scaleLanes, _mm256_loadu_ps (envelope + i))) : _mm256_set1_ps (1.0f);
        const auto outL = flushEight (_mm256_mul_ps (k, _mm256_add_ps (mid, side)));
        const auto outR = flushEight (_mm256_mul_ps (k, _mm256_sub_ps (mid, side)));
        outside = _mm256_or_ps (outside, _mm256_or_ps (_mm256_cmp_ps (magnitudeEight (outL), limitLanes, _CMP_NLE_UQ),
                                                       _mm256_cmp_ps (magnitudeEight (outR), limitLanes, _CMP_NLE_UQ)));
        _mm256_storeu_ps (wetL + i, outL);
        _mm256_storeu_ps (wetR + i, outR);
    }
    bad = _mm256_movemask_ps (outside) != 0;
    return i;
}
#undef MARLUME_STEREO_DELAY_AVX
} // namespace

void MarlumeStereoDelay::setWideReads (bool enabled) noexcept
{
    wideReads = enabled && juce::SystemStats::hasAVX();
}

void MarlumeStereoDelay::prepare (double rate, std::uint64_t seed)
{
    wideReads = juce::SystemStats::hasAVX();
    sampleRate = StereoDelayConfig::clampSampleRate (rate);
    smoothingCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * sampleRate)));

    lines.prepare (sampleRate);
    timeController.prepare (sampleRate);

    routingSampleRate = sampleRate;
    routingStart = routingTarget = routing != 0 ? 1.0f : 0.0f;
    routingCounter = 0;
    routingLength = std::max (1, (int)std::lround (0.1f * sampleRate));
    routingFading = false;
    routingFadeEnabled = true;

    toneSampleRate = sampleRate;
    toneSmoothing = (float)(1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    toneReady = true;
    updateToneTargets();
    highPassCoefficient = highPassTarget;
    lowPassCoefficient = lowPassTarget;
    previousInput = highPassState = lowPassState = {};

    character.prepare (sampleRate, seed);
    ducking.prepare (sampleRate);

    prepared = true;
    reset();
}

void MarlumeStereoDelay::release()
{
    lines.release();
    prepared = false;
}

void MarlumeStereoDelay::updateToneTargets() noexcept
{
    const auto w = std::min (22000.0, 0.475 * toneSampleRate);
    const auto floorHz = std::min (500.0, w);
    highCutInForce = (float)std::max (floorHz, std::min (w, (double)highCutHz));
    const auto u = std::min (2000.0, 0.8 * (double)highCutInForce);
    lowCutInForce = (float)std::clamp ((double)lowCutHz, std::min (20.0, u), u);
    highPassTarget = (float)std::exp (-twoPi * lowCutInForce / toneSampleRate);
    lowPassTarget = (float)(1.0 - std::exp (-twoPi * highCutInForce / toneSampleRate));
    toneSettled = false;
}

void MarlumeStereoDelay::setMixGains (float mix) noexcept
{
    const auto m = std::isfinite (mix) ? std::clamp (mix, 0.0f, 1.0f) : 0.0f;
    dryGain = std::max (0.0f, std::cos (m * halfPi));
    wetGain = std::max (0.0f, std::sin (m * halfPi));
}

void MarlumeStereoDelay::setParameters (const StereoDelayParameters& input) noexcept
{
    const auto p = StereoDelayConfig::sanitiseParameters (input);
    current = p;
    timeController.applyParameterState (p, true);

    routing = p.routing < 2 ? p.routing : 0;
    const auto r = routing != 0 ? 1.0f : 0.0f;
    if (routingFadeEnabled)
    {
        if (std::abs (r - routingTarget) > 1.0e-6f)
        {
            routingStart = routingValue();
            routingTarget = r;
            routingCounter = 0;
            routingLength = std::max (1, (int)std::lround (0.1f * routingSampleRate));
            routingFading = std::abs (routingStart - r) > 1.0e-6f;
        }
    }
    else
    {
        routingStart = routingTarget = r;
    }

    const auto low = std::isfinite (p.lowCutHz) ? p.lowCutHz : 90.0f;
    const auto high = std::isfinite (p.highCutHz) ? p.highCutHz : 10000.0f;
    if (low != lowCutHz || high != highCutHz)
    {
        lowCutHz = low;
        highCutHz = high;
        if (toneReady)
            updateToneTargets();
    }

    character.setType (p.character);
    character.setAmountTarget (p.characterAmount);

    if (!prepared)
    {
        smoothedFeedback = p.feedback;
        smoothedCross = p.crossFeedback;
        smoothedWidth = p.width;
        smoothedDucking = p.ducking;
        smoothedMix = p.mix;
        setMixGains (p.mix);
        applyCurrentContinuousParameters();
    }
}

void MarlumeStereoDelay::applyCurrentContinuousParameters() noexcept
{
    const auto f = std::isfinite (smoothedFeedback) ? std::clamp (smoothedFeedback, 0.0f, 1.0f) : 0.0f;
    if (f != feedbackAmount)
    {
        feedbackAmount = f;
        feedbackGain = 0.995f * f;
    }

    const auto c = std::isfinite (smoothedCross) ? std::clamp (smoothedCross, 0.0f, 1.0f) : 0.0f;
    if (c != crossAmount)
    {
        crossAmount = c;
        const auto a = std::max (0.0f, std::cos (c * halfPi));
        const auto b = std::max (0.0f, std::sin (c * halfPi));
        const auto n = std::max (1.0f, a + b);
        directGain = a / n;
        crossGain = b / n;
    }

    widthInForce = std::isfinite (smoothedWidth) ? std::clamp (smoothedWidth, 0.0f, 2.0f) : 1.0f;

    ducking.amount = std::isfinite (smoothedDucking) ? std::clamp (smoothedDucking, 0.0f, 1.0f) : 0.0f;
    if (ducking.amount <= 0.0f)
        ducking.envelope = 0.0f;
}

void MarlumeStereoDelay::advanceContinuousParameters() noexcept
{
    // Every smoother on its target: a step would change nothing, and the
    // values in force were applied when the smoothers last moved.
    if (smoothedFeedback == current.feedback && smoothedCross == current.crossFeedback && smoothedWidth == current.width
        && smoothedDucking == current.ducking && smoothedMix == current.mix)
        return;

    approach (smoothedFeedback, current.feedback, smoothingCoefficient);
    approach (smoothedCross, current.crossFeedback, smoothingCoefficient);
    approach (smoothedWidth, current.width, smoothingCoefficient);
    approach (smoothedDucking, current.ducking, smoothingCoefficient);

    const auto previousMix = smoothedMix;
    approach (smoothedMix, current.mix, smoothingCoefficient);
    if (smoothedMix != previousMix)
        setMixGains (smoothedMix);

    applyCurrentContinuousParameters();
}

float MarlumeStereoDelay::routingValue() const noexcept
{
    if (!routingFading)
        return routingTarget;
    return routingStart + (routingTarget - routingStart) * std::clamp ((float)routingCounter / (float)routingLength, 0.0f, 1.0f);
}

std::array<float, 2> MarlumeStereoDelay::recoverFromEmergency() noexcept
{
    lines.clear();
    previousInput = highPassState = lowPassState = {};
    character.reset();
    wetOutput = {};
    ducking.envelope = 0.0f;
    ++recoveryCount;
    return {0.0f, 0.0f};
}

void MarlumeStereoDelay::reset() noexcept
{
    lines.clear();
    timeController.reset();
    routingStart = routingTarget = routing != 0 ? 1.0f : 0.0f;
    routingCounter = 0;
    routingLength = std::max (1, (int)std::lround (0.1f * routingSampleRate));
    routingFading = false;
    previousInput = highPassState = lowPassState = {};
    character.reset();
    ducking.envelope = 0.0f;
    wetOutput = {};

    smoothedFeedback = current.feedback;
    smoothedCross = current.crossFeedback;
    smoothedWidth = current.width;
    smoothedDucking = current.ducking;
    smoothedMix = current.mix;
    setMixGains (smoothedMix);
    applyCurrentContinuousParameters();
}

float MarlumeStereoDelay::readLine (int channel, double requested) noexcept
{
    auto& line = lines.line (channel);
    if (!line.isAttached())
        return 0.0f;

    // The line's clampDelay, inline (a NaN request gives 3, as there).
    const auto delay = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (requested, line.maximumDelaySamples));
    auto& settled = settledReads[(size_t)channel];
    if (delay != settled.delay)
    {
        // A moving delay (a glide, the tape's wow) reads through the line's
        // own read; a delay that holds from the next sample on takes the
        // settled read below.
        // The read position (write position - delay) keeps one fraction, so
        // the taps stay at fixed distances behind the write position.
        const auto whole = std::floor (delay);
        const auto part = delay - whole;
        const auto f = part > 0.0 ? 1.0 - part : 0.0;
        settled.delay = delay;
        settled.back = (std::uint64_t)whole + (part > 0.0 ? 2 : 1);
        settled.weights = {-f * (f - 1.0) * (f - 2.0) / 6.0, (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0,
                           -(f + 1.0) * f * (f - 2.0) / 2.0, (f + 1.0) * f * (f - 1.0) / 6.0};
        return line.readAttachedSample (delay);
    }

    // Until every tap has been written since the last clear, the line's own
    // read, which takes unwritten samples as silence.
    if (line.validCount < settled.back || settled.back >= line.size)
        return line.readAttachedSample (delay);

    // The lines store finite samples only (non-finite ones are written as 0),
    // so the four taps need no check: the line's own four-point read within
    // double rounding.
    const auto size = line.size;
    auto tap = line.writePosition + size - settled.back;
    tap = tap >= size ? tap - size : tap;
    const auto& w = settled.weights;
    double y = 0.0;
    for (std::size_t k = 0; k < 4; ++k)
    {
        y += w[k] * (double)line.data[tap];
        tap = tap + 1 == size ? 0 : tap + 1;
    }
    return std::isfinite (y) ? (float)y : 0.0f;
}

std::array<float, 2> MarlumeStereoDelay::processWetSampleSanitised (float inL, float inR, bool active) noexcept
{
    (void)active; // the caller already silenced an inactive input
    advanceContinuousParameters();

    const auto lengths = timeController.nextLengths();
    character.advance (lengths);
    const auto& offsets = character.getModulationOffsets();

    auto& left = lines.line (0);
    auto& right = lines.line (1);
    std::array<float, 2> read{};
    for (int c = 0; c < 2; ++c)
    {
        auto d = lengths[(size_t)c] + offsets[(size_t)c];
        if (d < 1.0)
            d = 1.0;
        if (d > left.maximumDelaySamples)
            d = left.maximumDelaySamples;

        read[(size_t)c] = readLine (c, d);
    }

    if (left.nonFiniteSeen || right.nonFiniteSeen || !withinLimit (read[0]) || !withinLimit (read[1]))
        return recoverFromEmergency();

    const auto coloured = character.processRead (read);
    if (!withinLimit (coloured[0]) || !withinLimit (coloured[1]))
        return recoverFromEmergency();

    // The coefficients approach their targets until a step no longer moves
    // them; from there on they are left as they are (the same values).
    if (!toneSettled)
    {
        const auto highPass = highPassCoefficient + toneSmoothing * (highPassTarget - highPassCoefficient);
        const auto lowPass = lowPassCoefficient + toneSmoothing * (lowPassTarget - lowPassCoefficient);
        toneSettled = highPass == highPassCoefficient && lowPass == lowPassCoefficient;
        highPassCoefficient = highPass;
        lowPassCoefficient = lowPass;
    }
    std::array<float, 2> filtered{};
    for (size_t c = 0; c < 2; ++c)
    {
        const auto r = coloured[c];
        highPassState[c] = flushTiny (highPassCoefficient * (highPassState[c] + r - previousInput[c]), 1.0e-20f);
        previousInput[c] = r;
        lowPassState[c] = flushTiny (lowPassState[c] + lowPassCoefficient * (highPassState[c] - lowPassState[c]), 1.0e-20f);
        filtered[c] = std::isfinite (lowPassState[c]) ? lowPassState[c] : 0.0f;
    }
    if (std::abs (filtered[0]) > limit || std::abs (filtered[1]) > limit)
        return recoverFromEmergency();
    const auto fL = filtered[0], fR = filtered[1];

    const auto g = routingValue();
    const auto m = directGain * fL + crossGain * fR;
    const auto mr = crossGain * fL + directGain * fR;
    const auto fbL = softLimit (feedbackGain * (m + g * (fR - m)));
    const auto fbR = softLimit (feedbackGain * (mr + g * (fL - mr)));

    if (routingFading && ++routingCounter >= routingLength)
    {
        routingStart = routingTarget;
        routingCounter = 0;
        routingFading = false;
    }

    if (!withinLimit (fbL) || !withinLimit (fbR))
        return recoverFromEmergency();

    const auto wL = inL + g * ((inL + inR) * 0.5f - inL) + fbL;
    const auto wR = (1.0f - g) * inR + fbR;
    if (!withinLimit (wL) || !withinLimit (wR))
        return recoverFromEmergency();

    const auto written = character.processWrite ({wL, wR});
    if (!withinLimit (written[0]) || !withinLimit (written[1]))
        return recoverFromEmergency();
    lines.writeSample (written[0], written[1]);

    const auto mid = 0.5f * (fL + fR);
    const auto side = 0.5f * (fL - fR) * widthInForce;
    const auto k = ducking.processGain (inL, inR);
    wetOutput = {flushTiny (k * (mid + side), 1.0e-30f), flushTiny (k * (mid - side), 1.0e-30f)};

    if (!withinLimit (wetOutput[0]) || !withinLimit (wetOutput[1]))
        return recoverFromEmergency();
    return wetOutput;
}

int MarlumeStereoDelay::settledRunLength (int available) const noexcept
{
    if (!(smoothedFeedback == current.feedback && smoothedCross == current.crossFeedback && smoothedWidth == current.width
          && smoothedDucking == current.ducking && smoothedMix == current.mix))
        return 0;
    if (timeController.isGliding() || routingFading || !toneSettled || !character.isResting())
        return 0;

    auto run = (std::uint64_t)std::min (available, maximumRun);
    const auto& lengths = timeController.getTargetSamples();
    const auto maximum = lines.line (0).maximumDelaySamples;
    for (int c = 0; c < 2; ++c)
    {
        const auto& line = lines.line (c);
        if (!line.isAttached() || line.nonFiniteSeen)
            return 0;

        // The delay the per-sample path reads at (resting, the offsets are 0).
        auto d = lengths[(size_t)c];
        if (d < 1.0)
            d = 1.0;
        if (d > maximum)
            d = maximum;
        const auto delay = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));

        const auto& settled = settledReads[(size_t)c];
        if (delay != settled.delay || line.validCount < settled.back || settled.back >= line.size || settled.back < 4)
            return 0;
        // Sample i of the run reads back to i - back + 3 behind the run's
        // start: before it while i <= back - 4; its writes stay clear of the
        // oldest tap while i < size - back.
        run = std::min ({run, settled.back - 3, line.size - settled.back});
    }
    return (int)run;
}

bool MarlumeStereoDelay::restsInSilence() const noexcept
{
    if (settledRunLength (maximumRun) == 0)
        return false;
    const auto silent = lines.getSilentWrites();
    if (silent < settledReads[0].back || silent < settledReads[1].back)
        return false;

    const auto positiveZero = [] (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits == 0;
    };
    for (size_t c = 0; c < 2; ++c)
        if (!positiveZero (highPassState[c]) || !positiveZero (lowPassState[c]) || !positiveZero (previousInput[c]))
            return false;

    // The ducking envelope and the matcher powers as a silent step leaves them.
    if (ducking.amount > 0.0f)
    {
        const auto e = 0.0f;
        const auto c = e > ducking.envelope ? ducking.attackCoefficient : ducking.releaseCoefficient;
        if (c * ducking.envelope + (1.0f - c) * e != ducking.envelope)
            return false;
    }
    const auto powers = character.getRestingPowers();
    return DelayCharacterProcessor::stepRestingPower (powers.read, powers.readCoefficient, 0.0f, 0.0f) == powers.read
           && DelayCharacterProcessor::stepRestingPower (powers.write, powers.writeCoefficient, 0.0f, 0.0f) == powers.write;
}

void MarlumeStereoDelay::advanceInSilence (int n) noexcept
{
    if (n < 1)
        return;
    lines.writeSilence (n);
    wetOutput = {};
}

bool MarlumeStereoDelay::processSettledRun (const float* inL, const float* inR, float* wetL, float* wetR, int n) noexcept
{
    // Pairs go interleaved (left, right) into the pass over the carried
    // states, where both channels share one register.
    alignas (16) float read[2][maximumRun];
    alignas (16) float coloured[2 * maximumRun];
    alignas (16) float direct[2 * maximumRun];
    alignas (16) float filteredPairs[2 * maximumRun];
    alignas (16) float writtenPairs[2 * maximumRun];
    alignas (16) float written[2][maximumRun];
    alignas (16) float level[maximumRun];
    alignas (16) float attackParts[maximumRun];
    alignas (16) float releaseParts[maximumRun];
    alignas (16) float envelopes[maximumRun];

    const auto signBit = _mm_set1_ps (-0.0f);
    const auto largest = _mm_set1_ps (FLT_MAX);
    const auto limitLanes = _mm_set1_ps (limit);
    const auto sixteen = _mm_set1_ps (16.0f);
    const auto magnitude = [signBit] (__m128 x) { return _mm_andnot_ps (signBit, x); };
    // DelayCharacterProcessor::clean16 on four lanes (a NaN lane fails the comparison).
    const auto clean16 = [&] (__m128 x)
    { return _mm_and_ps (_mm_cmple_ps (magnitude (x), largest), _mm_min_ps (_mm_max_ps (x, _mm_sub_ps (_mm_setzero_ps(), sixteen)), sixteen)); };
    const auto loadPair = [] (const float* p) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))); };
    const auto whole = n & ~3;

    // The reads: every tap was written before the run (settledRunLength), so
    // readLine's settled four-point read, in the same double arithmetic.
    for (int c = 0; c < 2; ++c)
    {
        const auto& line = lines.line (c);
        const auto& settled = settledReads[(size_t)c];
        const auto size = line.size;
        auto tap = line.writePosition + size - settled.back;
        tap = tap >= size ? tap - size : tap;
        auto* out = read[c];
        auto i = 0;
        if (tap + (std::uint64_t)n + 3 <= size)
        {
            const auto* x = line.data + tap;
            if (wideReads)
                i = readSettledFours (x, settled.weights, out, n);
            const auto w0 = _mm_set1_pd (settled.weights[0]), w1 = _mm_set1_pd (settled.weights[1]);
            const auto w2 = _mm_set1_pd (settled.weights[2]), w3 = _mm_set1_pd (settled.weights[3]);
            const auto largestDouble = _mm_set1_pd (DBL_MAX);
            const auto pair = [] (const float* p) { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)))); };
            for (; i + 2 <= n; i += 2)
            {
                auto y = _mm_add_pd (_mm_setzero_pd(), _mm_mul_pd (w0, pair (x + i)));
                y = _mm_add_pd (y, _mm_mul_pd (w1, pair (x + i + 1)));
                y = _mm_add_pd (y, _mm_mul_pd (w2, pair (x + i + 2)));
                y = _mm_add_pd (y, _mm_mul_pd (w3, pair (x + i + 3)));
                const auto finite = _mm_cmple_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), y), largestDouble);
                _mm_storel_pi (reinterpret_cast<__m64*> (out + i), _mm_cvtpd_ps (_mm_and_pd (finite, y)));
            }
            tap += (std::uint64_t)i;
        }
        for (; i < n; ++i)
        {
            auto t = tap;
            double y = 0.0;
            for (std::size_t k = 0; k < 4; ++k)
            {
                y += settled.weights[k] * (double)line.data[t];
                t = t + 1 == size ? 0 : t + 1;
            }
            out[i] = std::isfinite (y) ? (float)y : 0.0f;
            tap = tap + 1 == size ? 0 : tap + 1;
        }
    }

    // The read side at rest (each read within the limit, then to ±16), the
    // input's part of the write, and the ducking detector's level.
    const auto g = routingTarget;
    auto bad = _mm_setzero_ps();
    {
        const auto gain = _mm_set1_ps (g), rest = _mm_set1_ps (1.0f - g), half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f);
        for (int i = 0; i < whole; i += 4)
        {
            const auto rL = _mm_load_ps (read[0] + i), rR = _mm_load_ps (read[1] + i);
            bad = _mm_or_ps (bad, _mm_or_ps (_mm_cmpnle_ps (magnitude (rL), limitLanes), _mm_cmpnle_ps (magnitude (rR), limitLanes)));
            const auto cL = clean16 (rL), cR = clean16 (rR);
            _mm_store_ps (coloured + 2 * i, _mm_unpacklo_ps (cL, cR));
            _mm_store_ps (coloured + 2 * i + 4, _mm_unpackhi_ps (cL, cR));

            const auto x = _mm_loadu_ps (inL + i), y = _mm_loadu_ps (inR + i);
            const auto dL = _mm_add_ps (x, _mm_mul_ps (gain, _mm_sub_ps (_mm_mul_ps (_mm_add_ps (x, y), half), x)));
            const auto dR = _mm_mul_ps (rest, y);
            _mm_store_ps (direct + 2 * i, _mm_unpacklo_ps (dL, dR));
            _mm_store_ps (direct + 2 * i + 4, _mm_unpackhi_ps (dL, dR));

            const auto l = _mm_and_ps (_mm_cmple_ps (magnitude (x), largest), x);
            const auto r = _mm_and_ps (_mm_cmple_ps (magnitude (y), largest), y);
            _mm_store_ps (level + i, _mm_min_ps (one, _mm_sqrt_ps (_mm_mul_ps (half, _mm_add_ps (_mm_mul_ps (l, l), _mm_mul_ps (r, r))))));
        }
        auto healthy = true;
        for (int i = whole; i < n; ++i)
        {
            healthy &= withinLimit (read[0][i]) & withinLimit (read[1][i]);
            coloured[2 * i] = DelayCharacterProcessor::clean16 (read[0][i]);
            coloured[2 * i + 1] = DelayCharacterProcessor::clean16 (read[1][i]);
            const auto x = inL[i], y = inR[i];
            direct[2 * i] = x + g * ((x + y) * 0.5f - x);
            direct[2 * i + 1] = (1.0f - g) * y;
            const auto l = std::isfinite (x) ? x : 0.0f;
            const auto r = std::isfinite (y) ? y : 0.0f;
            level[i] = std::min (1.0f, std::sqrt (0.5f * (l * l + r * r)));
        }
        if (!healthy || _mm_movemask_ps (bad) != 0)
            return false;
    }

    // One pass over the states that carry from sample to sample, both
    // channels in one register, so their chains overlap: the tone (its
    // coefficients rest), routing and feedback, the write side at rest, both
    // matcher powers (read, write) and the ducking envelope.
    const auto resting = character.getRestingPowers();
    // With finite powers and coefficients within [0, 1], each step lands
    // between the last power and half a sum of squares of values held to
    // ±16: the powers stay finite and the per-sample check can go.
    const auto powersMayRunAway = ! (std::isfinite (resting.read) && std::isfinite (resting.write) && resting.readCoefficient >= 0.0f
                                     && resting.readCoefficient <= 1.0f && resting.writeCoefficient >= 0.0f && resting.writeCoefficient <= 1.0f);
    const auto duck = ducking.amount > 0.0f;
    const auto scale = -0.11512925f * 30.0f * ducking.amount;
    // The envelope's step c × envelope + (1 - c) × level, with c the attack
    // or release coefficient: both (1 - c) × level ahead of the pass, off
    // the envelope's chain.
    if (duck)
    {
        const auto attackRest = 1.0f - ducking.attackCoefficient, releaseRest = 1.0f - ducking.releaseCoefficient;
        const auto attackLanes = _mm_set1_ps (attackRest), releaseLanes = _mm_set1_ps (releaseRest);
        for (int i = 0; i < whole; i += 4)
        {
            const auto e = _mm_load_ps (level + i);
            _mm_store_ps (attackParts + i, _mm_mul_ps (attackLanes, e));
            _mm_store_ps (releaseParts + i, _mm_mul_ps (releaseLanes, e));
        }
        for (int i = whole; i < n; ++i)
        {
            attackParts[i] = attackRest * level[i];
            releaseParts[i] = releaseRest * level[i];
        }
    }

    struct Carried
    {
        __m128 hp, lp, previous, powers, bad;
        float envelope;
    };
    const Carried before{_mm_setr_ps (highPassState[0], highPassState[1], 0.0f, 0.0f),
                         _mm_setr_ps (lowPassState[0], lowPassState[1], 0.0f, 0.0f),
                         _mm_setr_ps (previousInput[0], previousInput[1], 0.0f, 0.0f),
                         _mm_setr_ps (resting.read, resting.write, 0.0f, 0.0f),
                         bad,
                         ducking.envelope};

    // The tone's two states are flushed to 0 below 1e-20. A flush leaves
    // every other value as it is, so the pass first runs without it, only
    // noting whether a state came below the floor (the flush then off the
    // chain that carries the states), and runs again with it if one did.
    // `flushing` picks the form; the outputs are the same bits either way.
    // The pass goes two samples at a time: each sample's tone steps on its
    // own (the pair's channels in lanes 0 and 1, lanes 2 and 3 kept at 0),
    // then the two samples' pairs share one register for the floor check,
    // the feedback, the write side and the matcher powers' sums; the powers
    // and the ducking envelope then step once per sample. Lane for lane the
    // operations are those of one sample at a time (which an odd last
    // sample takes).
    const auto runStates = [&] (auto flushing, bool& tinySeen)
    {
        constexpr bool flushed = decltype (flushing)::value;
        auto [hp, lp, previous, powers, runBad, envelope] = before;
        const auto powerCoefficients = _mm_setr_ps (resting.readCoefficient, resting.writeCoefficient, 0.0f, 0.0f);
        const auto highPass = _mm_set1_ps (highPassCoefficient), lowPass = _mm_set1_ps (lowPassCoefficient);
        const auto tiny = _mm_set1_ps (1.0e-20f), knee = _mm_set1_ps (0.9f), half = _mm_set1_ps (0.5f);
        const auto directLanes = _mm_set1_ps (directGain), crossLanes = _mm_set1_ps (crossGain);
        const auto routingLanes = _mm_set1_ps (g), feedbackLanes = _mm_set1_ps (feedbackGain);
        const auto minusSixteen = _mm_set1_ps (-16.0f);
        const auto attack = _mm_set_ss (ducking.attackCoefficient), release = _mm_set_ss (ducking.releaseCoefficient);
        const auto flush = [&] (__m128 x) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (x), tiny), x); };
        auto env = _mm_set_ss (envelope);

        // The smallest of min (|lp|, |hp|) over the run, lane by lane (in
        // lanes 2 and 3 the odd samples'): below the floor exactly when one
        // step's state was. (lp's magnitude first: a NaN lp leaves hp's to
        // the comparison; a NaN hp leaves the smallest as it is.)
        auto smallest = _mm_set1_ps (FLT_MAX);
        const auto noteSmallest = [&] (__m128 lowPassStates, __m128 highPassStates)
        {
            if constexpr (!flushed)
                smallest = _mm_min_ps (_mm_min_ps (magnitude (lowPassStates), magnitude (highPassStates)), smallest);
        };

        // One sample's tone for its read pair (hp and lp then hold its states).
        const auto toneStep = [&] (__m128 r)
        {
            if constexpr (flushed)
            {
                hp = flush (_mm_mul_ps (highPass, _mm_sub_ps (_mm_add_ps (hp, r), previous)));
                lp = flush (_mm_add_ps (lp, _mm_mul_ps (lowPass, _mm_sub_ps (hp, lp))));
            }
            else
            {
                hp = _mm_mul_ps (highPass, _mm_sub_ps (_mm_add_ps (hp, r), previous));
                lp = _mm_add_ps (lp, _mm_mul_ps (lowPass, _mm_sub_ps (hp, lp)));
            }
            previous = r;
        };

        // The filtered pairs of one or two samples from their low-pass pairs,
        // and the pairs they write (each lane as the sample path forms it):
        // (m, mr) and the feedback, the soft limit, the input's part and the
        // write side at rest.
        const auto feedbackAndWrite = [&] (__m128 tone, __m128 directPairs, __m128& filtered)
        {
            const auto f = _mm_and_ps (_mm_cmple_ps (magnitude (tone), largest), tone);
            filtered = f;
            const auto swapped = _mm_shuffle_ps (f, f, _MM_SHUFFLE (2, 3, 0, 1));
            const auto m = _mm_add_ps (_mm_mul_ps (directLanes, f), _mm_mul_ps (crossLanes, swapped));
            auto feedback = _mm_mul_ps (feedbackLanes, _mm_add_ps (m, _mm_mul_ps (routingLanes, _mm_sub_ps (swapped, m))));
            if (_mm_movemask_ps (_mm_cmple_ps (magnitude (feedback), knee)) != 15)
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, feedback);
                for (auto& x : lanes)
                    x = softLimit (x);
                feedback = _mm_load_ps (lanes);
            }
            const auto w = _mm_add_ps (directPairs, feedback);
            // (|f| > limit is checked with the width stage, from the stored
            // pairs; the soft limit holds the feedback finite within ±1.5.
            // A run whose w is not finite is left to the sample path, so
            // clean16 only has to hold it to ±16.)
            runBad = _mm_or_ps (runBad, _mm_cmpnle_ps (magnitude (w), limitLanes));
            return _mm_min_ps (_mm_max_ps (w, minusSixteen), sixteen);
        };

        // One step of both matcher powers (read, write) from half the sums
        // of squares in lanes 0 and 1.
        const auto powerStep = [&] (__m128 halfSums)
        {
            powers = _mm_add_ps (powers, _mm_mul_ps (powerCoefficients, _mm_sub_ps (halfSums, powers)));
            if (powersMayRunAway)
                powers = _mm_and_ps (_mm_cmple_ps (magnitude (powers), largest), powers);
        };

        // Both candidates of the envelope's step, then the one whose
        // coefficient the level picks (the attack's while it lies above).
        const auto envelopeStep = [&] (int i)
        {
            const auto rising = _mm_cmpgt_ss (_mm_load_ss (level + i), env);
            const auto attacked = _mm_add_ss (_mm_mul_ss (attack, env), _mm_load_ss (attackParts + i));
            const auto released = _mm_add_ss (_mm_mul_ss (release, env), _mm_load_ss (releaseParts + i));
            env = _mm_or_ps (_mm_and_ps (rising, attacked), _mm_andnot_ps (rising, released));
            _mm_store_ss (envelopes + i, env);
        };

        auto i = 0;
        for (; i + 2 <= n; i += 2)
        {
            toneStep (loadPair (coloured + 2 * i));
            const auto firstLowPass = lp, firstHighPass = hp;
            toneStep (loadPair (coloured + 2 * i + 2));
            const auto lowPassStates = _mm_movelh_ps (firstLowPass, lp);
            noteSmallest (lowPassStates, _mm_movelh_ps (firstHighPass, hp));
            __m128 f;
            const auto clean = feedbackAndWrite (lowPassStates, _mm_load_ps (direct + 2 * i), f);
            _mm_store_ps (filteredPairs + 2 * i, f);
            _mm_store_ps (writtenPairs + 2 * i, clean);

            // (left² + right²) of each sample's read pair and written pair:
            // (read, written) of the first sample, then of the second.
            const auto r = _mm_load_ps (coloured + 2 * i);
            const auto readSquares = _mm_mul_ps (r, r), writtenSquares = _mm_mul_ps (clean, clean);
            const auto low = _mm_unpacklo_ps (readSquares, writtenSquares), high = _mm_unpackhi_ps (readSquares, writtenSquares);
            const auto halfSums = _mm_mul_ps (half, _mm_add_ps (_mm_movelh_ps (low, high), _mm_movehl_ps (high, low)));
            powerStep (halfSums);
            powerStep (_mm_movehl_ps (halfSums, halfSums));

            if (duck)
            {
                envelopeStep (i);
                envelopeStep (i + 1);
            }
        }
        if (i < n)
        {
            const auto r = loadPair (coloured + 2 * i);
            toneStep (r);
            // (Lanes 2 and 3 of the states are 0: the pair's lanes in their place.)
            noteSmallest (_mm_movelh_ps (lp, lp), _mm_movelh_ps (hp, hp));
            __m128 f;
            const auto clean = feedbackAndWrite (lp, loadPair (direct + 2 * i), f);
            _mm_storel_pi (reinterpret_cast<__m64*> (filteredPairs + 2 * i), f);
            _mm_storel_pi (reinterpret_cast<__m64*> (writtenPairs + 2 * i), clean);
            const auto u = _mm_unpacklo_ps (r, clean);
            const auto squares = _mm_mul_ps (u, u);
            powerStep (_mm_mul_ps (half, _mm_add_ps (squares, _mm_movehl_ps (squares, squares))));
            if (duck)
                envelopeStep (i);
        }
        // (A NaN state fails the comparison: it is not flushed either.)
        tinySeen = _mm_movemask_ps (_mm_cmplt_ps (smallest, tiny)) != 0;
        return Carried{hp, lp, previous, powers, runBad, _mm_cvtss_f32 (env)};
    };
    auto tinySeen = false;
    auto after = runStates (std::false_type{}, tinySeen);
    if (tinySeen)
        after = runStates (std::true_type{}, tinySeen);
    bad = after.bad;
    if (_mm_movemask_ps (bad) != 0)
        return false;

    // Width and ducking, eight or four at a time (the ducking gains through
    // FastVectorMath's exp).
    {
        auto i = 0;
        if (wideReads)
        {
            auto outside = false;
            i = widenAndDuckEights (filteredPairs, envelopes, duck, scale, widthInForce, limit, wetL, wetR, n, outside);
            if (outside)
                return false;
        }
        const auto half = _mm_set1_ps (0.5f), width = _mm_set1_ps (widthInForce), floor = _mm_set1_ps (1.0e-30f);
        const auto flush = [&] (__m128 x) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (x), floor), x); };
        for (; i + 4 <= n; i += 4)
        {
            const auto fL = sideOfPairs (filteredPairs + 2 * i, false), fR = sideOfPairs (filteredPairs + 2 * i, true);
            bad = _mm_or_ps (bad, _mm_or_ps (_mm_cmpgt_ps (magnitude (fL), limitLanes), _mm_cmpgt_ps (magnitude (fR), limitLanes)));
            const auto mid = _mm_mul_ps (half, _mm_add_ps (fL, fR));
            const auto side = _mm_mul_ps (_mm_mul_ps (half, _mm_sub_ps (fL, fR)), width);
            const auto k = duck ? FastVectorMath::exp (_mm_mul_ps (_mm_set1_ps (scale), _mm_load_ps (envelopes + i))) : _mm_set1_ps (1.0f);
            const auto outL = flush (_mm_mul_ps (k, _mm_add_ps (mid, side)));
            const auto outR = flush (_mm_mul_ps (k, _mm_sub_ps (mid, side)));
            bad = _mm_or_ps (bad, _mm_or_ps (_mm_cmpnle_ps (magnitude (outL), limitLanes), _mm_cmpnle_ps (magnitude (outR), limitLanes)));
            _mm_storeu_ps (wetL + i, outL);
            _mm_storeu_ps (wetR + i, outR);
        }
        auto healthy = true;
        for (; i < n; ++i)
        {
            const auto fL = filteredPairs[2 * i], fR = filteredPairs[2 * i + 1];
            healthy &= !(std::abs (fL) > limit) & !(std::abs (fR) > limit);
            const auto mid = 0.5f * (fL + fR);
            const auto side = 0.5f * (fL - fR) * widthInForce;
            const auto k = duck ? _mm_cvtss_f32 (FastVectorMath::exp (_mm_set1_ps (scale * envelopes[i]))) : 1.0f;
            wetL[i] = flushTiny (k * (mid + side), 1.0e-30f);
            wetR[i] = flushTiny (k * (mid - side), 1.0e-30f);
            healthy &= withinLimit (wetL[i]) & withinLimit (wetR[i]);
        }
        if (!healthy || _mm_movemask_ps (bad) != 0)
            return false;
    }

    // The written pairs into one run per line.
    {
        auto i = 0;
        for (; i + 4 <= n; i += 4)
        {
            _mm_store_ps (written[0] + i, sideOfPairs (writtenPairs + 2 * i, false));
            _mm_store_ps (written[1] + i, sideOfPairs (writtenPairs + 2 * i, true));
        }
        for (; i < n; ++i)
        {
            written[0][i] = writtenPairs[2 * i];
            written[1][i] = writtenPairs[2 * i + 1];
        }
    }

    // Nothing called for the recovery: the run's states stand.
    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], after.powers);
    _mm_store_ps (lanes[1], after.hp);
    _mm_store_ps (lanes[2], after.lp);
    _mm_store_ps (lanes[3], after.previous);
    character.setRestingPowers (lanes[0][0], lanes[0][1]);
    highPassState = {lanes[1][0], lanes[1][1]};
    lowPassState = {lanes[2][0], lanes[2][1]};
    previousInput = {lanes[3][0], lanes[3][1]};
    ducking.envelope = after.envelope;
    lines.writeFiniteBlock (written[0], written[1], n);
    wetOutput = {wetL[n - 1], wetR[n - 1]};
    return true;
}

void MarlumeStereoDelay::processBlock (const float* inL, const float* inR, float* wetL, float* wetR, float* dryGains, float* wetGains, int n) noexcept
{
    for (int i = 0; i < n;)
    {
        if (const auto run = settledRunLength (n - i); run > 0 && processSettledRun (inL + i, inR + i, wetL + i, wetR + i, run))
        {
            for (int k = 0; k < run; ++k)
            {
                dryGains[i + k] = dryGain;
                wetGains[i + k] = wetGain;
            }
            i += run;
            continue;
        }

        // Something moves (or a sample needs the recovery): sample by sample
        // up to the next settled stretch.
        const auto end = std::min (n, i + maximumRun);
        for (; i < end; ++i)
        {
            const auto wet = processWetSampleSanitised (inL[i], inR[i], true);
            wetL[i] = wet[0];
            wetR[i] = wet[1];
            dryGains[i] = dryGain;
            wetGains[i] = wetGain;
            if (settledRunLength (n - i - 1) > 0)
            {
                ++i;
                break;
            }
        }
    }
}
} // namespace marlume::fx
