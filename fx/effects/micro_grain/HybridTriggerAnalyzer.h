#pragma once

#include "fx/RackBlockContext.h"
#include "fx/effects/micro_grain/FixedTriggerQueue.h"
#include "fx/effects/micro_grain/SpectralOnsetConfirmer.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    Merges the two trigger sources into one queue. At the start of a block
    the block's MIDI note-ons become events due at their own sample; during
    the block each confirmed audio onset becomes an event due when it was
    confirmed, unless (in hybrid mode) a note-on lies within 30 ms of it: a
    played note and the sound it makes are one trigger, and the note wins.
    The source setting filters: MIDI only ignores confirmations, audio only
    ignores note-ons.

    Times are samples on the rack's timeline. Threads: prepare and clear on
    the message thread (clear also from the owner's reset); the rest on the
    audio thread. Fixed storage only.
*/
class HybridTriggerAnalyzer
{
public:
    static constexpr std::size_t recentNoteCapacity = 512;

    /** Rate (clamped to 44.1..192 kHz) and the 30 ms duplicate window; cleared. */
    void prepare (double sampleRate) noexcept;

    /** Empty queue, no recent notes. */
    void clear() noexcept;

    /** 0 hybrid, 1 MIDI only, 2 audio only; 3 and above read as hybrid. */
    void setTriggerSource (std::uint8_t source) noexcept;
    std::uint8_t getTriggerSource() const noexcept { return triggerSource; }

    /** Once per block, after the source is set: queues the block's note-ons.
        blockStart is the block's first sample on the timeline the processor
        counts (the host's position when it has one, else its own count), so
        note onsets and audio onsets share one clock. */
    void beginBlock (const RackBlockContext& context, std::uint64_t blockStart) noexcept;

    /** Once per sample while the source is not MIDI; true when an event was queued. */
    bool submitAudioConfirmation (const SpectralOnsetConfirmation& confirmation) noexcept;

    FixedTriggerQueue& getQueue() noexcept { return queue; }
    const FixedTriggerQueue& getQueue() const noexcept { return queue; }

    std::uint64_t getDuplicateWindowSamples() const noexcept { return duplicateWindowSamples; }
    std::size_t getRecentNoteCount() const noexcept { return recentNoteCount; }

private:
    void rememberNote (std::uint64_t onset) noexcept;
    bool coversRecentNote (std::uint64_t onset) const noexcept;

    FixedTriggerQueue queue;
    std::array<std::uint64_t, recentNoteCapacity> recentNoteSamples{};
    std::size_t recentNoteCount = 0;
    double sampleRate = 44100.0;
    std::uint8_t triggerSource = 0;
    std::uint64_t duplicateWindowSamples = 1323;
    std::uint64_t blockStartSample = 0;
    std::int32_t blockLength = 0;
};
} // namespace marlume::fx
