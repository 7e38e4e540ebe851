#pragma once

#include "fx/effects/micro_grain/HistoryAvailabilityWindow.h"
#include "fx/effects/micro_grain/SampleVoiceSourceView.h"
#include "fx/effects/micro_grain/SampleVoiceSources.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    Answers, once per output sample and region, for all voices of a pool,
    whether a source region can still be read; and hands the voices the views
    they read through.

    Up to 64 voices of a pool often share one region. The first voice that
    asks during a sample pays for the test; its answer goes into a 128-entry
    cache stamped with the sample's generation, so every later voice asking
    the same during the same sample is answered from the cache. A new
    generation each sample makes every cached answer stale at once, without
    touching the cache. The generation is a 32-bit unsigned counter; when it
    wraps to 0 the cache is zeroed and counting resumes at 1, so no answer
    from four billion samples ago can match by accident.

    Audio thread only (each pool has its own); lock- and allocation-free.
*/
class SampleVoiceReadBatchContext
{
public:
    static constexpr std::size_t cacheSize = 128;
    static constexpr std::uint64_t noEntry = cacheSize;

    /** The view a voice hands its readers after it has established that its
        region is readable this sample; reads through it check only that the
        source exists. */
    class PrevalidatedSourceView
    {
    public:
        explicit PrevalidatedSourceView (const SampleVoiceSourceView& v) noexcept
            : source (v)
        {
        }
        const SampleVoiceSourceView& view() const noexcept { return source; }

    private:
        const SampleVoiceSourceView& source;
    };

    SampleVoiceReadBatchContext() noexcept { reset(); }

    /** Empty views, cleared cache, generation 0. */
    void reset() noexcept;

    /** Once per output sample before any voice runs: a new generation, both
        views rebuilt from the sources. */
    void beginSample (const SampleVoiceSourceSet& sources) noexcept;

    /** Between two samples of one voice rendered ahead of the others: the
        history view is to show the window that ends at `endFrame` (the hold
        view stays as `beginSample` left it). Only noted here; the view
        moves, and a new generation makes every cached answer stale, when a
        voice next asks for it (a full source check, which most samples skip). */
    void moveHistoryWindow (std::uint64_t endFrame) noexcept
    {
        pendingHistoryEnd = endFrame;
        historyWindowPending = true;
    }

    /** The history view, moved first to the window `moveHistoryWindow` noted. */
    const SampleVoiceSourceView& currentHistoryView() noexcept
    {
        settleHistoryWindow();
        return historyView;
    }

    /** The region lies wholly in the readable part of the source of this
        kind, as of this sample. */
    bool isRegionAvailable (SampleVoiceSourceKind kind, const SourceRegion& region) noexcept;

    const SampleVoiceSourceView& getHistoryView() const noexcept { return historyView; }
    const SampleVoiceSourceView& getHoldView() const noexcept { return holdView; }

    /** The view of a voice's source kind (the history view for anything but `Hold`). */
    PrevalidatedSourceView prevalidatedView (SampleVoiceSourceKind kind) const noexcept
    {
        return PrevalidatedSourceView (kind == SampleVoiceSourceKind::Hold ? holdView : historyView);
    }

    std::uint32_t getGeneration() const noexcept { return generation; }

    /** Test seam: continue counting from this generation (to reach the wrap
        without four billion samples). */
    void setGenerationForTesting (std::uint32_t g) noexcept { generation = g; }

    /** The cache slot a region hashes to (0..127). */
    static std::size_t slotFor (SampleVoiceSourceKind kind, const SourceRegion& region) noexcept;

private:
    struct CacheEntry
    {
        std::uint64_t startFrame = 0;
        std::uint64_t frameCount = 0;
        std::uint8_t kind = 0;
        std::uint32_t generation = 0;
        bool available = false;
    };

    bool matches (const CacheEntry& e, SampleVoiceSourceKind kind, const SourceRegion& region) const noexcept
    {
        return e.generation == generation && e.kind == static_cast<std::uint8_t> (kind) && e.startFrame == region.startFrame && e.frameCount == region.frameCount;
    }

    bool computeAvailability (SampleVoiceSourceKind kind, const SourceRegion& region) const noexcept;

    void settleHistoryWindow() noexcept
    {
        if (!historyWindowPending)
            return;
        historyWindowPending = false;
        if (++generation == 0)
        {
            regionCache.fill (CacheEntry{});
            generation = 1;
        }
        const auto window = HistoryAvailabilityWindow::fromCounts (pendingHistoryEnd, historyView.capacityFrames);
        historyView.availableStart = window.oldestFrame;
        historyView.availableEnd = window.endFrame;
        lastHit = noEntry;
    }

    SampleVoiceSourceView historyView;
    SampleVoiceSourceView holdView;
    std::array<CacheEntry, cacheSize> regionCache{};
    std::uint32_t generation = 0;
    std::uint64_t lastHit = noEntry;
    std::uint64_t pendingHistoryEnd = 0;
    bool historyWindowPending = false;
};
} // namespace marlume::fx
