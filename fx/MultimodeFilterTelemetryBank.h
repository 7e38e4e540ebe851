#pragma once

#include "common/SequenceLockedSlotBank.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** One multimode filter's live state as the editor reads it, sanitised. The
    default is the empty snapshot a failed or refused read returns. */
struct MultimodeFilterTelemetrySnapshot
{
    std::int64_t generation = 0;
    std::int32_t slotId = 0;
    std::uint8_t mode = 1;
    float sampleRate = 44100.0f;
    float cutoffHz = 8000.0f;
    float cutoffOffsetSemitones = 0.0f;
    float trackedNote = 60.0f;
    float keyTrackSemitones = 0.0f;
    float effectiveCutoffHz = 8000.0f;
    float resonance = 0.0f;
    float drive = 0.0f;
    float mix = 1.0f;
    float vowel = 0.0f;
    bool live = false;     ///< a live filter wrote the slot
    bool bypassed = false;
};

/** The fields a multimode filter writes into its slot of the
    MultimodeFilterTelemetryBank. */
struct MultimodeFilterTelemetryValues
{
    std::int64_t generation = 0;
    std::int32_t mode = 1;               ///< 0..10
    float sampleRate = 44100.0f;
    float cutoffHz = 8000.0f;
    float cutoffOffsetSemitones = 0.0f;
    float trackedNote = 60.0f;
    float keyTrackSemitones = 0.0f;      ///< key-track amount x (note - 60)
    float effectiveCutoffHz = 8000.0f;   ///< what the active core runs at
    float resonance = 0.0f;              ///< 0..1
    float drive = 0.0f;                  ///< 0..1
    float mix = 1.0f;                    ///< 0..1
    float vowel = 0.0f;                  ///< 0..4
    std::int32_t flags = 0;              ///< bit 0: written by a live filter; bit 1: bypassed
};

/**
    The multimode filter effects' live state, one slot per rack slot (index =
    slot id - 1), for the filter's response curve in its slot card.

    Sequence protocol. A writer increments the slot's sequence (odd: a write
    is in progress), stores every field and increments it again (even). A
    reader loads the sequence, and when it is even loads every field and the
    sequence again; equal loads make a consistent read. It gives up after 8
    attempts and answers the empty snapshot, so it never waits (each slot is a
    dsp::SequenceLockedSlot).

    Threads: one writer per slot at a time (the instance in that slot, on the
    audio thread; it writes only while the rack's telemetry switch is on);
    any number of readers on the message thread. No locks, no allocation.
*/
class MultimodeFilterTelemetryBank : private dsp::SequenceLockedSlotBank<MultimodeFilterTelemetryValues, 16>
{
    using Slots = dsp::SequenceLockedSlotBank<MultimodeFilterTelemetryValues, 16>;

public:
    using Values = MultimodeFilterTelemetryValues;

    using Slots::numSlots;
    static constexpr int readAttempts = 8;
    static constexpr std::int32_t liveFlag = 1;
    static constexpr std::int32_t bypassedFlag = 2;

    /** Every slot idle. */
    MultimodeFilterTelemetryBank() noexcept;

    /** Audio thread. The whole write protocol (write), or its two halves for
        a writer that stores in pieces: beginWrite makes the sequence odd,
        endWrite even again. A slot id outside 1..16 writes nothing. */
    using Slots::write;
    using Slots::beginWrite;
    using Slots::store;
    using Slots::endWrite;

    /** A filter going away: writes the idle values when its generation is 0
        or less or still the slot's. */
    void releaseSlot (int slotId, std::int64_t generation) noexcept;

    /** Message thread. The slot's state when it reads consistently within 8
        attempts and its generation is the expected one (any, for 0 or less). */
    MultimodeFilterTelemetrySnapshot read (int slotId, std::int64_t expectedGeneration) const noexcept;
};
} // namespace marlume::fx
