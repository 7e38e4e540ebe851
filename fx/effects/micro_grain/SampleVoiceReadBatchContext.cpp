/*
 * Takes a snapshot of the two audio sources at the start of a sample and tests source regions
 * against it, keeping the answers in a small hashed table. beginSample has to run before regions
 * are asked about, since the views and the generation it sets are what the answers rest on.
 * isRegionAvailable tries the slot hit last, then the hashed slot, and only then does the range
 * test.
 */
#include "fx/effects/micro_grain/SampleVoiceReadBatchContext.h"

#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

namespace marlume::fx
{
void SampleVoiceReadBatchContext::reset() noexcept
{
    historyView = SampleVoiceSourceView{};
    historyView.kind = SampleVoiceSourceKind::History;
    holdView = SampleVoiceSourceView{};
    holdView.kind = SampleVoiceSourceKind::Hold;
    regionCache.fill (CacheEntry{});
    generation = 0;
    lastHit = noEntry;
    historyWindowPending = false;
}

void SampleVoiceReadBatchContext::beginSample (const SampleVoiceSourceSet& sources) noexcept
{
    if (++generation == 0)
    {
        regionCache.fill (CacheEntry{});
        generation = 1;
    }

    historyView = SampleVoiceSourceView{};
    historyView.kind = SampleVoiceSourceKind::History;
    if (const auto* history = sources.history)
    {
        const auto window = history->getWindow();
        historyView.history = history;
        historyView.availableStart = window.oldestFrame;
        historyView.availableEnd = window.endFrame;
        historyView.capacityFrames = window.capacityFrames;
        historyView.channelCount = 2;
    }

    holdView = SampleVoiceSourceView{};
    holdView.kind = SampleVoiceSourceKind::Hold;
    if (const auto* hold = sources.hold)
    {
        holdView.hold = hold;
        const auto bank = hold->getActiveBank();
        // With another bank number the view keeps its defaults, holdReady false among them, so
        // hold regions are refused for this sample.
        if (bank == 0 || bank == 1)
        {
            const auto& b = hold->getBank (static_cast<std::size_t> (bank));
            holdView.holdBank = bank;
            holdView.holdFrames = b.frameCount;
            holdView.holdCaptureSerial = b.captureSerial;
            holdView.holdReady = b.ready;
        }
    }

    lastHit = noEntry;
    historyWindowPending = false;
}

// Cutting both numbers to 32 bits can only add collisions, as matches compares the full values.
// One history frame at 0 gives slot 108; the same region in the hold bank gives 79 ^ 108 = 35.
std::size_t SampleVoiceReadBatchContext::slotFor (SampleVoiceSourceKind kind, const SourceRegion& region) noexcept
{
    const auto s = static_cast<std::uint32_t> (region.startFrame);
    const auto c = static_cast<std::uint32_t> (region.frameCount);
    const std::uint32_t a = s * 0x7F4A7C15u;
    const std::uint32_t h = (79u * static_cast<std::uint32_t> (kind)) ^ a ^ ((a >> 2) + (s << 6) + c + 107u);
    return static_cast<std::size_t> (h % cacheSize);
}

bool SampleVoiceReadBatchContext::computeAvailability (SampleVoiceSourceKind kind, const SourceRegion& region) const noexcept
{
    if (kind == SampleVoiceSourceKind::Hold)
    {
        const auto& v = holdView;
        // The start is tested before the subtraction, which therefore cannot wrap, and start +
        // count is never formed. In a bank of 1000 frames, start 900 passes with 100 frames and
        // fails with 101.
        return v.hold != nullptr && v.holdReady && region.frameCount != 0 && region.startFrame < v.holdFrames && region.frameCount <= v.holdFrames - region.startFrame;
    }

    const auto& v = historyView;
    return v.history != nullptr && v.capacityFrames != 0 && v.channelCount > 0 && region.frameCount != 0 && v.availableStart <= region.startFrame && region.startFrame < v.availableEnd && region.frameCount <= v.availableEnd - region.startFrame;
}

bool SampleVoiceReadBatchContext::isRegionAvailable (SampleVoiceSourceKind kind, const SourceRegion& region) noexcept
{
    // Goes first because it may change the generation and forget lastHit, and the lookups below
    // depend on both.
    settleHistoryWindow();
    if (lastHit < cacheSize && matches (regionCache[lastHit], kind, region))
        return regionCache[lastHit].available;

    const auto slot = slotFor (kind, region);
    auto& entry = regionCache[slot];
    // A slot holds one region: a colliding one overwrites it, and the region pushed out is tested
    // again when next asked for.
    if (!matches (entry, kind, region))
    {
        entry.startFrame = region.startFrame;
        entry.frameCount = region.frameCount;
        entry.kind = static_cast<std::uint8_t> (kind);
        entry.generation = generation;
        entry.available = computeAvailability (kind, region);
    }

    lastHit = slot;
    return entry.available;
}
} // namespace marlume::fx
