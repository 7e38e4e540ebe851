/*
 * Keeps the sounding notes packed at the front of a fixed array, with count marking the end of the
 * live ones. Ends are absolute engine samples compared with the caller's t, while note-offs are
 * written at the block offset the caller passes alongside.
 */
#include "arp/ClassicArpActiveNotes.h"

#include "arp/MidiWriter.h"

#include <algorithm>

namespace marlume::arp
{
bool ClassicArpActiveNotes::add (int note, int channel, int velocity, std::int64_t offSample) noexcept
{
    // A refused note has no entry and so no later note-off; the caller must not send its note-on.
    if (count >= capacity)
        return false;

    entries[(std::size_t)count++] = {note, channel, velocity, offSample};
    return true;
}

void ClassicArpActiveNotes::endAll (juce::MidiBuffer& out, int sampleOffset) noexcept
{
    for (int i = 0; i < count; ++i)
        midi::appendNoteOff (out, entries[(std::size_t)i].channel, entries[(std::size_t)i].note, sampleOffset);
    count = 0;
}

void ClassicArpActiveNotes::endDue (juce::MidiBuffer& out, std::int64_t t, int sampleOffset) noexcept
{
    auto kept = 0;

    // Survivors slide down in place: with ends 10, 30, 20 and t 20, only 30 is kept, moved to
    // index 0.
    for (int i = 0; i < count; ++i)
    {
        const auto& entry = entries[(std::size_t)i];

        if (entry.offSample <= t)
            midi::appendNoteOff (out, entry.channel, entry.note, sampleOffset);
        else
            entries[(std::size_t)kept++] = entry;
    }

    count = kept;
}

void ClassicArpActiveNotes::setAllEnds (std::int64_t offSample) noexcept
{
    for (int i = 0; i < count; ++i)
        entries[(std::size_t)i].offSample = offSample;
}

void ClassicArpActiveNotes::limitEnds (std::int64_t offSample) noexcept
{
    for (int i = 0; i < count; ++i)
        entries[(std::size_t)i].offSample = std::min (entries[(std::size_t)i].offSample, offSample);
}

std::int64_t ClassicArpActiveNotes::earliestEnd() const noexcept
{
    auto earliest = untilFurtherNotice;
    for (int i = 0; i < count; ++i)
        earliest = std::min (earliest, entries[(std::size_t)i].offSample);
    return earliest;
}
} // namespace marlume::arp
