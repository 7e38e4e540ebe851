#include "fx/effects/micro_grain/FastTransientDetector.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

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
    const auto input = _mm_setr_ps (bands.low, bands.mid, bands.high, 0.0f);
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

void FastTransientDetector::processRun (const float* left, const float* right, std::size_t count, std::uint64_t firstSample, ThreeBandLevels* bands,
                                        FastTransientResult* results) noexcept
{
    analyzer.processStereoRun (left, right, count, bands);

    // In two stages per chunk: first the band followers with each sample's
    // score and whether its flux and level allow a firing, then the score's
    // smoothing, background and trigger state. Each stage's recursions run
    // apart from the other's work; every value is the one stepBands gives.
    constexpr std::size_t chunk = 64;
    alignas (16) float chunkScores[chunk];
    bool chunkCandidates[chunk];
    auto fastLanes = fast, slowLanes = slow;
    auto previous = _mm_load_ps (previousFast.data());
    auto smoother = scoreSmoother, backgroundFollower = backgroundScore;
    auto isArmed = armed, triggered = hasTriggered;
    auto lastTrigger = lastTriggerSample;
    const auto floorLevel = minimumLevel;
    const auto holdOff = static_cast<std::uint64_t> (holdOffSamples);
    const float thresholdBase = 0.31f - 0.235f * sensitivity * sensitivity;

    for (std::size_t start = 0; start < count; start += chunk)
    {
        const auto n = std::min (chunk, count - start);
        const auto* b = bands + start;
        auto* r = results + start;
        for (std::size_t k = 0; k < n; ++k)
        {
            const auto input = _mm_setr_ps (b[k].low, b[k].mid, b[k].high, 0.0f);
            const auto f = fastLanes.process (input);
            const auto s = slowLanes.process (input);
            const auto zero = _mm_setzero_ps();
            const auto denominator = _mm_add_ps (s, _mm_set1_ps (0.0008f));
            const auto contrast = _mm_div_ps (_mm_max_ps (zero, _mm_sub_ps (f, s)), denominator);
            const auto rise = _mm_div_ps (_mm_max_ps (zero, _mm_sub_ps (f, previous)), denominator);
            previous = f;
            alignas (16) float scores[4], fluxes[4];
            _mm_store_ps (scores, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.82f), contrast), _mm_mul_ps (_mm_set1_ps (0.18f), rise)));
            _mm_store_ps (fluxes, rise);
            chunkScores[k] = (1.15f * scores[0] + 1.0f * scores[1] + 0.92f * scores[2]) / 3.07f;

            const float energy = (1.2f * b[k].low * b[k].low + b[k].mid * b[k].mid + 0.85f * b[k].high * b[k].high) / 3.05f;
            const float level = energy > 0.0f ? std::sqrt (energy) : 0.0f;
            r[k].level = level;
            chunkCandidates[k] = std::max ({fluxes[0], fluxes[1], fluxes[2]}) >= 0.0002f && level >= floorLevel;
        }

        for (std::size_t k = 0; k < n; ++k)
        {
            const auto sampleIndex = firstSample + static_cast<std::uint64_t> (start + k);
            const float smoothed = smoother.process (chunkScores[k]);
            const float background = backgroundFollower.process (smoothed);
            const float threshold = std::min (thresholdBase + 1.05f * background, 0.72f);

            if (!isArmed && smoothed <= 0.42f * threshold)
                isArmed = true;

            const bool holdOffPassed = !triggered || sampleIndex >= lastTrigger + holdOff;
            const bool fired = isArmed && holdOffPassed && chunkCandidates[k] && smoothed >= threshold;
            float strength = 0.0f;
            if (fired)
            {
                triggered = true;
                isArmed = false;
                lastTrigger = sampleIndex;
                strength = std::clamp ((smoothed - threshold) / std::max (1.0f - threshold, 1.0e-6f), 0.0f, 1.0f);
            }
            r[k].fired = fired;
            r[k].strength = strength;
            r[k].score = smoothed;
            r[k].threshold = threshold;
            r[k].sampleIndex = sampleIndex;
        }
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
} // namespace marlume::fx
