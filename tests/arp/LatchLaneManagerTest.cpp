/*
 * Feeds small MIDI blocks to the latch lane manager and checks which notes stay latched in each
 * mode, when the latch empties and how physical keys are counted. Most tests use a rig that passes
 * one buffer to the held lanes and then to the latch, so both see the same keys. Lanes carry over
 * from block to block inside a rig, so the order of the run calls is part of each test.
 */
#include "arp/LatchLaneManager.h"
#include "arp/HeldNoteLaneManager.h"
#include "tests/arp/ArpMidi.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using marlume::arp::HeldNoteLaneManager;
using marlume::arp::LatchLaneManager;
using marlume::arp::LatchMode;
using marlume::arp::VoiceLaneCollection;
using namespace marlume::arp::test;

std::vector<int> notesOf (const VoiceLaneCollection& view)
{
    std::vector<int> notes;
    for (const auto& lane : view)
        notes.push_back (lane.note);
    return notes;
}

// The held lanes and the latch, called in the generative engine's order.
struct LatchRig
{
    HeldNoteLaneManager held;
    LatchLaneManager latch;
    std::int64_t position = 0;

    LatchRig()
    {
        held.reset();
        latch.reset();
    }

    // The latch is given the held lanes twice: first as the previous block left them, then with
    // this block's keys applied. With held.process ahead of beginBlock the latch would see the new
    // keys too early.
    void run (LatchMode mode, const juce::MidiBuffer& midi)
    {
        latch.beginBlock (mode, held.getPlayedOrder());
        held.process (midi, position);
        latch.process (midi, position);
        latch.finishBlock (held.getPlayedOrder());
        position += 512;
    }

    std::vector<int> latched() const { return notesOf (latch.getSortedOrder()); }
};

TEST (LatchLaneManager, OnKeepsTheFirstChordUntilItIsCleared)
{
    LatchRig rig;
    rig.run (LatchMode::on, block ({noteOn (1, 60), noteOn (1, 64), noteOn (1, 67)}));
    rig.run (LatchMode::on, block ({noteOff (1, 60), noteOff (1, 64), noteOff (1, 67)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ (rig.held.getActiveLaneCount(), 0);

    rig.run (LatchMode::on, block ({noteOn (1, 72)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{60, 64, 67})) << "the chord is closed";
    rig.run (LatchMode::on, block ({noteOff (1, 72)}));

    // All-notes-off empties the latch although no key is down, and so reopens the closed chord.
    rig.run (LatchMode::on, block ({allNotesOff (1)}));
    EXPECT_EQ (rig.latch.getLatchedLaneCount(), 0);

    rig.run (LatchMode::on, block ({noteOn (1, 50)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{50})) << "the next key starts a new chord";

    for (const auto& lane : rig.latch.getPlayedOrder())
    {
        EXPECT_FALSE (lane.keyDown);
        EXPECT_FALSE (lane.sustained);
        EXPECT_TRUE (lane.active);
    }
}

TEST (LatchLaneManager, ReplaceStartsOverWithTheFirstKeyOfANewChord)
{
    LatchRig rig;
    rig.run (LatchMode::replace, block ({noteOn (1, 60), noteOn (1, 64), noteOn (1, 67)}));
    rig.run (LatchMode::replace, block ({noteOff (1, 60), noteOff (1, 64), noteOff (1, 67)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{60, 64, 67}));

    // No key is down here, so 62 replaces the three latched notes. It is not released before the
    // next block, which is why 65 joins it.
    rig.run (LatchMode::replace, block ({noteOn (1, 62)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{62}));

    rig.run (LatchMode::replace, block ({noteOn (1, 65)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{62, 65})) << "pressed while 62 is down";
}

TEST (LatchLaneManager, AddTakesEveryNoteOnUpToSixteen)
{
    LatchRig rig;
    rig.run (LatchMode::add, block ({noteOn (1, 60), noteOff (1, 60), noteOn (1, 60), noteOff (1, 60)}));
    EXPECT_EQ (rig.latched(), (std::vector<int>{60, 60})) << "a repeated note adds a lane too";

    juce::MidiBuffer more;
    // Fifteen presses on top of the two above make 17 for 16 lanes, so one is dropped and counted.
    // Offsets 0 to 29 release each key before the next goes down.
    for (int i = 0; i < 15; ++i)
    {
        more.addEvent (noteOn (1, 70 + i), 2 * i);
        more.addEvent (noteOff (1, 70 + i), 2 * i + 1);
    }
    rig.run (LatchMode::add, more);
    EXPECT_EQ (rig.latch.getLatchedLaneCount(), 16);
    EXPECT_EQ (rig.latch.getDroppedNoteOnCount(), 1u);
    EXPECT_EQ (rig.latch.getPhysicalKeyDownCount(), 0);
}

TEST (LatchLaneManager, SwitchingOnLatchesTheHeldNotesAndSwitchingOffDropsThem)
{
    LatchRig rig;
    rig.run (LatchMode::off, block ({noteOn (1, 60), noteOn (1, 64)}));
    EXPECT_EQ (rig.latch.getLatchedLaneCount(), 0);

    // An empty block is enough: the latched notes come from the lanes already held, not from new
    // note-ons.
    rig.run (LatchMode::add, {});
    EXPECT_EQ (rig.latched(), (std::vector<int>{60, 64}));

    // Latched lanes never share a key with a held lane.
    for (const auto& latched : rig.latch.getPlayedOrder())
        for (const auto& held : rig.held.getPlayedOrder())
            EXPECT_NE (latched.laneKey, held.laneKey);

    rig.run (LatchMode::on, {});
    EXPECT_EQ (rig.latched(), (std::vector<int>{60, 64})) << "between latching modes the lanes stay";

    rig.run (LatchMode::off, {});
    EXPECT_EQ (rig.latch.getLatchedLaneCount(), 0);
    EXPECT_EQ (rig.held.getActiveLaneCount(), 2);
}

TEST (LatchLaneManager, KeyCountersIgnoreOutOfRangeKeysAndSaturate)
{
    LatchLaneManager latch;
    // Channel 0 and note 128 lie outside the MIDI ranges, so neither press counts. The release has
    // no counted press to undo and must leave the total at 0, not below.
    latch.noteKeyDown (60, 0);
    latch.noteKeyDown (128, 1);
    latch.noteKeyUp (60, 1);
    EXPECT_EQ (latch.getPhysicalKeyDownCount(), 0);

    for (int i = 0; i < 300; ++i)
        latch.noteKeyDown (60, 1);
    EXPECT_EQ (latch.getPhysicalKeyDownCount(), 255);
    latch.noteKeyDown (61, 2);
    // Clearing channel 1 removes all 255 counted presses at once and leaves the key on channel 2.
    latch.clearPhysicalChannel (1);
    EXPECT_EQ (latch.getPhysicalKeyDownCount(), 1);
}
} // namespace
