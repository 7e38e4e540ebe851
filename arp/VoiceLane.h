#pragma once

#include <array>
#include <cstdint>

namespace marlume::arp
{
/** One held note: a note-on still sounding because its key is down or its
    channel's sustain pedal holds it. A cleared slot holds exactly these
    defaults. */
struct VoiceLane
{
    std::int32_t note = 60;                // 0..127
    std::int32_t velocity = 100;           // 1..127
    std::int32_t channel = 1;              // 1..16
    std::int32_t sortedIndex = 0;          // position in the sorted view last published
    std::int32_t playedIndex = 0;          // position in the played view last published
    std::uint64_t playOrder = 0;           // the owner's running count of note-ons when made
    std::uint64_t laneKey = 0;             // identity within its owner; 0 means no lane
    std::int64_t noteOnSamplePosition = 0; // transport-clock sample of the note-on
    bool keyDown = false;
    bool sustained = false; // key up, held by the pedal
    bool active = false;

    friend bool operator== (const VoiceLane&, const VoiceLane&) = default;
};

/** An ordered view of up to 16 lanes; entries from count on hold default
    lanes. A plain value, copied freely. */
struct VoiceLaneCollection
{
    static constexpr int capacity = 16;

    std::array<VoiceLane, capacity> lanes{};
    std::int32_t count = 0;

    void clear() noexcept
    {
        lanes.fill (VoiceLane{});
        count = 0;
    }

    /** Appends when there is room; returns whether it did. */
    bool add (const VoiceLane& lane) noexcept
    {
        if (count >= capacity)
            return false;
        lanes[(std::size_t)count++] = lane;
        return true;
    }

    bool containsLaneKey (std::uint64_t laneKey) const noexcept
    {
        for (int i = 0; i < count; ++i)
            if (lanes[(std::size_t)i].laneKey == laneKey)
                return true;
        return false;
    }

    const VoiceLane* begin() const noexcept { return lanes.data(); }
    const VoiceLane* end() const noexcept { return lanes.data() + count; }

    friend bool operator== (const VoiceLaneCollection&, const VoiceLaneCollection&) = default;
};
} // namespace marlume::arp
