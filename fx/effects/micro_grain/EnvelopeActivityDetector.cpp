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
    // In two stages per chunk: the band envelopes with each sample's level,
    // then the level's smoothing and the gate. Each stage's recursion runs
    // apart from the other's work; every value is the one processGate gives.
    constexpr std::size_t chunk = 64;
    float chunkLevels[chunk];
    auto envelopesLanes = bandEnvelopes;
    auto smoother = levelSmoother;
    auto isActive = active;
    const auto on = onThreshold, off = offThreshold;

    for (std::size_t start = 0; start < count; start += chunk)
    {
        const auto n = std::min (chunk, count - start);
        const auto* b = bands + start;
        auto* r = results + start;
        for (std::size_t k = 0; k < n; ++k)
        {
            alignas (16) float envelopes[4];
            _mm_store_ps (envelopes, envelopesLanes.process (_mm_setr_ps (b[k].low, b[k].mid, b[k].high, 0.0f)));
            const float low = envelopes[0], mid = envelopes[1], high = envelopes[2];
            const float energy = (1.3f * low * low + mid * mid + 0.82f * high * high) / 3.12f;
            chunkLevels[k] = std::sqrt (std::max (energy, 0.0f));
            r[k].lowEnvelope = low;
            r[k].midEnvelope = mid;
            r[k].highEnvelope = high;
        }

        for (std::size_t k = 0; k < n; ++k)
        {
            const float smoothedLevel = smoother.process (chunkLevels[k]);
            bool becameActive = false, becameInactive = false;
            if (isActive && smoothedLevel < off)
            {
                isActive = false;
                becameInactive = true;
            }
            else if (!isActive && smoothedLevel >= on)
            {
                isActive = true;
                becameActive = true;
            }
            r[k].activity = 0.0f;
            r[k].level = smoothedLevel;
            r[k].active = isActive;
            r[k].becameActive = becameActive;
            r[k].becameInactive = becameInactive;
            r[k].sampleIndex = 0;
        }
    }

    bandEnvelopes = envelopesLanes;
    levelSmoother = smoother;
    active = isActive;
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
