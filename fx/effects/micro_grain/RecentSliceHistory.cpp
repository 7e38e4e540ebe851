/*
 * Keeps a short list of slices, oldest first, whose audio can still be read from the history.
 * `push` checks and cleans a slice before appending it, and `dropSlicesOutside` removes those the
 * window has left behind. Both, like `clear`, end in `measureSpan`, because the inline `prune`
 * trusts that span to decide whether it can skip the scan.
 */
#include "fx/effects/micro_grain/RecentSliceHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlume::fx
{
namespace
{
// An infinity becomes 0 as a NaN does, not the nearer limit.
float clampedOrZero (float x, float low, float high) noexcept
{
    return std::isfinite (x) ? std::clamp (x, low, high) : 0.0f;
}

bool heldWhole (const RecentSlice& s, const HistoryAvailabilityWindow& w) noexcept
{
    return !w.isEmpty() && s.endFrame > s.startFrame && s.startFrame >= w.oldestFrame && s.startFrame < w.endFrame && s.endFrame <= w.endFrame;
}
} // namespace

bool RecentSliceHistory::push (RecentSlice slice, const HistoryAvailabilityWindow& window) noexcept
{
    if (!slice.valid || slice.endFrame <= slice.startFrame)
        return false;
    // Cannot wrap, since the end was checked to lie after the start; the next check makes it fit
    // `lengthFrames`.
    const std::uint64_t length = slice.endFrame - slice.startFrame;
    if (length > (std::uint64_t)std::numeric_limits<std::int32_t>::max())
        return false;
    if (window.isEmpty() || slice.startFrame < window.oldestFrame || slice.endFrame > window.endFrame)
        return false;

    slice.lengthFrames = (std::int32_t)length;
    slice.peak = clampedOrZero (slice.peak, 0.0f, 1.0f);
    slice.rms = clampedOrZero (slice.rms, 0.0f, 1.0f);
    slice.brightness = clampedOrZero (slice.brightness, 0.0f, 1.0f);
    slice.balance = clampedOrZero (slice.balance, -1.0f, 1.0f);
    slice.salience = clampedOrZero (slice.salience, 0.0f, 1.0f);
    slice.strength = clampedOrZero (slice.strength, 0.0f, 1.0f);

    if (count == capacity)
    {
        // Shifts every slice down one place so that index 0 stays the oldest.
        std::copy (slices.begin() + 1, slices.end(), slices.begin());
        --count;
    }
    slices[count++] = slice;
    measureSpan();
    return true;
}

// Slices may overlap, so it scans them all: [100, 200) and [150, 180) give 100 to 200.
void RecentSliceHistory::measureSpan() noexcept
{
    earliestStart = ~std::uint64_t { 0 };
    latestEnd = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        earliestStart = std::min (earliestStart, slices[i].startFrame);
        latestEnd = std::max (latestEnd, slices[i].endFrame);
    }
}

void RecentSliceHistory::dropSlicesOutside (const HistoryAvailabilityWindow& window) noexcept
{
    std::size_t kept = 0;
    // Packs in place: `kept` never passes `i`, so no slice is overwritten before it is tested.
    for (std::size_t i = 0; i < count; ++i)
        if (heldWhole (slices[i], window))
            slices[kept++] = slices[i];
    // Blanks the vacated places, so that indexing beyond the size gives an empty slice, not a
    // dropped one.
    for (std::size_t i = kept; i < count; ++i)
        slices[i] = RecentSlice{};
    count = kept;
    measureSpan();
}

void RecentSliceHistory::clear() noexcept
{
    slices.fill (RecentSlice{});
    count = 0;
    measureSpan();
}
} // namespace marlume::fx
