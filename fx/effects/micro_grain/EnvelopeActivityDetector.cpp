#include "fx/effects/micro_grain/EnvelopeActivityDetector.h"

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

namespace marlume::fx
{
namespace
{
// The gate's hysteresis on one smoothed level (open from `on`, closed below
// `off`) and the result it gives, the band envelopes in lanes 0..2. The one
// decision of both the sample step and the run.
[[gnu::always_inline]] inline EnvelopeActivityResult decideGate (bool& active, float smoothedLevel, const float* envelopes, float on, float off) noexcept
{
    EnvelopeActivityResult result;
    if (active && smoothedLevel < off)
    {
        active = false;
        result.becameInactive = true;
    }
    else if (!active && smoothedLevel >= on)
    {
        active = true;
        result.becameActive = true;
    }
    result.level = smoothedLevel;
    result.lowEnvelope = envelopes[0];
    result.midEnvelope = envelopes[1];
    result.highEnvelope = envelopes[2];
    result.active = active;
    return result;
}
} // namespace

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
    vexRuns = juce::SystemStats::hasAVX();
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
    _mm_store_ps (envelopes, bandEnvelopes.process (_mm_load_ps (&bands.low)));
    const float low = envelopes[0], mid = envelopes[1], high = envelopes[2];

    const float energy = (1.3f * low * low + mid * mid + 0.82f * high * high) / 3.12f;
    const float level = std::sqrt (std::max (energy, 0.0f));
    auto result = decideGate (active, levelSmoother.process (level), envelopes, onThreshold, offThreshold);
    result.sampleIndex = sampleIndex;
    return result;
}

void EnvelopeActivityDetector::setVexRunsForTesting (bool enabled) noexcept
{
    vexRuns = enabled && juce::SystemStats::hasAVX();
    analyzer.setVexRunsForTesting (enabled);
}

void EnvelopeActivityDetector::processGateRun (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept
{
    if (vexRuns)
        gateRunVex (bands, count, results);
    else
        gateRunBaseline (bands, count, results);
}

inline void EnvelopeActivityDetector::gateRun (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept
{
    // In stages over chunks: the band envelopes; each sample's level, four
    // samples at a time; the level's smoothing and the gate. The last stage
    // of one chunk runs in the same loop as the envelopes of the next, so
    // that their recursions overlap. Every value is the one processGate gives.
    // A split's levels are finite and not below 0 (and at most 32), and so
    // are the envelopes and the levels measured from them: every follower
    // takes the form that skips sanitising its input.
    constexpr std::size_t chunk = 64;
    struct Stage
    {
        alignas (16) float envelopes[chunk][4];
        alignas (16) float levels[chunk];
    };
    Stage stages[2];
    auto envelopeLanes = bandEnvelopes;
    auto smoother = levelSmoother;
    auto isActive = active;
    const auto on = onThreshold, off = offThreshold;

    const auto follow = [&] (Stage& stage, const ThreeBandLevels& b, std::size_t k) __attribute__ ((always_inline))
    { _mm_store_ps (stage.envelopes[k], envelopeLanes.processNonNegative (_mm_load_ps (&b.low))); };

    const auto measure = [] (Stage& stage, std::size_t n) __attribute__ ((always_inline))
    {
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4)
        {
            auto low = _mm_load_ps (stage.envelopes[k]), mid = _mm_load_ps (stage.envelopes[k + 1]);
            auto high = _mm_load_ps (stage.envelopes[k + 2]), unused = _mm_load_ps (stage.envelopes[k + 3]);
            _MM_TRANSPOSE4_PS (low, mid, high, unused);
            const auto energy = _mm_div_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (1.3f), low), low), _mm_mul_ps (mid, mid)),
                                                        _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.82f), high), high)),
                                             _mm_set1_ps (3.12f));
            // std::max (energy, 0): a NaN stays.
            _mm_store_ps (stage.levels + k, _mm_sqrt_ps (_mm_max_ps (_mm_setzero_ps(), energy)));
        }
        for (; k < n; ++k)
        {
            const float low = stage.envelopes[k][0], mid = stage.envelopes[k][1], high = stage.envelopes[k][2];
            const float energy = (1.3f * low * low + mid * mid + 0.82f * high * high) / 3.12f;
            stage.levels[k] = std::sqrt (std::max (energy, 0.0f));
        }
    };

    const auto decide = [&] (const Stage& stage, EnvelopeActivityResult& r, std::size_t k) __attribute__ ((always_inline))
    { r = decideGate (isActive, smoother.processNonNegative (stage.levels[k]), stage.envelopes[k], on, off); };

    if (count == 0)
        return;

    std::size_t n = std::min (chunk, count);
    for (std::size_t k = 0; k < n; ++k)
        follow (stages[0], bands[k], k);
    measure (stages[0], n);

    for (std::size_t start = 0, current = 0; start < count; start += chunk, current ^= 1)
    {
        const auto nextStart = start + n;
        const auto nextCount = std::min (chunk, count - nextStart);
        auto& stage = stages[current];
        auto& next = stages[current ^ 1];
        auto* r = results + start;
        std::size_t k = 0;
        for (; k < nextCount; ++k)
        {
            decide (stage, r[k], k);
            follow (next, bands[nextStart + k], k);
        }
        for (; k < n; ++k)
            decide (stage, r[k], k);
        measure (next, nextCount);
        n = nextCount;
    }

    bandEnvelopes = envelopeLanes;
    levelSmoother = smoother;
    active = isActive;
}

void EnvelopeActivityDetector::gateRunBaseline (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept
{
    gateRun (bands, count, results);
}

void EnvelopeActivityDetector::gateRunVex (const ThreeBandLevels* bands, std::size_t count, EnvelopeActivityResult* results) noexcept
{
    gateRun (bands, count, results);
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
