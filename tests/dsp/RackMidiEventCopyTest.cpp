/*
 * Packs MIDI events into a block of at most 512 entries, either from a whole juce::MidiBuffer or
 * one by one through a writer, and checks what is stored, dropped and numbered. The block is
 * refilled from its first entry by each new copy, while the sequence counter is passed by
 * reference and runs on from one copy to the next. Stored and dropped events both use up a number,
 * but system exclusive messages use none.
 */
#include <gtest/gtest.h>

#include "dsp/RackMidiEventCopy.h"

#include <cstring>
#include <memory>

namespace
{
using marlume::dsp::RackMidiEventWriter;
using marlume::dsp::copyRackMidiEvents;
using marlume::fx::RackMidiEventBlock;

class RackMidiEventCopyTest : public ::testing::Test
{
protected:
    // The block is large (about 20 KB); keep it off the test's stack frame.
    std::unique_ptr<RackMidiEventBlock> block = std::make_unique<RackMidiEventBlock>();
    std::uint32_t sequence = 0;
};

TEST_F (RackMidiEventCopyTest, CapsAtFiveHundredTwelveAndCarriesSequenceNumbersAcrossBlocks)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 600; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100), i % 64);

    // 600 events starting at 1000 take the numbers 1000 to 1599. The first 512 are stored, ending
    // at 1511; the 88 dropped ones still use theirs, so the next block begins at 1600.
    sequence = 1000;
    copyRackMidiEvents (midi, *block, sequence);

    EXPECT_EQ (block->count, 512);
    EXPECT_EQ (block->droppedCount, 88);
    EXPECT_EQ (block->events[0].sequence, 1000u);
    EXPECT_EQ (block->events[511].sequence, 1511u);

    juce::MidiBuffer next;
    next.addEvent (juce::MidiMessage::noteOff (1, 60), 3);
    copyRackMidiEvents (next, *block, sequence);

    EXPECT_EQ (block->count, 1);
    EXPECT_EQ (block->droppedCount, 0);
    EXPECT_EQ (block->events[0].sequence, 1600u);
    EXPECT_EQ (block->events[0].sampleOffset, 3);
    EXPECT_EQ (block->events[0].sourceSampleOffset, 3);
}

TEST_F (RackMidiEventCopyTest, SystemExclusiveIsNeitherCopiedCountedNorNumbered)
{
    const juce::uint8 sysexData[] = { 0x7e, 0x7f, 0x09, 0x01 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysexData, sizeof (sysexData)), 0);
    // The note follows the sysex, so counting or numbering the sysex would move the note off entry
    // 0 or sequence 41.
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), 5);

    sequence = 41;
    copyRackMidiEvents (midi, *block, sequence);

    ASSERT_EQ (block->count, 1);
    EXPECT_EQ (block->droppedCount, 0);
    const auto& event = block->events[0];
    EXPECT_EQ (event.sequence, 41u);
    EXPECT_EQ (event.numBytes, 3);
    // Channel 2 is sent as 1 in the low four bits of the note-on status 0x90.
    EXPECT_EQ (event.data[0], 0x91);
    EXPECT_EQ (event.data[1], 64);
    EXPECT_EQ (event.data[2], 90);
    EXPECT_EQ (event.sampleOffset, 5);
    EXPECT_EQ (sequence, 42u);
}

TEST_F (RackMidiEventCopyTest, ShortEventsOverStaleContentsLeaveUnusedBytesZeroAndEarlyEventsStartAtZero)
{
    std::memset (static_cast<void*> (block.get()), 0xff, sizeof (RackMidiEventBlock));   // stale contents

    {
        RackMidiEventWriter writer (*block, sequence);
        const std::uint8_t programChange[] = { 0xc0, 0x05 };
        // An offset before the block start is stored as 0. With only two bytes given, the third
        // must be cleared, or it would still read 0xff.
        writer.add (programChange, 2, -5);
    }

    ASSERT_EQ (block->count, 1);
    const auto& event = block->events[0];
    EXPECT_EQ (event.numBytes, 2);
    EXPECT_EQ (event.data[1], 0x05);
    EXPECT_EQ (event.data[2], 0);
    EXPECT_EQ (event.timelinePosition, 0);
    EXPECT_EQ (event.ppqPosition, 0.0);
    EXPECT_EQ (event.hasPpqPosition, 0);
    EXPECT_EQ (event.sampleOffset, 0);
    EXPECT_EQ (event.sourceSampleOffset, 0);
}

TEST_F (RackMidiEventCopyTest, EventsWithoutDataAreDroppedButNumbered)
{
    RackMidiEventWriter writer (*block, sequence);
    const std::uint8_t note[] = { 0x90, 60, 100 };

    // The two empty events take numbers 0 and 1, which leaves 2 for the note.
    writer.add (nullptr, 3, 0);
    writer.add (note, 0, 0);
    writer.add (note, 3, 0);

    EXPECT_EQ (block->count, 1);
    EXPECT_EQ (block->droppedCount, 2);
    EXPECT_EQ (block->events[0].sequence, 2u);
}

TEST_F (RackMidiEventCopyTest, DroppedCountSaturatesAndSequenceWraps)
{
    sequence = 0xffffffffu;
    RackMidiEventWriter writer (*block, sequence);
    const std::uint8_t clock[] = { 0xf8 };

    // The 70000 drops exceed what droppedCount can show, so it stays at 65535. The first event
    // takes the highest number and the next wraps to 0, so 70512 events end at 70511.
    for (int i = 0; i < 512 + 70000; ++i)
        writer.add (clock, 1, 0);

    EXPECT_EQ (block->count, 512);
    EXPECT_EQ (block->droppedCount, 65535);
    EXPECT_EQ (block->events[0].sequence, 0xffffffffu);
    EXPECT_EQ (block->events[1].sequence, 0u);
    EXPECT_EQ (sequence, static_cast<std::uint32_t> (512 + 70000 - 1));
}
} // namespace
