#pragma once

#include "arp/LatchMode.h"
#include "arp/VoiceLane.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace marlume::arp
{
/**
    A set of up to 16 latched lanes that outlives the keys, in one of four
    latch modes.

    The latch follows the physical keys itself (a counter per channel and
    note, saturating at 255), not the sustain pedal. Latched lanes are never
    key-down and never sustained. Their laneKeys carry latchedLaneKeyTag, so
    they never equal a held lane's key: a lane that moves from the held set to
    the latch (or back, on a switch of mode) is a new lane to every later
    stage and gets a fresh playback head.

    Per block: beginBlock (mode change, with the held lanes of the previous
    block), process (the block's events), finishBlock (an empty latch takes
    the held lanes). Audio thread only; fixed storage, no allocation.
*/
class LatchLaneManager
{
public:
    static constexpr std::uint64_t latchedLaneKeyTag = std::uint64_t{1} << 63;

    void reset() noexcept;

    void beginBlock (LatchMode mode, const VoiceLaneCollection& livePlayed) noexcept;
    void process (const juce::MidiBuffer& midi, std::int64_t blockStartSamplePosition) noexcept;
    void finishBlock (const VoiceLaneCollection& livePlayed) noexcept;

    /** Every latched lane and both views cleared; the key counters stay. */
    void clearLatchedLanes() noexcept;

    /** Latches copies of the live lanes, in the given order, with new keys.
        True when there was any. */
    bool copyFromLive (const VoiceLaneCollection& livePlayed) noexcept;

    /** A latched lane for the note-on; false (and counted) when the latch is full. */
    bool addNote (const juce::MidiMessage& noteOn, std::int64_t samplePosition) noexcept;

    /** Channels 1..16 and notes 0..127 only. */
    void noteKeyDown (int note, int channel) noexcept;
    void noteKeyUp (int note, int channel) noexcept;
    void clearPhysicalChannel (int channel) noexcept;

    /** True when a lane was cleared; the views are not rebuilt. */
    bool clearLatchedChannel (int channel) noexcept;

    void rebuildViews() noexcept;

    LatchMode getMode() const noexcept { return mode; }
    int getLatchedLaneCount() const noexcept { return playedOrder.count; }
    int getPhysicalKeyDownCount() const noexcept { return physicalKeyDownCount; }
    std::uint64_t getDroppedNoteOnCount() const noexcept { return droppedNoteOnCount; }
    const VoiceLaneCollection& getSortedOrder() const noexcept { return sortedOrder; }
    const VoiceLaneCollection& getPlayedOrder() const noexcept { return playedOrder; }

private:
    bool addLane (int note, int velocity, int channel, std::int64_t samplePosition) noexcept;
    bool holdsLanes() const noexcept;
    void updateChordClosed() noexcept;

    std::array<VoiceLane, VoiceLaneCollection::capacity> latchedLanes{};
    std::array<std::uint8_t, 16 * 128> keyDownCounts{};
    VoiceLaneCollection sortedOrder;
    VoiceLaneCollection playedOrder;
    LatchMode mode = LatchMode::off;
    std::uint64_t nextLaneKey = 1;
    std::uint64_t nextPlayOrder = 0;
    std::uint64_t droppedNoteOnCount = 0;
    std::int32_t physicalKeyDownCount = 0;
    bool chordClosed = false;
};
} // namespace marlume::arp
