#pragma once

#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/**
    One trigger as the processor hands it to an engine, and, copied and
    rewritten by the engine, one voice start. The member defaults are the
    base event's constants; the processor fills the rest (history frame, ids,
    region, algorithm, variation, family, duration and the gain from the
    slice's strength, see `baseGain`). Voices sanitise what they read: each
    field's comment gives the range they clamp to.
*/
struct MicroGrainScheduledEvent
{
    std::uint64_t historyFrame = 0;     ///< the history's writtenFrames when the event was made
    std::uint64_t eventId = 0;          ///< never 0 once made
    std::uint64_t sliceId = 0;          ///< the slice that fed the event
    std::uint64_t sourceStartFrame = 0; ///< absolute history frame, or a frame of a hold bank
    std::uint64_t sourceEndFrame = 0;   ///< exclusive; voices need start < end
    MicroGrainAlgorithm algorithm = MicroGrainAlgorithm::layerWeave;
    MicroGrainVariation variation = MicroGrainVariation::a;
    MicroGrainFamily family = MicroGrainFamily::microLoop;
    std::uint8_t behaviour = 0;        ///< set by the engines from the registry
    std::uint8_t patternIndex = 0;     ///< multi-tap pattern; no voice reads it
    std::uint32_t durationSamples = 1; ///< grain, loop or step length; voices use at least 1
    std::uint8_t voiceIndexHint = 0;   ///< pool slot tried first, modulo the pool size
    std::uint8_t stepCount = 0;        ///< carried; no voice reads it
    std::uint8_t sliceCount = 1;       ///< voices use at least 1
    std::uint8_t stepWindowShape = 0;  ///< carried; no voice reads it
    std::uint8_t priority = 160;       ///< steal order among voices not releasing: lower goes first
    std::uint8_t bitDepth = 24;        ///< 2..24, used when bitCrush is set
    float playbackRate = 1.0f;         ///< voices clamp to 0.5..4, non-finite -> 1
    float gain = baseGain (0.0f);      ///< voices clamp to 0..4, non-finite -> 1
    float pan = 0.0f;                  ///< -1..1 equal-power, non-finite -> 0
    float attackFraction = 0.01f;      ///< share of durationSamples, 0..1, non-finite -> 0.01
    float releaseFraction = 0.12f;     ///< share of durationSamples, 0..1, non-finite -> 0.1
    float toneAmount = 0.0f;           ///< -1..1, non-finite -> 0
    float repeatGainFactor = 1.0f;     ///< gain per loop pass, 0..1, non-finite -> 1
    float filterCutoffHz = 12000.0f;
    float filterResonance = 0.0f; ///< 0..1
    float filterAmount = 0.0f;    ///< 0..1, used when filterMode is not 0
    std::uint32_t startDelaySamples = 0;
    std::uint8_t grainWindowShape = 0;
    std::uint8_t filterMode = 0; ///< 0 none, 1 and 2 per voice kind
    bool oneShot = false;
    bool reverse = false;
    bool bitCrush = false;

    /** The base event's gain for a slice of this strength:
        0.72 × clamp (strength + 0.45, 0.45, 1.35); a non-finite strength counts as 0. */
    static constexpr float baseGain (float sliceStrength) noexcept
    {
        const auto s = (sliceStrength == sliceStrength && sliceStrength - sliceStrength == 0.0f) ? sliceStrength : 0.0f;
        return 0.72f * std::clamp (s + 0.45f, 0.45f, 1.35f);
    }
};
} // namespace marlume::fx
