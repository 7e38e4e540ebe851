#pragma once

#include "fx/effects/micro_grain/MicroGrainScheduledEvent.h"
#include "fx/effects/micro_grain/SampleVoiceSources.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** A voice's own copy of its event, every field clamped to what a voice can
    play, plus the per-voice counters and the repeat-gain ramp of a loop. */
struct PerVoiceTransform
{
    static constexpr std::uint32_t countLimit = 4294967295u;

    SourceRegion region;
    std::uint32_t durationSamples = 1;
    std::uint32_t renderedSamples = 0;
    std::uint32_t repeatCount = 0;
    std::uint32_t sliceCount = 1;
    std::uint32_t loopCrossfadeSamples = 0;
    std::uint32_t startDelaySamples = 0;
    std::uint64_t sliceId = 0;
    std::uint64_t eventId = 0;
    double playbackRate = 1.0;
    float gain = 1.0f;
    float pan = 0.0f;
    float panLeftGain = 0.70710678f;
    float panRightGain = 0.70710678f;
    float attackFraction = 0.01f;
    float releaseFraction = 0.1f;
    float toneAmount = 0.0f;
    float repeatGainFactor = 1.0f;
    float repeatGain = 1.0f;
    float repeatGainTarget = 1.0f;
    float repeatGainStep = 0.0f;
    std::uint32_t repeatGainRampSamples = 0;
    std::uint8_t priority = 0;
    std::uint8_t bitDepth = 24;
    PlaybackDirection direction = PlaybackDirection::Forward;
    SampleVoiceSourceKind sourceKind = SampleVoiceSourceKind::History;
    bool loopEnabled = false;
    bool bitCrush = false;
    std::array<float, 2> channelGains{};
    bool channelGainsValid = false;

    /** Takes every field from the event; false, changing nothing, for an
        empty or inverted region. */
    bool configure (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;

    /** One loop pass completed: the repeat gain ramps to factor × gain over
        one crossfade length (at least 16 samples). */
    void markRepeated() noexcept;
};
} // namespace marlume::fx
