#include "fx/effects/micro_grain/FastTransientDetector.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include <juce_core/juce_core.h>

namespace marlume::fx
{
FastTransientDetector::FastTransientDetector() noexcept
{
    prepare (44100.0);
}

void FastTransientDetector::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    analyzer.prepare (sampleRate);

    for (int band = 0; band < 3; ++band)
    {
        fast.setTimes (band, 0.00045, 0.012, sampleRate);
        slow.setTimes (band, 0.012, 0.090, sampleRate);
    }
    scoreSmoother.setTimes (0.0006, 0.006, sampleRate);
    backgroundScore.setTimes (0.060, 0.800, sampleRate);

    holdOffSamples = std::llround (0.038 * sampleRate);
    vexRuns = juce::SystemStats::hasAVX();
    clear();
}

void FastTransientDetector::clear() noexcept
{
    analyzer.clear();
    fast.clear();
    slow.clear();
    for (auto* f : {&scoreSmoother, &backgroundScore})
        f->clear();
    previousFast = {};
    lastTriggerSample = 0;
    hasTriggered = false;
    armed = true;
}

void FastTransientDetector::setSensitivity (float newSensitivity) noexcept
{
    sensitivity = std::isfinite (newSensitivity) ? std::clamp (newSensitivity, 0.0f, 1.0f) : 0.5f;
}

FastTransientResult FastTransientDetector::processBands (ThreeBandLevels bands, std::uint64_t sampleIndex) noexcept
{
    return stepBands (bands, sampleIndex);
}

// Inlined in the run's loop, where the detector's state stays in registers.
[[gnu::always_inline]] inline FastTransientResult FastTransientDetector::stepBands (ThreeBandLevels bands, std::uint64_t sampleIndex) noexcept
{
    // Each band's followers, then its contrast of the fast follower over the
    // slow one and the fast one's rise since the previous sample, both
    // relative to the slow level (0.0008 keeps quiet bands from dividing by
    // nothing): the three bands in the lanes of one vector.
    const auto input = _mm_load_ps (&bands.low);
    const auto f = fast.process (input);
    const auto s = slow.process (input);
    const auto zero = _mm_setzero_ps();
    const auto denominator = _mm_add_ps (s, _mm_set1_ps (0.0008f));
    const auto contrast = _mm_div_ps (_mm_max_ps (zero, _mm_sub_ps (f, s)), denominator); // max (x, 0): x unless below 0
    const auto rise = _mm_div_ps (_mm_max_ps (zero, _mm_sub_ps (f, _mm_load_ps (previousFast.data()))), denominator);
    _mm_store_ps (previousFast.data(), f);
    alignas (16) float scores[4], fluxes[4];
    _mm_store_ps (scores, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.82f), contrast), _mm_mul_ps (_mm_set1_ps (0.18f), rise)));
    _mm_store_ps (fluxes, rise);

    const float score = (1.15f * scores[0] + 1.0f * scores[1] + 0.92f * scores[2]) / 3.07f;
    const float smoothed = scoreSmoother.process (score);

    const float energy = (1.2f * bands.low * bands.low + bands.mid * bands.mid + 0.85f * bands.high * bands.high) / 3.05f;
    const float level = energy > 0.0f ? std::sqrt (energy) : 0.0f;

    const float background = backgroundScore.process (smoothed);
    const float threshold = std::min (0.31f - 0.235f * sensitivity * sensitivity + 1.05f * background, 0.72f);

    if (!armed && smoothed <= 0.42f * threshold)
        armed = true;

    const float maxFlux = std::max ({fluxes[0], fluxes[1], fluxes[2]});
    const bool holdOffPassed = !hasTriggered || sampleIndex >= lastTriggerSample + static_cast<std::uint64_t> (holdOffSamples);

    FastTransientResult result;
    result.fired = armed && holdOffPassed && maxFlux >= 0.0002f && level >= minimumLevel && smoothed >= threshold;

    if (result.fired)
    {
        hasTriggered = true;
        armed = false;
        lastTriggerSample = sampleIndex;
        result.strength = std::clamp ((smoothed - threshold) / std::max (1.0f - threshold, 1.0e-6f), 0.0f, 1.0f);
    }

    result.score = smoothed;
    result.threshold = threshold;
    result.level = level;
    result.sampleIndex = sampleIndex;
    return result;
}

