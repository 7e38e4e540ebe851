#pragma once

#include "fx/effects/micro_grain/HistoryAvailabilityWindow.h"
#include "fx/effects/micro_grain/HybridTriggerEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** One finished slice of recorded input: absolute history frames
    [startFrame, endFrame), with the trigger that opened it and a few
    measures of its audio. */
struct RecentSlice
{
    bool valid = false;
    HybridTriggerSource source = HybridTriggerSource::audio; ///< MIDI when a merged note took over
    SliceFinalizationReason reason = SliceFinalizationReason::maximumLength;
    std::uint64_t onsetFrame = 0;
    std::uint64_t startFrame = 0; ///< onset minus the pre-roll
    std::uint64_t endFrame = 0;   ///< exclusive
    std::uint64_t id = 0;         ///< 1, 2, 3 ... per finished slice
    std::int32_t lengthFrames = 0;
    std::int32_t preRollFrames = 0;
    std::int32_t mergedTriggerCount = 1;
    std::int32_t note = -1;   ///< MIDI note, -1 for audio
    std::int32_t channel = 0; ///< MIDI channel 1..16, 0 for audio
    float peak = 0.0f;        ///< 0..1
    float rms = 0.0f;         ///< 0..1, over both channels
    float brightness = 0.0f;  ///< 0..1: RMS of the mono slope against twice the mono RMS
    float balance = 0.0f;     ///< -1 (left) .. 1 (right)
    float salience = 0.0f;    ///< 0..1
    float strength = 0.0f;    ///< 0..1
};

/**
    The sixteen newest slices whose audio the history still holds, oldest
    first. Slices enter only whole and inside the readable window; prune
    drops those whose audio has since been overwritten.

    Audio thread only (cleared by the owner's prepare and reset).
*/
class RecentSliceHistory
{
public:
    static constexpr std::size_t capacity = 16;

    /** Appends a valid slice that lies inside the window, dropping the
        oldest when sixteen are held; its measures are sanitised. */
    bool push (RecentSlice slice, const HistoryAvailabilityWindow& window) noexcept;

    /** Keeps, in order, only the slices the window still holds wholly.
        Inline: it runs every sample, and mostly finds the span it holds
        still inside the window. */
    void prune (const HistoryAvailabilityWindow& window) noexcept
    {
        // Every held slice is non-empty (push takes no other), so when the
        // window holds the span they cover it holds each of them whole.
        if (count == 0 || (!window.isEmpty() && earliestStart >= window.oldestFrame && latestEnd <= window.endFrame))
            return;
        dropSlicesOutside (window);
    }

    void clear() noexcept;

    std::size_t size() const noexcept { return count; }
    bool isEmpty() const noexcept { return count == 0; }

    /** Slice i, 0 the oldest; an empty slice beyond size(). */
    const RecentSlice& operator[] (std::size_t index) const noexcept { return slices[index]; }

    /** The newest slice; only valid while not empty. */
    const RecentSlice& newest() const noexcept { return slices[count - 1]; }

private:
    /** prune's work once a slice may have left the window. */
    void dropSlicesOutside (const HistoryAvailabilityWindow& window) noexcept;
    /** The span the held slices cover, for prune's quick check. */
    void measureSpan() noexcept;

    std::array<RecentSlice, capacity> slices{};
    std::size_t count = 0;
    std::uint64_t earliestStart = 0; ///< the smallest start of the held slices
    std::uint64_t latestEnd = 0;     ///< the largest end of the held slices
};
} // namespace marlume::fx
