/*
 * Plays a source region through one reader and, for looping voices, blends in a second reader
 * shortly before the region's end. After start, a countdown says when to look at the loop point;
 * the crossfade then runs sample by sample until the second reader is copied over the first and
 * the next countdown is planned. If no crossfade fits, the plain restart in readFrame does the
 * looping. Separately, the source check keeps a record of its last success, valid for one region
 * and source, and start discards it.
 */
#include "fx/effects/micro_grain/SampleVoiceReader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
constexpr auto largestFrame = std::numeric_limits<std::uint64_t>::max();

// Half of one pass through the region in output samples, used as the upper limit of a crossfade:
// 1000 frames at rate 2 give 250.
std::uint64_t halfPassSamples (const PerVoiceTransform& t) noexcept
{
    const auto h = std::floor (static_cast<double> (t.region.frameCount) / (2.0 * t.playbackRate));
    return h > 0.0 ? static_cast<std::uint64_t> (h) : 0;
}

} // namespace

void SampleVoiceReader::clearCrossfade() noexcept
{
    crossfadeSamples = 0;
    crossfadeIndex = 0;
    crossfadeOldReadEnded = false;
    crossfadeInGain = 0.0;
    crossfadeOutGain = 1.0;
    crossfadeSin = 0.0;
    crossfadeCos = 1.0;
}

void SampleVoiceReader::clearValidation() noexcept
{
    validatedStartFrame = 0;
    validatedFrameCount = 0;
    validatedSource = nullptr;
    validatedCaptureSerial = 0;
    validatedKind = SampleVoiceSourceKind::History;
    validatedCapacity = 0;
    validatedAvailableEnd = 0;
    validUntilEnd = 0;
    samplesWithoutValidation = 0;
    validationCurrent = false;
}

void SampleVoiceReader::resetReader() noexcept
{
    primary.reset();
    secondary.reset();
    readerActive = false;
    playbackRate = 1.0;
    clearCrossfade();
    crossfadeCountdown = -1;
    clearValidation();
}

bool SampleVoiceReader::start (const PerVoiceTransform& t, std::uint32_t edgeFrames) noexcept
{
    if (!readerPrepared)
        return false;

    sourceKind = t.sourceKind;
    clearValidation();
    playbackRate = t.playbackRate;
    primary.reset();
    readerActive = false;

    // The rate test is a negated range so that NaN fails too. The empty region is ruled out first,
    // which keeps frameCount - 1 from wrapping.
    if (t.region.frameCount == 0 || !(playbackRate >= 0.5 && playbackRate <= 4.0) || t.region.frameCount - 1 > largestFrame - t.region.startFrame)
        return false;

    if (!primary.start (t.region, t.direction, playbackRate, t.loopEnabled ? 0 : edgeFrames, 0.0, noCutoffLimit))
    {
        primary.reset();
        return false;
    }

    readerActive = true;
    scheduleLoopCrossfadeCheck (t);
    return true;
}

// Forward, with a region of 100..200, frame 190, fraction 0.5 and rate 2, this gives (10 - 0.5) /
// 2 = 4.75. Reverse adds 1 because the start frame itself is still to be played. A position
// already past the boundary gives 0, which also keeps the unsigned subtraction from wrapping.
double SampleVoiceReader::samplesUntilBoundary (FractionalSourcePosition p, const PerVoiceTransform& t) noexcept
{
    const auto r = std::max (t.playbackRate, 0.5);
    const auto start = t.region.startFrame;
    const auto end = t.region.startFrame + t.region.frameCount;
    double d = 0.0;
    if (t.direction == PlaybackDirection::Reverse)
        d = p.frame < start ? 0.0 : (static_cast<double> (p.frame - start) + p.fraction + 1.0) / r;
    else
        d = p.frame >= end ? 0.0 : (static_cast<double> (end - p.frame) - p.fraction) / r;
    return std::max (d, 0.0);
}

