#include "fx/MultimodeFilterTelemetryBank.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

float clampedOr (float value, float low, float high, float fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}
} // namespace

MultimodeFilterTelemetryBank::MultimodeFilterTelemetryBank() noexcept = default;

MultimodeFilterTelemetryBank::AtomicSlot* MultimodeFilterTelemetryBank::slotFor (int slotId) noexcept
{
    return slotId >= 1 && slotId <= numSlots ? &slots[(size_t) (slotId - 1)] : nullptr;
}

bool MultimodeFilterTelemetryBank::beginWrite (int slotId) noexcept
{
    auto* slot = slotFor (slotId);
    if (slot == nullptr)
        return false;

    slot->sequence.fetch_add (1, relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    return true;
}

void MultimodeFilterTelemetryBank::store (int slotId, const Values& values) noexcept
{
    auto* slot = slotFor (slotId);
    if (slot == nullptr)
        return;

    slot->generation.store (values.generation, relaxed);
    slot->mode.store (values.mode, relaxed);
    slot->sampleRate.store (values.sampleRate, relaxed);
    slot->cutoffHz.store (values.cutoffHz, relaxed);
    slot->cutoffOffsetSemitones.store (values.cutoffOffsetSemitones, relaxed);
    slot->trackedNote.store (values.trackedNote, relaxed);
    slot->keyTrackSemitones.store (values.keyTrackSemitones, relaxed);
    slot->effectiveCutoffHz.store (values.effectiveCutoffHz, relaxed);
    slot->resonance.store (values.resonance, relaxed);
    slot->drive.store (values.drive, relaxed);
    slot->mix.store (values.mix, relaxed);
    slot->vowel.store (values.vowel, relaxed);
    slot->flags.store (values.flags, relaxed);
}

void MultimodeFilterTelemetryBank::endWrite (int slotId) noexcept
{
    if (auto* slot = slotFor (slotId))
        slot->sequence.fetch_add (1, std::memory_order_release);
}

void MultimodeFilterTelemetryBank::write (int slotId, const Values& values) noexcept
{
    if (! beginWrite (slotId))
        return;

    store (slotId, values);
    endWrite (slotId);
}

void MultimodeFilterTelemetryBank::releaseSlot (int slotId, std::int64_t generation) noexcept
{
    auto* slot = slotFor (slotId);
    if (slot == nullptr)
        return;

    // The slot's writer is this processor or its successor; only the former
    // may be silenced, and both run on the audio thread or not at all.
    if (generation <= 0 || generation == slot->generation.load (relaxed))
        write (slotId, Values {});
}

MultimodeFilterTelemetrySnapshot MultimodeFilterTelemetryBank::read (int slotId, std::int64_t expectedGeneration) const noexcept
{
    if (slotId < 1 || slotId > numSlots)
        return {};

    const auto& slot = slots[(size_t) (slotId - 1)];

    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = slot.sequence.load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;

        Values v;
        v.generation = slot.generation.load (relaxed);
        v.mode = slot.mode.load (relaxed);
        v.sampleRate = slot.sampleRate.load (relaxed);
        v.cutoffHz = slot.cutoffHz.load (relaxed);
        v.cutoffOffsetSemitones = slot.cutoffOffsetSemitones.load (relaxed);
        v.trackedNote = slot.trackedNote.load (relaxed);
        v.keyTrackSemitones = slot.keyTrackSemitones.load (relaxed);
        v.effectiveCutoffHz = slot.effectiveCutoffHz.load (relaxed);
        v.resonance = slot.resonance.load (relaxed);
        v.drive = slot.drive.load (relaxed);
        v.mix = slot.mix.load (relaxed);
        v.vowel = slot.vowel.load (relaxed);
        v.flags = slot.flags.load (relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);
        if (slot.sequence.load (relaxed) != before)
            continue;

        if (expectedGeneration > 0 && expectedGeneration != v.generation)
            return {};

        MultimodeFilterTelemetrySnapshot s;
        s.generation = v.generation;
        s.slotId = slotId;
        // Modes beyond the ten the filter has (and any negative value) read as the default mode.
        s.mode = (std::uint8_t) (v.mode >= 0 && v.mode <= 10 ? v.mode : 1);
        s.sampleRate = std::max (1.0f, finiteOr (v.sampleRate, 44100.0f));
        s.cutoffHz = std::max (1.0f, finiteOr (v.cutoffHz, 8000.0f));
        s.cutoffOffsetSemitones = clampedOr (v.cutoffOffsetSemitones, -120.0f, 120.0f, 0.0f);
        s.trackedNote = clampedOr (v.trackedNote, -48.0f, 175.0f, 60.0f);
        s.keyTrackSemitones = clampedOr (v.keyTrackSemitones, -120.0f, 120.0f, 0.0f);
        s.effectiveCutoffHz = std::max (1.0f, finiteOr (v.effectiveCutoffHz, s.cutoffHz));
        s.resonance = clampedOr (v.resonance, 0.0f, 1.0f, 0.0f);
        s.drive = clampedOr (v.drive, 0.0f, 1.0f, 0.0f);
        s.mix = clampedOr (v.mix, 0.0f, 1.0f, 1.0f);
        s.vowel = clampedOr (v.vowel, 0.0f, 4.0f, 0.0f);
        s.live = (v.flags & liveFlag) != 0;
        s.bypassed = (v.flags & bypassedFlag) != 0;
        return s;
    }

    return {};
}
} // namespace marlume::fx
