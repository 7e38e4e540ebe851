#include "fx/effects/micro_grain/FastTransientDetector.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
struct BandMeasure
{
    float score = 0.0f;
    float flux = 0.0f;
};

// Contrast of the fast follower over the slow one and its rise since the
// previous sample, both relative to the slow level (0.0008 keeps quiet bands
// from dividing by nothing).
BandMeasure measureBand (float fast, float slow, float& previousFast) noexcept
{
    const float denominator = slow + 0.0008f;
    const float contrast = std::max (fast - slow, 0.0f) / denominator;
    const float flux = std::max (fast - previousFast, 0.0f) / denominator;
    previousFast = fast;
    return {0.82f * contrast + 0.18f * flux, flux};
}
} // namespace

FastTransientDetector::FastTransientDetector() noexcept
{
    prepare (44100.0);
}

void FastTransientDetector::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    analyzer.prepare (sampleRate);

    for (auto* f : {&lowFast, &midFast, &highFast})
        f->setTimes (0.00045, 0.012, sampleRate);
    for (auto* f : {&lowSlow, &midSlow, &highSlow})
        f->setTimes (0.012, 0.090, sampleRate);
    scoreSmoother.setTimes (0.0006, 0.006, sampleRate);
    backgroundScore.setTimes (0.060, 0.800, sampleRate);

    holdOffSamples = std::llround (0.038 * sampleRate);
    clear();
}

void FastTransientDetector::clear() noexcept
{
    analyzer.clear();
    for (auto* f : {&lowFast, &midFast, &highFast, &lowSlow, &midSlow, &highSlow, &scoreSmoother, &backgroundScore})
        f->clear();
    previousLowFast = previousMidFast = previousHighFast = 0.0f;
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

    const float lf = lowFast.process (bands.low);
    const float ls = lowSlow.process (bands.low);
    const float mf = midFast.process (bands.mid);
    const float ms = midSlow.process (bands.mid);
    const float hf = highFast.process (bands.high);
    const float hs = highSlow.process (bands.high);

    const auto low = measureBand (lf, ls, previousLowFast);
    const auto mid = measureBand (mf, ms, previousMidFast);
    const auto high = measureBand (hf, hs, previousHighFast);

    const float score = (1.15f * low.score + 1.0f * mid.score + 0.92f * high.score) / 3.07f;
    const float smoothed = scoreSmoother.process (score);

    const float energy = (1.2f * bands.low * bands.low + bands.mid * bands.mid + 0.85f * bands.high * bands.high) / 3.05f;
    const float level = energy > 0.0f ? std::sqrt (energy) : 0.0f;

    const float background = backgroundScore.process (smoothed);
    const float threshold = std::min (0.31f - 0.235f * sensitivity * sensitivity + 1.05f * background, 0.72f);

    if (!armed && smoothed <= 0.42f * threshold)
        armed = true;

    const float maxFlux = std::max ({low.flux, mid.flux, high.flux});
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
} // namespace marlume::fx
