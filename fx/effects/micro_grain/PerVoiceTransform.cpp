/*
 * Turns a scheduled event into settings a voice can play, then lowers a loop's gain pass by pass.
 * Configuring comes first, since the repeat ramp takes its length and factor from the values
 * stored there. The ramp is only set up here: the current repeat gain is read, not moved.
 */
#include "fx/effects/micro_grain/PerVoiceTransform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
float clampedOr (float v, float lo, float hi, float fallback) noexcept
{
    // std::clamp would let NaN through; infinities also take the fallback, not the nearer bound.
    return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
}
} // namespace

bool PerVoiceTransform::configure (const MicroGrainScheduledEvent& e, SampleVoiceSourceKind kind) noexcept
{
    if (e.sourceStartFrame >= e.sourceEndFrame)
        return false;

    *this = PerVoiceTransform{};
    // The reset above also restarts the counters, repeat ramp and channel gains, which nothing
    // below sets.
    region = {e.sourceStartFrame, e.sourceEndFrame - e.sourceStartFrame};
    durationSamples = std::max<std::uint32_t> (e.durationSamples, 1);
    sliceCount = std::max<std::uint32_t> (e.sliceCount, 1);
    startDelaySamples = e.startDelaySamples;
    sliceId = e.sliceId;
    eventId = e.eventId;
    playbackRate = std::isfinite (e.playbackRate) ? std::clamp (static_cast<double> (e.playbackRate), 0.5, 4.0) : 1.0;
    gain = clampedOr (e.gain, 0.0f, 4.0f, 1.0f);
    pan = clampedOr (e.pan, -1.0f, 1.0f, 0.0f);
    // Pan -1..1 maps to 0..π/2, so the squared gains sum to 1; centre gives about 0.707 each.
    const auto angle = (static_cast<double> (pan) + 1.0) * std::numbers::pi / 4.0;
    panLeftGain = static_cast<float> (std::cos (angle));
    panRightGain = static_cast<float> (std::sin (angle));
    attackFraction = clampedOr (e.attackFraction, 0.0f, 1.0f, 0.01f);
    releaseFraction = clampedOr (e.releaseFraction, 0.0f, 1.0f, 0.1f);
    toneAmount = clampedOr (e.toneAmount, -1.0f, 1.0f, 0.0f);
    repeatGainFactor = clampedOr (e.repeatGainFactor, 0.0f, 1.0f, 1.0f);

    // An eighth of the region's playing time: 4800 frames at rate 2 give 300 samples.
    const auto crossfade = std::trunc (static_cast<double> (region.frameCount) / (playbackRate * 8.0));
    loopCrossfadeSamples = static_cast<std::uint32_t> (std::clamp (crossfade, 16.0, 2048.0));

    priority = e.priority;
    bitDepth = std::clamp<std::uint8_t> (e.bitDepth, 2, 24);
    direction = e.reverse ? PlaybackDirection::Reverse : PlaybackDirection::Forward;
    sourceKind = kind;
    loopEnabled = !e.oneShot && (e.family == MicroGrainFamily::microLoop || e.behaviour == 4);
    bitCrush = e.bitCrush;
    return true;
}

void PerVoiceTransform::markRepeated() noexcept
{
    // Saturates, as wrapping would restart the count at 0.
    if (repeatCount != countLimit)
        ++repeatCount;

    const auto target = repeatGainFactor * repeatGain;
    repeatGainTarget = std::isfinite (target) ? std::clamp (target, 0.0f, 1.0f) : 0.0f;
    // The floor keeps the divisor below nonzero even before configure, when the crossfade is 0.
    repeatGainRampSamples = std::max<std::uint32_t> (loopCrossfadeSamples, 16);
    repeatGainStep = (repeatGainTarget - repeatGain) / static_cast<float> (repeatGainRampSamples);
}
} // namespace marlume::fx