void SampleVoiceReader::scheduleLoopCrossfadeCheck (const PerVoiceTransform& t) noexcept
{
    crossfadeCountdown = -1;
    if (!loopsFurther (t))
        return;

    std::uint64_t n = t.loopCrossfadeSamples;
    if (n < 2)
        return;
    const auto h = halfPassSamples (t);
    if (h < 2)
        return;
    n = std::min (n, h);

    const auto& p = primary.getPosition();
    const auto end = t.region.startFrame + t.region.frameCount;
    const bool past = t.direction == PlaybackDirection::Reverse ? p.frame < t.region.startFrame : p.frame >= end;
    if (past)
    {
        crossfadeCountdown = 0;
        return;
    }

    const auto d = samplesUntilBoundary (p, t);
    // With d = 100.25 and n = 32 the countdown is 69. The check counts down before its read, so it
    // comes due after 68 reads with 32.25 samples left, finds that too early and plans one more
    // sample. A wait cut to the 32-bit limit is likewise planned anew when it runs out.
    crossfadeCountdown = d <= static_cast<double> (n) ? 0 : static_cast<std::int32_t> (std::min (std::ceil (d - static_cast<double> (n)), 2147483647.0));
}

bool SampleVoiceReader::validateSourceFully (SampleVoiceReadBatchContext& context, const PerVoiceTransform& t) noexcept
{
    const auto& view = sourceKind == SampleVoiceSourceKind::Hold ? context.getHoldView() : context.currentHistoryView();
    const void* object = sourceKind == SampleVoiceSourceKind::Hold ? static_cast<const void*> (view.hold) : static_cast<const void*> (view.history);

    // Compares neither region nor buffer, so it holds only for the region the record was made for;
    // whoever changes either must clear the record first.
    if (validationCurrent && validatedKind == SampleVoiceSourceKind::History && sourceKind == SampleVoiceSourceKind::History && samplesWithoutValidation > 0)
    {
        --samplesWithoutValidation;
        return true;
    }

    if (validationCurrent && validatedKind == sourceKind && validatedSource == object && validatedStartFrame == t.region.startFrame && validatedFrameCount == t.region.frameCount)
    {
        if (sourceKind == SampleVoiceSourceKind::Hold)
        {
            // A replaced or emptied bank is other audio: the voice ends, it does not jump.
            if (view.holdCaptureSerial == validatedCaptureSerial && view.isValid())
                return true;
            clearValidation();
            // The window may only have grown, and not beyond the point where the region's first
            // frame is lost. An end that moved back falls through to the full test.
            return false;
        }
        else if (view.capacityFrames != 0 && view.capacityFrames == validatedCapacity && view.channelCount > 0 && view.availableEnd >= validatedAvailableEnd && view.availableEnd <= validUntilEnd)
        {
            validatedAvailableEnd = view.availableEnd;
            return true;
        }
    }

    clearValidation();
    if (!context.isRegionAvailable (sourceKind, t.region))
        return false;

    validationCurrent = true;
    validatedStartFrame = t.region.startFrame;
    validatedFrameCount = t.region.frameCount;
    validatedSource = object;
    validatedKind = sourceKind;
    if (sourceKind == SampleVoiceSourceKind::Hold)
    {
        validatedCaptureSerial = view.holdCaptureSerial;
    }
    else
    {
        validatedCapacity = view.capacityFrames;
        validatedAvailableEnd = view.availableEnd;
        // The write end up to which the region's first frame stays within the capacity. Start 1000
        // and capacity 48000 give 49000; with the end now at 2000, 47000 samples may skip the
        // check, provided the end grows by no more than one frame per sample.
        validUntilEnd = view.capacityFrames > largestFrame - t.region.startFrame ? largestFrame : t.region.startFrame + view.capacityFrames;
        samplesWithoutValidation = validUntilEnd > view.availableEnd ? validUntilEnd - view.availableEnd : 0;
    }
    return true;
}