void FastTransientDetector::setVexRunsForTesting (bool enabled) noexcept
{
    vexRuns = enabled && juce::SystemStats::hasAVX();
    analyzer.setVexRunsForTesting (enabled);
}

void FastTransientDetector::processRun (const float* left, const float* right, std::size_t count, std::uint64_t firstSample, ThreeBandLevels* bands,
                                        FastTransientResult* results) noexcept
{
    analyzer.processStereoRun (left, right, count, bands);
    if (vexRuns)
        followRunVex (bands, count, firstSample, results);
    else
        followRunBaseline (bands, count, firstSample, results);
}

inline void FastTransientDetector::followRun (const ThreeBandLevels* bands, std::size_t count, std::uint64_t firstSample, FastTransientResult* results) noexcept
{
    // In stages over chunks: the band followers with each band's score and
    // flux; each sample's score and whether its flux and level allow a
    // firing, four samples at a time; the score's smoothing, background and
    // trigger state. The last stage of one chunk runs in the same loop as the
    // first stage of the next, so that their recursions overlap. Every value
    // is the one stepBands gives. The split's levels are finite and not
    // below 0, so are the followers' values, the contrasts and rises (over a
    // positive denominator) and the scores: every follower takes the form
    // that skips sanitising its input.
    constexpr std::size_t chunk = 64;
    struct Stage
    {
        alignas (16) float bandScores[chunk][4];
        alignas (16) float scores[chunk];
        bool candidates[chunk];
    };
    Stage stages[2];
    auto fastLanes = fast, slowLanes = slow;
    auto previous = _mm_load_ps (previousFast.data());
    auto smoother = scoreSmoother, backgroundFollower = backgroundScore;
    auto isArmed = armed, triggered = hasTriggered;
    auto lastTrigger = lastTriggerSample;
    const auto floorLevel = minimumLevel;
    const auto holdOff = static_cast<std::uint64_t> (holdOffSamples);
    const float thresholdBase = 0.31f - 0.235f * sensitivity * sensitivity;

    const auto follow = [&] (Stage& stage, const ThreeBandLevels& b, std::size_t k) __attribute__ ((always_inline))
    {
        const auto input = _mm_load_ps (&b.low);
        const auto f = fastLanes.processNonNegative (input);
        const auto s = slowLanes.processNonNegative (input);
        const auto zero = _mm_setzero_ps();
        const auto denominator = _mm_add_ps (s, _mm_set1_ps (0.0008f));
        const auto contrast = _mm_div_ps (_mm_max_ps (zero, _mm_sub_ps (f, s)), denominator);
        const auto rise = _mm_div_ps (_mm_max_ps (zero, _mm_sub_ps (f, previous)), denominator);
        previous = f;
        _mm_store_ps (stage.bandScores[k], _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.82f), contrast), _mm_mul_ps (_mm_set1_ps (0.18f), rise)));
        // The largest flux reaches 0.0002 when one band's does (the rises are
        // finite: the followers are, and the denominator is positive).
        stage.candidates[k] = (_mm_movemask_ps (_mm_cmpge_ps (rise, _mm_set1_ps (0.0002f))) & 7) != 0;
    };

    // Each sample's weighted score and level, four samples in the lanes
    // (multiplying by 1 leaves a value as it is).
    const auto weigh = [&] (Stage& stage, const ThreeBandLevels* b, FastTransientResult* r, std::size_t n) __attribute__ ((always_inline))
    {
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4)
        {
            auto s0 = _mm_load_ps (stage.bandScores[k]), s1 = _mm_load_ps (stage.bandScores[k + 1]);
            auto s2 = _mm_load_ps (stage.bandScores[k + 2]), s3 = _mm_load_ps (stage.bandScores[k + 3]);
            _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
            const auto weighted = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.15f), s0), s1), _mm_mul_ps (_mm_set1_ps (0.92f), s2));
            _mm_store_ps (stage.scores + k, _mm_div_ps (weighted, _mm_set1_ps (3.07f)));

            // The four samples' levels, transposed to one band per vector.
            auto low = _mm_load_ps (&b[k].low), mid = _mm_load_ps (&b[k + 1].low);
            auto high = _mm_load_ps (&b[k + 2].low), zeros = _mm_load_ps (&b[k + 3].low);
            _MM_TRANSPOSE4_PS (low, mid, high, zeros);
            const auto energy = _mm_div_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (1.2f), low), low), _mm_mul_ps (mid, mid)),
                                                        _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.85f), high), high)),
                                             _mm_set1_ps (3.05f));
            const auto levels = _mm_and_ps (_mm_sqrt_ps (energy), _mm_cmpgt_ps (energy, _mm_setzero_ps()));
            alignas (16) float levelValues[4];
            _mm_store_ps (levelValues, levels);
            const auto loud = _mm_movemask_ps (_mm_cmpge_ps (levels, _mm_set1_ps (floorLevel)));
            for (std::size_t j = 0; j < 4; ++j)
            {
                r[k + j].level = levelValues[j];
                stage.candidates[k + j] = stage.candidates[k + j] && ((loud >> j) & 1) != 0;
            }
        }
        for (; k < n; ++k)
        {
            const auto* scores = stage.bandScores[k];
            stage.scores[k] = (1.15f * scores[0] + 1.0f * scores[1] + 0.92f * scores[2]) / 3.07f;
            const float energy = (1.2f * b[k].low * b[k].low + b[k].mid * b[k].mid + 0.85f * b[k].high * b[k].high) / 3.05f;
            const float level = energy > 0.0f ? std::sqrt (energy) : 0.0f;
            r[k].level = level;
            stage.candidates[k] = stage.candidates[k] && level >= floorLevel;
        }
    };

    const auto decide = [&] (const Stage& stage, FastTransientResult& r, std::size_t k, std::uint64_t sampleIndex) __attribute__ ((always_inline))
    {
        const float smoothed = smoother.processNonNegative (stage.scores[k]);
        const float background = backgroundFollower.processNonNegative (smoothed);
        const float threshold = std::min (thresholdBase + 1.05f * background, 0.72f);

        if (!isArmed && smoothed <= 0.42f * threshold)
            isArmed = true;

        const bool holdOffPassed = !triggered || sampleIndex >= lastTrigger + holdOff;
        const bool fired = isArmed && holdOffPassed && stage.candidates[k] && smoothed >= threshold;
        float strength = 0.0f;
        if (fired)
        {
            triggered = true;
            isArmed = false;
            lastTrigger = sampleIndex;
            strength = std::clamp ((smoothed - threshold) / std::max (1.0f - threshold, 1.0e-6f), 0.0f, 1.0f);
        }
        r.fired = fired;
        r.strength = strength;
        r.score = smoothed;
        r.threshold = threshold;
        r.sampleIndex = sampleIndex;
    };

    if (count == 0)
        return;

    std::size_t n = std::min (chunk, count);
    for (std::size_t k = 0; k < n; ++k)
        follow (stages[0], bands[k], k);
    weigh (stages[0], bands, results, n);

    for (std::size_t start = 0, current = 0; start < count; start += chunk, current ^= 1)
    {
        // This chunk's decisions beside the next chunk's followers.
        const auto nextStart = start + n;
        const auto nextCount = std::min (chunk, count - nextStart);
        auto& stage = stages[current];
        auto& next = stages[current ^ 1];
        const auto* nextBands = bands + nextStart;
        auto* r = results + start;
        std::size_t k = 0;
        for (; k < nextCount; ++k)
        {
            decide (stage, r[k], k, firstSample + static_cast<std::uint64_t> (start + k));
            follow (next, nextBands[k], k);
        }
        for (; k < n; ++k)
            decide (stage, r[k], k, firstSample + static_cast<std::uint64_t> (start + k));
        weigh (next, nextBands, results + nextStart, nextCount);
        n = nextCount;
    }

    fast = fastLanes;
    slow = slowLanes;
    _mm_store_ps (previousFast.data(), previous);
    scoreSmoother = smoother;
    backgroundScore = backgroundFollower;
    armed = isArmed;
    hasTriggered = triggered;
    lastTriggerSample = lastTrigger;
}

void FastTransientDetector::followRunBaseline (const ThreeBandLevels* bands, std::size_t count, std::uint64_t firstSample, FastTransientResult* results) noexcept
{
    followRun (bands, count, firstSample, results);
}

void FastTransientDetector::followRunVex (const ThreeBandLevels* bands, std::size_t count, std::uint64_t firstSample, FastTransientResult* results) noexcept
{
    followRun (bands, count, firstSample, results);
}
} // namespace marlume::fx
