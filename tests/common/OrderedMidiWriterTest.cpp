#include "common/OrderedMidiWriter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using marlume::common::OrderedMidiWriter;

namespace
{
struct Event
{
    std::vector<juce::uint8> bytes;
    int position;
};

std::vector<juce::uint8> storedBytes (const juce::MidiBuffer& buffer)
{
    return { buffer.data.begin(), buffer.data.end() };
}
} // namespace

// The writer stores what addEvent stores, byte for byte: lengths from the
// status byte, nothing for a data byte, events at equal times in the order
// given, a late-coming earlier event in its place, system exclusive and meta
// events whole.
TEST (OrderedMidiWriter, StoresWhatAddEventStores)
{
    const std::vector<std::vector<Event>> sequences {
        { { { 0x90, 60, 100 }, 0 }, { { 0xb0, 1, 5 }, 0 }, { { 0x80, 60, 0 }, 7 }, { { 0xe0, 1, 2 }, 300 } },
        { { { 0xc0, 5, 99 }, 2 }, { { 0xd0, 40, 1 }, 2 }, { { 0xf8, 1, 1 }, 3 } },        // shorter than stored
        { { { 0x40, 1, 2 }, 0 }, { { 0x90, 61, 90 }, 1 } },                                 // a data byte adds nothing
        { { { 0x90, 60, 100 }, 50 }, { { 0x90, 62, 100 }, 10 }, { { 0x90, 64, 100 }, 50 } }, // out of order
        { { { 0xf0, 1, 2, 0xf7, 9 }, 4 }, { { 0xff, 0x51, 3, 1, 2, 3 }, 4 }, { { 0x90, 1, 1 }, 5 } },
        { { { 0x90, 1, 1 }, -5 }, { { 0x90, 2, 1 }, -5 }, { { 0x80, 1, 0 }, 0 } },
    };

    for (size_t s = 0; s < sequences.size(); ++s)
    {
        // Both start from a buffer that already holds an event, as a slice's may.
        juce::MidiBuffer expected, written;
        const juce::uint8 first[] { 0x90, 10, 10 };
        expected.addEvent (first, 3, 1);
        written.addEvent (first, 3, 1);

        OrderedMidiWriter writer (written);
        for (const auto& e : sequences[s])
        {
            expected.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position);
            writer.add (e.bytes.data(), (int) e.bytes.size(), e.position);
        }
        EXPECT_EQ (storedBytes (written), storedBytes (expected)) << "sequence " << s;
    }
}

// A flood of events copied in order into a reserved buffer: the same bytes as
// addEvent, and no allocation while it fits.
TEST (OrderedMidiWriter, CopiesAFloodInOrderWithinItsReservation)
{
    juce::MidiBuffer source;
    for (int i = 0; i < 20000; ++i)
    {
        const juce::uint8 bytes[] { 0xb0, (juce::uint8) (i % 128), 64 };
        source.addEvent (bytes, 3, i / 7);
    }

    juce::MidiBuffer copy;
    copy.ensureSize ((size_t) source.data.size());
    {
        marlume::test::ScopedAllocationCounter allocations;
        OrderedMidiWriter writer (copy);
        for (const auto meta : source)
            writer.add (meta.data, meta.numBytes, meta.samplePosition);
        EXPECT_EQ (allocations.getCount(), 0u);
    }
    EXPECT_EQ (storedBytes (copy), storedBytes (source));
}
