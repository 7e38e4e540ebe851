#pragma once

#include "fx/effects/micro_grain/HistoryAvailabilityWindow.h"
#include "fx/effects/micro_grain/HybridTriggerEvent.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/RecentSliceHistory.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    Turns due triggers into slices of recorded input. One trigger is open at
    a time; its slice starts 10 ms before the onset (or at the oldest frame
    still held) and is measured frame by frame as the history fills: peak,
    RMS, balance and the slope of the mono signal (brightness). The slice is
    closed by the next trigger at least 30 ms later (one closer in merges
    into the open one, and a louder MIDI note takes it over), by the activity
    gate closing (no earlier than 30 ms after the onset), or at its longest
    length: 0.6 s while the input is quiet, 1.5 s while it plays. A trigger
    whose audio leaves the history before it closes is abandoned.

    All positions are absolute history frames. Threads: prepare and clear on
    the message thread (clear also from the owner's reset); the rest on the
    audio thread. Fixed storage only.
*/
class PendingTriggerFinalizer
{
public:
    PendingTriggerFinalizer() noexcept;

    /** Rate (clamped to 44.1..192 kHz) and the pre-roll, minimum and maximum
        lengths; then cleared. */
    void prepare (double sampleRate) noexcept;

    /** No open trigger, no slices, ids from 1 again, activity gate closed;
        the timings stay. */
    void clear() noexcept;

    /** The activity detector's gate state, every sample. */
    void setActivityActive (bool isActive) noexcept { activityActive = isActive; }

    /** A due trigger, its onset a history frame. Merges it into the open
        trigger or opens it; true when that closed the previous slice. */
    bool submitTrigger (const HybridTriggerEvent& event, const HistoryAvailabilityWindow& window,
                        const MicroGrainHistoryReader& reader) noexcept;

    /** Once per sample with the activity detector's frame + 1 and whether its
        gate closed at that sample; true when a slice was finished. The open
        slice's new frames may wait to be measured a run at a time (see
        `measureWaitingFrames`): call advance at consecutive frames, and
        measureWaitingFrames before the history moves on without it. */
    bool advance (std::uint64_t nowFrame, bool activityEnded, const HistoryAvailabilityWindow& window,
                  const MicroGrainHistoryReader& reader) noexcept;

    /** Measures the frames `advance` let wait, as advance would have
        measured them one at a time (the same sums, in the same order). */
    void measureWaitingFrames (const HistoryAvailabilityWindow& window, const MicroGrainHistoryReader& reader) noexcept
    {
        if (pendingActive && nextFrame < measuredThrough)
            accumulateThrough (measuredThrough, window, reader);
    }

    /** The most frames advance lets wait, and how far the oldest of them
        stays from the oldest frame held while they wait. */
    static constexpr std::uint64_t longestWait = 64;
    static constexpr std::uint64_t waitMargin = 4 * longestWait;
    /** Test seam: false measures every frame in the advance that reaches it. */
    void setFramesWaitForTesting (bool shouldWait) noexcept { framesMayWait = shouldWait; }

    const RecentSliceHistory& getSliceHistory() const noexcept { return sliceHistory; }
    bool hasPendingTrigger() const noexcept { return pendingActive; }
    const HybridTriggerEvent& getPendingTrigger() const noexcept { return pending; }

    std::uint64_t getPreRollFrames() const noexcept { return preRollFrames; }
    std::uint64_t getMinimumSliceFrames() const noexcept { return minimumSliceFrames; }
    std::uint64_t getMaximumSliceFrames (bool whileActive) const noexcept { return maximumSliceFrames[whileActive ? 1 : 0]; }

private:
    bool finaliseAt (std::uint64_t endFrame, SliceFinalizationReason reason, const HistoryAvailabilityWindow& window,
                     const MicroGrainHistoryReader& reader) noexcept;
    void accumulateThrough (std::uint64_t frame, const HistoryAvailabilityWindow& window,
                            const MicroGrainHistoryReader& reader) noexcept;
    /** One frame into the open slice's measures. */
    [[gnu::always_inline]] inline void addFrame (float left, float right) noexcept;
    void closePending() noexcept;

    RecentSliceHistory sliceHistory;
    HybridTriggerEvent pending{};
    bool pendingActive = false;
    std::uint64_t sliceStartFrame = 0;
    std::uint64_t nextFrame = 0;
    /** Where measuring one frame at a time would stand: the frames from
        nextFrame up to here wait (see advance). */
    std::uint64_t measuredThrough = 0;
    std::uint64_t accumulatedFrames = 0;
    double peak = 0.0;
    double sumSquares = 0.0;
    double sumLeftSquares = 0.0;
    double sumRightSquares = 0.0;
    double sumDifferenceSquares = 0.0;
    double sumMonoSquares = 0.0;
    float previousMono = 0.0f;
    std::int32_t mergedTriggerCount = 1;
    bool releasePending = false;
    std::uint64_t releaseEndFrame = 0;
    double sampleRate = 44100.0;
    std::uint64_t preRollFrames = 441;
    std::uint64_t minimumSliceFrames = 1323;
    std::array<std::uint64_t, 2> maximumSliceFrames{26460, 66150};
    std::uint64_t nextSliceId = 1;
    bool activityActive = false;
    bool framesMayWait = true;
};
} // namespace marlume::fx
