#pragma once

#include "fx/effects/micro_grain/FractionalHistoryReader.h"
#include "fx/effects/micro_grain/PerVoiceTransform.h"
#include "fx/effects/micro_grain/SampleVoiceFrames.h"

#include <cstdint>
#include <limits>

namespace marlume::fx
{
/**
    The reading half of every sample voice: a primary reader that plays the
    region and a secondary one that takes over at a loop point through an
    equal-power crossfade (the secondary is then promoted by copy), plus the
    record of the last successful source check, which lets a history voice
    skip the check for as many samples as its region is sure to stay
    readable.

    Audio thread; lock- and allocation-free.
*/
class SampleVoiceReader
{
public:
    static constexpr double noCutoffLimit = std::numeric_limits<double>::infinity();

    /** Starts the primary at the region's first frame in the transform's
        direction; false (inactive) for an empty or overflowing region, a
        rate outside 0.5..4 or a filter that cannot take the rate. */
    bool start (const PerVoiceTransform& transform, std::uint32_t edgeFrames) noexcept;

    /** Plans the next loop-point check so that a crossfade ends on the boundary. */
    void scheduleLoopCrossfadeCheck (const PerVoiceTransform& transform) noexcept;

    /** Output samples until the position reaches the region boundary in the playback direction. */
    static double samplesUntilBoundary (FractionalSourcePosition position, const PerVoiceTransform& transform) noexcept;

    /** One crossfaded frame of the two readers; not valid when either read failed. */
    SampleVoiceReadFrame readLoopCrossfade (FractionalHistoryReader::View view, PerVoiceTransform& transform) noexcept;

    /** The source check of one sample; false when the region can no longer be read.
        Inline for the common case: a history voice inside the span its last
        full check proved readable. */
    bool validateSource (SampleVoiceReadBatchContext& context, const PerVoiceTransform& transform) noexcept
    {
        if (validationCurrent && validatedKind == SampleVoiceSourceKind::History && sourceKind == SampleVoiceSourceKind::History && samplesWithoutValidation > 0)
        {
            --samplesWithoutValidation;
            return true;
        }
        return validateSourceFully (context, transform);
    }

    /** The source check without the inline shortcut (which it repeats). */
    bool validateSourceFully (SampleVoiceReadBatchContext& context, const PerVoiceTransform& transform) noexcept;

    /** Loop-point check, then one plain or crossfaded read with the loop
        restart. Inline: every sounding voice reads through it each sample. */
    SampleVoiceReadFrame readFrame (FractionalHistoryReader::View view, PerVoiceTransform& t) noexcept
    {
        checkLoopPoint (t);

        if (crossfadeSamples != 0)
            return readLoopCrossfade (view, t);

        SampleVoiceReadFrame result;
        const auto r = primary.readAndAdvance (view);
        if (!r.read)
        {
            readerActive = false;
            return result;
        }

        result.frame = {r.frame.left, r.frame.right};
        result.valid = true;
        if (!r.inside)
        {
            if (loopsFurther (t))
            {
                t.markRepeated();
                readerActive = primary.start (t.region, t.direction, t.playbackRate, 0, 0.0, noCutoffLimit);
                if (readerActive)
                {
                    primary.setAntiAliasReferenceRatio (playbackRate, noCutoffLimit);
                    scheduleLoopCrossfadeCheck (t);
                }
            }
            else
            {
                readerActive = false;
            }
        }
        return result;
    }

    void resetReader() noexcept;
    void clearValidation() noexcept;

    FractionalHistoryReader primary;
    FractionalHistoryReader secondary;
    SampleVoiceSourceKind sourceKind = SampleVoiceSourceKind::History;
    std::uint32_t crossfadeSamples = 0;
    std::uint32_t crossfadeIndex = 0;
    bool crossfadeOldReadEnded = false; ///< the old read left its region before the crossfade ended
    double crossfadeInGain = 0.0;
    double crossfadeOutGain = 1.0;
    double crossfadeSin = 0.0;
    double crossfadeCos = 1.0;
    std::int32_t crossfadeCountdown = -1;
    double playbackRate = 1.0;

    std::uint64_t validatedStartFrame = 0;
    std::uint64_t validatedFrameCount = 0;
    const void* validatedSource = nullptr;
    std::uint64_t validatedCaptureSerial = 0;
    SampleVoiceSourceKind validatedKind = SampleVoiceSourceKind::History;
    std::uint64_t validatedCapacity = 0;
    std::uint64_t validatedAvailableEnd = 0;
    std::uint64_t validUntilEnd = 0;
    std::uint64_t samplesWithoutValidation = 0;
    bool validationCurrent = false;

    bool readerPrepared = false;
    bool readerActive = false;

private:
    static bool loopsFurther (const PerVoiceTransform& t) noexcept
    {
        return t.loopEnabled && static_cast<std::uint64_t> (t.renderedSamples) + 1 < t.durationSamples;
    }

    /** Counts down to the next loop-point check (inline) and, when it is
        due, starts the crossfade if the boundary is near (out of line). */
    void checkLoopPoint (PerVoiceTransform& t) noexcept
    {
        if (!loopsFurther (t) || crossfadeSamples != 0 || t.loopCrossfadeSamples <= 1)
            return;
        if (crossfadeCountdown < 0)
            return;
        if (crossfadeCountdown > 0 && --crossfadeCountdown > 0)
            return;
        startLoopCrossfadeIfDue (t);
    }

    void startLoopCrossfadeIfDue (PerVoiceTransform& t) noexcept;
    void clearCrossfade() noexcept;
};
} // namespace marlume::fx
