#include "fx/effects/micro_grain/EnvelopeActivityDetector.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
EnvelopeActivityDetector::EnvelopeActivityDetector() noexcept
{
    prepare (44100.0);
}

void EnvelopeActivityDetector::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    analyzer.prepare (sampleRate);
    for (int band = 0; band < 3; ++band)
        bandEnvelopes.setTimes (band, 0.006, 0.080, sampleRate);
    levelSmoother.setTimes (0.012, 0.160, sampleRate);
    activitySmoother.setTimes (0.025, 0.220, sampleRate);
    clear();
}

void EnvelopeActivityDetector::clear() noexcept
{
    analyzer.clear();
    bandEnvelopes.clear();
    for (auto* f : {&levelSmoother, &activitySmoother})
        f->clear();
    active = false;
}

EnvelopeActivityResult EnvelopeActivityDetector::processGate (ThreeBandLevels bands, std::uint64_t sampleIndex) noexcept
{
    alignas (16) float envelopes[4];
    _mm_store_ps (envelopes, bandEnvelopes.process (_mm_setr_ps (bands.low, bands.mid, bands.high, 0.0f)));
    const float low = envelopes[0], mid = envelopes[1], high = envelopes[2];

    const float energy = (1.3f * low * low + mid * mid + 0.82f * high * high) / 3.12f;
    const float level = std::sqrt (std::max (energy, 0.0f));
    const float smoothedLevel = levelSmoother.process (level);

    EnvelopeActivityResult result;
    if (active && smoothedLevel < offThreshold)
    {
        active = false;
        result.becameInactive = true;
    }
    else if (!active && smoothedLevel >= onThreshold)
    {
        active = true;
        result.becameActive = true;
    }

    result.level = smoothedLevel;
    result.lowEnvelope = low;
    result.midEnvelope = mid;
    result.highEnvelope = high;
    result.active = active;
    result.sampleIndex = sampleIndex;
    return result;
}

void EnvelopeActivityDetector::processGateRun (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept
{
    // The followers and the gate in a local copy over the run, where the
    // compiler can keep them in registers.
    auto detector = *this;
    for (std::size_t k = 0; k < count; ++k)
        results[k] = detector.processGate (bands[k], 0);
    *this = detector;
}

EnvelopeActivityResult EnvelopeActivityDetector::processStereo (float left, float right, std::uint64_t sampleIndex) noexcept
{
    auto result = processGate (analyzer.processStereo (left, right), sampleIndex);

    float activity = 0.0f;
    if (result.level > 0.0f)
    {
        // -72 dBFS and below read as silence, -12 dBFS and above as full activity.
        const float dB = std::max (20.0f * std::log10 (result.level), -72.0f) + 72.0f;
        activity = std::sqrt (std::min (dB / 60.0f, 1.0f));
    }
    activitySmoother.process (activity);
    result.activity = activitySmoother.getValue();
    return result;
}
} // namespace marlume::fx
