#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <limits>

namespace marlume::arp
{
/**
    The notes the classic arpeggiator has sounding, each with the engine
    sample at which it ends (untilFurtherNotice for a tied note). Ending a
    note writes its note-off; clear forgets notes without one.

    Audio thread only: 64 fixed entries, linear scans, no allocation.
*/
class ClassicArpActiveNotes
{
public:
    static constexpr int capacity = 64;
    static constexpr std::int64_t untilFurtherNotice = std::numeric_limits<std::int64_t>::max();

    struct Entry
    {
        std::int32_t note = 60;
        std::int32_t channel = 1;
        std::int32_t velocity = 100;
        std::int64_t offSample = 0;
    };

    void clear() noexcept { count = 0; }

    /** False when all 64 entries are in use. */
    bool add (int note, int channel, int velocity, std::int64_t offSample) noexcept;

    /** A note-off at sampleOffset for every note; none is left. */
    void endAll (juce::MidiBuffer& out, int sampleOffset) noexcept;

    /** A note-off at sampleOffset for every note whose end is at or before
        t; those notes are removed, the others keep their order. */
    void endDue (juce::MidiBuffer& out, std::int64_t t, int sampleOffset) noexcept;

    void setAllEnds (std::int64_t offSample) noexcept;

    /** Lowers every end to at most offSample. */
    void limitEnds (std::int64_t offSample) noexcept;

    /** The earliest end, untilFurtherNotice with no note. */
    std::int64_t earliestEnd() const noexcept;

    int size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    const Entry& operator[] (int index) const noexcept { return entries[(std::size_t)index]; }

private:
    std::array<Entry, capacity> entries{};
    int count = 0;
};
} // namespace marlume::arp
