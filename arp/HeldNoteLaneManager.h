#pragma once

#include "arp/VoiceLane.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace marlume::arp
{
/**
    The notes the player holds, as up to 16 lanes.

    A lane is born key-down by a note-on; its note-off frees it, or turns it
    into a sustained lane while its channel's sustain pedal is down (one pedal
    per MIDI channel, so MPE input works unchanged). Pedal up, reset-all-
    controllers, all-notes-off, all-sound-off and reset free lanes. A second
    note-on of a held key makes a second lane; a note-off releases the lane
    pressed first.

    After every process both views hold the active lanes: sortedOrder by note,
    channel and playOrder, playedOrder by playOrder, each lane carrying its
    position in both. laneKey identifies a lane across blocks and views.

    Audio thread only: fixed storage, linear scans, no allocation, no lock.
*/
class HeldNoteLaneManager
{
public:
    static constexpr int maximumLanes = VoiceLaneCollection::capacity;

    void reset() noexcept;

    /** Applies the block's events in order; rebuilds the views once when a
        lane changed. */
    void process (const juce::MidiBuffer& midi, std::int64_t blockStartSamplePosition) noexcept;

    /** A new key-down lane in the first free slot; false (and counted as
        dropped) when all 16 are in use. */
    bool addNote (const juce::MidiMessage& noteOn, std::int64_t samplePosition) noexcept;

    /** Releases the oldest key-down lane of that note and channel; false when
        there is none. */
    bool releaseNote (int note, int channel) noexcept;

    /** Channels 1..16, only when the flag changes; on release clears the
        channel's sustained lanes. True when a lane was cleared. Does not
        rebuild the views. */
    bool setSustainPedal (int channel, bool down) noexcept;

    /** Clears the channel's pedal flag and every lane of the channel. True
        when a lane was cleared or the flag had been set. Does not rebuild the
        views. */
    bool releaseChannel (int channel) noexcept;

    void rebuildViews() noexcept;

    int getActiveLaneCount() const noexcept { return sortedOrder.count; }
    int getKeyDownLaneCount() const noexcept;
    bool isSustainPedalDown (int channel) const noexcept;
    std::uint64_t getDroppedNoteOnCount() const noexcept { return droppedNoteOnCount; }
    const VoiceLaneCollection& getSortedOrder() const noexcept { return sortedOrder; }
    const VoiceLaneCollection& getPlayedOrder() const noexcept { return playedOrder; }

private:
    bool addLane (int note, int velocity, int channel, std::int64_t samplePosition) noexcept;
    bool clearSustainedLanes (int channel) noexcept;

    std::array<VoiceLane, maximumLanes> slots{};
    std::array<bool, 16> sustainPedalDown{};
    VoiceLaneCollection sortedOrder;
    VoiceLaneCollection playedOrder;
    std::uint64_t nextLaneKey = 1;
    std::uint64_t nextPlayOrder = 0;
    std::uint64_t droppedNoteOnCount = 0;
};
} // namespace marlume::arp
