#pragma once

#include "arp/LanePlaybackHead.h"
#include "arp/PatternResetEvent.h"
#include "arp/ResampledPlaybackSettings.h"
#include "arp/ScheduledMidiBlock.h"
#include "arp/SourcePatternSnapshot.h"
#include "arp/VoiceLane.h"
#include "arp/transport/TransportSnapshot.h"
#include "common/UnclearedStorage.h"

#include <array>
#include <cstdint>

namespace marlume::arp
{
/**
    Plays the source pattern once per selected lane, each clone transposed
    to its lane's note and, like a resampled sample, sped up or slowed down
    by the lane's pitch ratio to the original key.

    Every lane owns a playback head (16 at most) that walks through the
    pattern in source beats. Per block the heads advance by the block's wall
    beats times their speed; every pattern event they pass becomes a note-on
    at its sample offset and a pending note-off at its end. Pending note-offs
    (4,096 at most) leave when they fall due, when their lane goes (at the
    block start: the key was released somewhere in this block), or early on a
    stop, a restart or a flush.

    The block holds 8,192 messages. A note-on is accepted only while the
    block and the pending list together leave room for it and its note-off,
    so every note-off that falls due always fits; a note-off that still finds
    no room stays pending and leaves at the start of the next block. Pending
    entries are never dropped without their message, and each noteId gets
    exactly one note-off after its note-on.

    A restart (transport start, loop wrap, jump, any valid reset event, a
    change of original-key mode, pattern start or manual root, or the
    caller's request) ends the pending notes at the restart offset and starts
    every head afresh no earlier than that offset, so a held key's new
    notes follow the old note-offs.

    Audio thread only. All storage is fixed, allocated at construction;
    nothing allocates, nothing locks.
*/
class PatternCloneScheduler
{
public:
    static constexpr int maximumHeads = 16;
    static constexpr int maximumPendingNoteOffs = 4096;

    /** The same as reset; the sample rate is not needed. */
    void prepare (double sampleRate) noexcept;

    /** Heads, pending note-offs, block and counters cleared; a restart is
        requested. The settings and the velocity scale are kept. */
    void reset() noexcept;

    void clearPlaybackHeads() noexcept;

    /** Clamped to 0..2; a non-finite value counts as 1. */
    void setGlobalVelocityScale (float scale) noexcept;

    /** Clamps the fields; a change of original-key mode, pattern start or
        manual root requests a restart, the others take effect smoothly. */
    void setResampledPlaybackSettings (const ResampledPlaybackSettings& settings) noexcept;

    /** One block over the selected lanes. */
    const ScheduledMidiBlock& process (const VoiceLaneCollection& lanes,
                                       const SourcePatternSnapshot& pattern,
                                       const TransportSnapshot& transport,
                                       const PatternResetEvent& resetEvent,
                                       bool forceRestart) noexcept;

    /** A block of note-offs for every pending note at the offset (clamped
        into the block); heads cleared. */
    const ScheduledMidiBlock& flush (const TransportSnapshot& transport, int sampleOffset) noexcept;

    /** Appends a note-off for every pending entry at the offset. */
    void flushPendingNoteOffs (int sampleOffset) noexcept;

    /** Appends a note-off at the offset for every pending entry whose lane is
        not among the lanes. */
    void flushInactiveLaneNoteOffs (const VoiceLaneCollection& lanes, int sampleOffset) noexcept;

    /** Appends a note-off for every entry ending before block start + to, at
        its end clamped to from .. to - 1. */
    void drainPendingNoteOffs (const TransportSnapshot& transport, int from, int to) noexcept;

    int resolveOriginalKey (const VoiceLaneCollection& lanes) const noexcept;
    static double calculatePlaybackRate (int note, int originalKey) noexcept;
    static double calculateEffectivePlaybackRate (double rate, const ResampledPlaybackSettings& settings) noexcept;
    static double calculateSourceUnitsPerWallBeat (const SourcePatternSnapshot& pattern,
                                                   const TransportSnapshot& transport,
                                                   const ResampledPlaybackSettings& settings) noexcept;
    static bool passesProbability (float probability, std::uint32_t seed, std::int64_t cycle, int eventIndex) noexcept;

    int getPendingNoteOffCount() const noexcept { return pendingNoteOffCount; }
    std::uint64_t getScheduledNoteOnCount() const noexcept { return scheduledNoteOnCount; }
    std::uint64_t getDroppedNoteOnCount() const noexcept { return droppedNoteOnCount; }
    int getPlaybackHeadCount() const noexcept;
    int getResolvedOriginalKey() const noexcept { return resolvedOriginalKey; }
    float getGlobalVelocityScale() const noexcept { return globalVelocityScale; }
    const ResampledPlaybackSettings& getResampledPlaybackSettings() const noexcept { return settings; }

private:
    struct PendingNoteOff
    {
        std::int32_t note = 0;
        std::int32_t channel = 1;
        std::int64_t endSamplePosition = 0;
        std::uint64_t noteId = 0;
        std::uint64_t laneId = 0;
    };

    void synchronisePlaybackHeads (const VoiceLaneCollection& lanes, const SourcePatternSnapshot& pattern,
                                   const TransportSnapshot& transport) noexcept;
    void initialisePlaybackHead (LanePlaybackHead& head, const VoiceLane& lane, const SourcePatternSnapshot& pattern,
                                 const TransportSnapshot& transport) noexcept;
    void updateRates (LanePlaybackHead& head) const noexcept;
    void scheduleLaneSegment (LanePlaybackHead& head, const SourcePatternSnapshot& pattern,
                              const TransportSnapshot& transport, int startOffset, int endOffset) noexcept;
    bool scheduleNote (const LanePlaybackHead& head, const SourceEvent& event, const TransportSnapshot& transport,
                       int sampleOffset, double sourceUnitsPerWallBeat) noexcept;

    bool canAcceptNoteOn() const noexcept;
    bool emitNoteOff (const PendingNoteOff& entry, int sampleOffset) noexcept;
    void removePending (int index) noexcept;

    LanePlaybackHead* findPlaybackHead (std::uint64_t laneId) noexcept;
    LanePlaybackHead* findFreePlaybackHead() noexcept;

    std::array<LanePlaybackHead, maximumHeads> heads{};
    // Read only below pendingNoteOffCount, each entry written whole when it
    // is added: left uncleared, so it takes pages only for the notes pending.
    common::UnclearedStorage<PendingNoteOff> pendingNoteOffs{maximumPendingNoteOffs};
    ScheduledMidiBlock block;
    ResampledPlaybackSettings settings{};
    float globalVelocityScale = 1.0f;
    std::int32_t pendingNoteOffCount = 0;
    std::int32_t resolvedOriginalKey = 60;
    std::uint64_t nextNoteId = 1;
    std::uint64_t scheduledNoteOnCount = 0;
    std::uint64_t droppedNoteOnCount = 0;
    bool restartRequested = true;

    // The earliest offset at which a head may start in the current block:
    // the restart offset when the block restarted, else 0.
    std::int32_t headStartFloorOffset = 0;

    // The pattern of the current block lists its events in ascending start
    // (a hand-made one may not, and is then searched in full).
    bool patternEventsAscending = false;
};
} // namespace marlume::arp
