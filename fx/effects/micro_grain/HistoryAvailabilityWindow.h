#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The readable frames of the input history at one moment, as a value:
    absolute frames [oldestFrame, endFrame). Built from the history whenever a
    consumer needs it; it refers to nothing. */
struct HistoryAvailabilityWindow
{
    std::uint64_t oldestFrame = 0;
    std::uint64_t endFrame = 0; ///< frames written so far (exclusive end)
    std::uint64_t capacityFrames = 0;
    std::int32_t channelCount = 2;

    /** The window of a history that has written `writtenFrames` frames into
        `capacityFrames` slots. */
    static constexpr HistoryAvailabilityWindow fromCounts (std::uint64_t writtenFrames, std::uint64_t capacityFrames) noexcept
    {
        HistoryAvailabilityWindow w;
        w.oldestFrame = writtenFrames >= capacityFrames ? writtenFrames - capacityFrames : 0;
        w.endFrame = writtenFrames;
        w.capacityFrames = capacityFrames;
        return w;
    }

    /** No capacity or no channel: nothing is readable. */
    constexpr bool isEmpty() const noexcept { return capacityFrames == 0 || channelCount < 1; }

    /** [start, end) lies wholly inside the window and is not empty. */
    constexpr bool isRegionAvailable (std::uint64_t start, std::uint64_t end) const noexcept
    {
        return !isEmpty() && oldestFrame <= start && start < end && end <= endFrame;
    }
};
} // namespace marlume::fx