void SampleVoiceReader::startLoopCrossfadeIfDue (PerVoiceTransform& t) noexcept
{
    const auto d = samplesUntilBoundary (primary.getPosition(), t);
    const auto m = std::min<std::uint64_t> (t.loopCrossfadeSamples, halfPassSamples (t));
    if (m < 2 || d > static_cast<double> (m))
    {
        scheduleLoopCrossfadeCheck (t);
        return;
    }

    const auto o = static_cast<std::uint64_t> (std::floor (d));
    // Fewer than two whole samples leave no room for a fade. The countdown of 0 repeats the
    // attempt on the next sample, and the primary reads on until readFrame restarts it.
    if (o < 2 || !secondary.start (t.region, t.direction, t.playbackRate, 0, 0.0, noCutoffLimit))
    {
        secondary.reset();
        crossfadeCountdown = 0;
        return;
    }

    secondary.setAntiAliasReferenceRatio (playbackRate, noCutoffLimit);
    crossfadeSamples = static_cast<std::uint32_t> (std::min (m, o));
    crossfadeIndex = 0;
    crossfadeInGain = 0.0;
    crossfadeOutGain = 1.0;
    // Dividing by one less than the length puts the first sample at gains 1 and 0 and the last at
    // 0 and 1: 31 samples turn 3 degrees each.
    const auto psi = crossfadeSamples == 1 ? std::numbers::pi / 2.0 : (std::numbers::pi / 2.0) / static_cast<double> (crossfadeSamples - 1);
    crossfadeSin = std::sin (psi);
    crossfadeCos = std::cos (psi);
}

SampleVoiceReadFrame SampleVoiceReader::readLoopCrossfade (FractionalHistoryReader::View view, PerVoiceTransform& t) noexcept
{
    SampleVoiceReadFrame result;
    // The crossfade is sized at the rate it starts with; when the rate rises
    // during it, the old read reaches its region's end first and is silent
    // from there on, while the new one fades in as planned.
    FractionalHistoryReader::ReadResult p;
    bool primaryFailed = false;
    if (!crossfadeOldReadEnded)
    {
        p = primary.isActive() ? primary.readAndAdvance (view) : FractionalHistoryReader::ReadResult{};
        primaryFailed = !p.read;
        // The frame that leaves the region is still mixed below; only later samples skip the old
        // reader, and skipping it does not count as a failure.
        crossfadeOldReadEnded = p.read && !p.inside;
    }
    FractionalHistoryReader::ReadResult s;
    bool secondaryFailed = false;
    if (secondary.isActive())
    {
        s = secondary.readAndAdvance (view);
        secondaryFailed = !s.read;
    }

    if (primaryFailed || secondaryFailed)
    {
        readerActive = false;
        crossfadeSamples = 0;
        return result;
    }

    const auto mix = [&] (float a, float b)
    {
        const auto v = static_cast<float> (static_cast<double> (a) * crossfadeOutGain + static_cast<double> (b) * crossfadeInGain);
        return std::isfinite (v) ? v : 0.0f;
    };
    result.frame = {mix (p.frame.left, s.frame.left), mix (p.frame.right, s.frame.right)};
    result.valid = true;

    // Turns the gain pair by one fixed angle, which avoids a sine and cosine per sample and keeps
    // the sum of their squares at 1 apart from rounding. Both new gains need both old ones, so
    // they are stored only afterwards.
    const auto in = crossfadeCos * crossfadeInGain + crossfadeSin * crossfadeOutGain;
    const auto out = crossfadeCos * crossfadeOutGain - crossfadeSin * crossfadeInGain;
    crossfadeInGain = in;
    crossfadeOutGain = out;

    if (++crossfadeIndex >= crossfadeSamples)
    {
        // The copy must come before the planning at the end, which measures the distance from the
        // primary's position.
        primary = secondary;
        secondary.reset();
        clearCrossfade();
        t.markRepeated();
        scheduleLoopCrossfadeCheck (t);
    }
    return result;
}

} // namespace marlume::fx
