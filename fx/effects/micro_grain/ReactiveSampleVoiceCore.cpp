/*
 * Sets up, starts and resets one sample voice, which the header's inline steps then run sample by
 * sample. `start` refuses until `prepare` has run; it sizes the envelope to the event's duration
 * and starts the reader last. The inline steps come back here through `beginRelease` when the
 * release falls due and `returnToIdle` when a source check or read fails.
 */
#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
// One step's (sin, cos) when `length` samples span a quarter turn, both ends included: 5 samples
// take 4 steps of π/8.
std::array<double, 2> quarterRotation (std::uint32_t length) noexcept
{
    const auto halfPi = static_cast<double> (static_cast<float> (std::numbers::pi / 2.0));
    const auto phi = length <= 1 ? halfPi : halfPi / static_cast<double> (length - 1);
    return {std::sin (phi), std::cos (phi)};
}

} // namespace

float ReactiveSampleVoiceCore::crush (float x, std::uint8_t depth) noexcept
{
    if (!std::isfinite (x))
        return 0.0f;
    if (depth >= 24)
        return x;
    const auto levels = std::ldexp (1.0, depth) - 1.0;
    // At depth 2 there are 3 steps, so 0.2 scales to 1.8, rounds to 2 and comes out as 1/3.
    const auto q = std::round (levels * (static_cast<double> (std::clamp (x, -1.0f, 1.0f)) * 0.5 + 0.5));
    return static_cast<float> (2.0 * (q / levels - 0.5));
}
void ReactiveSampleVoiceCore::prepare (double rate) noexcept
{
    if (!(rate > 0.0) || !std::isfinite (rate))
        rate = 48000.0;

    // The readers' anti-alias filters depend on the rate alone: preparing
    // again at the same rate (every reset of a voice pool, on the audio
    // thread) keeps their designs; returnToIdle clears the readers.
    if (!(prepared && readerPrepared && rate == sampleRate))
    {
        // `sampleRate` starts at 48000, so without the flags a first prepare at 48 kHz would skip
        // the readers.
        primary.prepare (rate);
        secondary.prepare (rate);
    }
    sampleRate = rate;
    readerPrepared = true;
    returnToIdle();
    prepared = true;
    active = false;
}

void ReactiveSampleVoiceCore::clearEnvelope() noexcept
{
    envelopeStage = idle;
    envelopeLength = envelopeElapsed = attackSamples = releaseSamples = releaseLength = releaseElapsed = 0;
    envelopeValue = releaseStartValue = 0.0f;
    attackPhasor = releasePhasor = attackRotation = releaseRotation = {0.0, 1.0};
}

void ReactiveSampleVoiceCore::returnToIdle() noexcept
{
    resetReader();
    clearEnvelope();
    transform = PerVoiceTransform{};
    startDelayRemaining = 0;
    lastInputFrame = {};
    active = false;
}

bool ReactiveSampleVoiceCore::start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept
{
    if (!prepared || !transform.configure (event, kind))
        return false;

    startDelayRemaining = transform.startDelaySamples;
    clearEnvelope();

    const std::int64_t d = std::max<std::uint32_t> (transform.durationSamples, 1);
    const std::int64_t r2 = std::llround (0.002 * sampleRate);
    const std::int64_t r4 = std::llround (0.004 * sampleRate);
    const std::int64_t m = std::min<std::int64_t> (d, 8);
    auto a = std::max ({static_cast<std::int64_t> (std::llround (transform.attackFraction * static_cast<double> (d))), std::max<std::int64_t> (r2, 1), m});
    auto r = std::max ({static_cast<std::int64_t> (std::llround (transform.releaseFraction * static_cast<double> (d))), std::max<std::int64_t> (r4, 1), m});
    // When the minimum lengths do not fit, both shrink in proportion: at 48 kHz with d = 200, 96
    // and 192 become 66 and 134. Taking the release as the remainder fills d exactly and leaves it
    // at least one sample.
    if (a + r > d)
    {
        a = a * d / (a + r);
        r = d - a;
    }

    envelopeLength = static_cast<std::uint32_t> (d);
    attackSamples = static_cast<std::uint32_t> (a);
    releaseSamples = static_cast<std::uint32_t> (r);
    const auto phi = attackSamples == 1 ? std::numbers::pi / 2.0 : (std::numbers::pi / 2.0) / static_cast<double> (attackSamples - 1);
    attackRotation = {std::sin (phi), std::cos (phi)};
    // An attack squeezed to 0 or 1 samples is skipped: the voice begins in sustain at full level
    // and the attack rotation goes unused.
    envelopeStage = attackSamples >= 2 ? attack : sustain;
    envelopeValue = attackSamples > 1 ? 0.0f : 1.0f;

    if (!SampleVoiceReader::start (transform, FractionalHistoryReader::defaultEdgeFrames))
    {
        returnToIdle();
        return false;
    }
    active = true;
    return true;
}

void ReactiveSampleVoiceCore::beginRelease() noexcept
{
    releaseLength = releaseSamples;
    releaseElapsed = 0;
    // The release cosine scales this value, so the fade begins at the level last given, without a
    // jump.
    releaseStartValue = envelopeValue;
    releasePhasor = {0.0, 1.0};
    releaseRotation = quarterRotation (releaseLength);
    envelopeStage = release;
}

} // namespace marlume::fx
