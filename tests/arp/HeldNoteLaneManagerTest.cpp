/*
 * Tests the manager that turns blocks of MIDI into lanes for the held notes and publishes them in
 * two views, by pitch and by time of playing. process() takes a block and the sample position of
 * its start, and lanes and pedals persist from call to call until something releases them or
 * reset() is called. Most tests build on that: a later block releases, sustains or clears what an
 * earlier one started.
 */
#include "arp/HeldNoteLaneManager.h"
#include "tests/arp/ArpMidi.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using marlume::arp::HeldNoteLaneManager;
using marlume::arp::VoiceLaneCollection;
using namespace marlume::arp::test;

// Iterating a view stops at its count, so the default lanes behind it don't show up.
std::vector<int> notesOf (const VoiceLaneCollection& view)
{
    std::vector<int> notes;
    for (const auto& lane : view)
        notes.push_back (lane.note);
    return notes;
}

TEST (HeldNoteLaneManager, PublishesTwoCrossIndexedViews)
{
    HeldNoteLaneManager lanes;
    lanes.reset();
    // The second number of each pair is the offset within the block; the block itself starts at
    // sample 1000.
    lanes.process (block ({{noteOn (1, 64), 3}, {noteOn (1, 60), 5}, {noteOn (1, 67), 9}}), 1000);

    const auto& sorted = lanes.getSortedOrder();
    const auto& played = lanes.getPlayedOrder();
    EXPECT_EQ (notesOf (sorted), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ (notesOf (played), (std::vector<int>{64, 60, 67}));

    // Note 60 is first by pitch but second played, so its played index is 1, and 64 is the
    // reverse. Only these two swap places, which is why both tables look alike.
    const int sortedPlayedIndex[] = {1, 0, 2};
    const int playedSortedIndex[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (sorted.lanes[(size_t)i].sortedIndex, i);
        EXPECT_EQ (sorted.lanes[(size_t)i].playedIndex, sortedPlayedIndex[i]);
        EXPECT_EQ (played.lanes[(size_t)i].playedIndex, i);
        EXPECT_EQ (played.lanes[(size_t)i].sortedIndex, playedSortedIndex[i]);
        EXPECT_EQ (played.lanes[(size_t)i].laneKey, (std::uint64_t)i + 1) << "keys 1, 2, 3 in playing order";
        EXPECT_EQ (played.lanes[(size_t)i].playOrder, (std::uint64_t)i);
        EXPECT_TRUE (played.lanes[(size_t)i].keyDown);
    }

    // Block start 1000 plus offset 5.
    EXPECT_EQ (played.lanes[1].noteOnSamplePosition, 1005);
    EXPECT_EQ (sorted.lanes[3], marlume::arp::VoiceLane{}) << "entries past the count are default lanes";
}

TEST (HeldNoteLaneManager, SortsEqualNotesByChannelAndReleasesTheOldestFirst)
{
    HeldNoteLaneManager lanes;
    // Channel 2 is played first on purpose: equal notes must sort by channel, not by time.
    lanes.process (block ({noteOn (2, 60), noteOn (1, 60)}), 0);
    EXPECT_EQ (lanes.getSortedOrder().lanes[0].channel, 1);
    EXPECT_EQ (lanes.getSortedOrder().lanes[1].channel, 2);

    lanes.reset();
    // Pressing a held key again opens a second lane and doesn't replace the first.
    lanes.process (block ({noteOn (1, 60, 90), noteOn (1, 60, 110)}), 0);
    ASSERT_EQ (lanes.getActiveLaneCount(), 2);
    lanes.process (block ({noteOff (1, 60)}), 64);
    ASSERT_EQ (lanes.getActiveLaneCount(), 1);
    EXPECT_EQ (lanes.getSortedOrder().lanes[0].velocity, 110) << "the lane pressed first goes";

    lanes.process (block ({noteOn (1, 60, 0)}), 128);
    EXPECT_EQ (lanes.getActiveLaneCount(), 0) << "velocity 0 releases like a note-off";
}

TEST (HeldNoteLaneManager, SustainPedalHoldsNotesPerChannel)
{
    HeldNoteLaneManager lanes;
    // Events act in the order listed. The pedal is already down when the keys are released, so
    // both lanes stay as sustained ones.
    lanes.process (block ({pedal (1, true), noteOn (1, 60), noteOn (1, 62), noteOff (1, 60), noteOff (1, 62)}), 0);
    ASSERT_EQ (lanes.getActiveLaneCount(), 2);
    EXPECT_FALSE (lanes.getSortedOrder().lanes[0].keyDown);
    EXPECT_TRUE (lanes.getSortedOrder().lanes[0].sustained);
    EXPECT_EQ (lanes.getKeyDownLaneCount(), 0);

    // The same key again: a sustained lane and a key-down lane; pedal up keeps the key-down one.
    lanes.process (block ({noteOn (1, 60)}), 0);
    // The three are 60 and 62 held by the pedal and the new 60 held by its key; pedal up then
    // takes the first two.
    EXPECT_EQ (lanes.getActiveLaneCount(), 3);
    lanes.process (block ({pedal (1, false)}), 0);
    ASSERT_EQ (lanes.getActiveLaneCount(), 1);
    EXPECT_TRUE (lanes.getSortedOrder().lanes[0].keyDown);
    lanes.process (block ({noteOff (1, 60)}), 0);

    // A pedal on channel 2 does not hold channel 1.
    lanes.process (block ({pedal (2, true), noteOn (1, 60), noteOff (1, 60)}), 0);
    EXPECT_EQ (lanes.getActiveLaneCount(), 0);
    EXPECT_TRUE (lanes.isSustainPedalDown (2));
    // Channels run from 1 to 16; asking for one outside that range gives false.
    EXPECT_FALSE (lanes.isSustainPedalDown (0));
    EXPECT_FALSE (lanes.isSustainPedalDown (17));

    // Reset-all-controllers releases a held pedal like pedal up.
    lanes.process (block ({noteOn (2, 50), noteOff (2, 50)}), 0);
    EXPECT_EQ (lanes.getActiveLaneCount(), 1);
    lanes.process (block ({juce::MidiMessage::controllerEvent (2, 121, 0)}), 0);
    EXPECT_EQ (lanes.getActiveLaneCount(), 0);
    EXPECT_FALSE (lanes.isSustainPedalDown (2));
}

TEST (HeldNoteLaneManager, PedalOnlyBlockChangesNothingVisible)
{
    HeldNoteLaneManager lanes;
    lanes.process (block ({noteOn (1, 60), noteOn (3, 70)}), 0);
    // Held by value, because the next process() call may change the manager's views.
    const auto sortedBefore = lanes.getSortedOrder();
    const auto playedBefore = lanes.getPlayedOrder();

    // The pedal matters only once a key is released, so lanes whose keys are down must compare
    // equal in all fields, though this block has a later position.
    lanes.process (block ({pedal (1, true)}), 480);
    EXPECT_EQ (lanes.getSortedOrder(), sortedBefore);
    EXPECT_EQ (lanes.getPlayedOrder(), playedBefore);
}

TEST (HeldNoteLaneManager, AllNotesOffClearsOneChannelAndTheSeventeenthNoteIsDropped)
{
    HeldNoteLaneManager lanes;
    // Channel 3 now has one lane held by its key and one by the pedal. All-notes-off must drop
    // both, and the pedal with them, but leave channel 1 alone.
    lanes.process (block ({pedal (3, true), noteOn (3, 40), noteOn (3, 41), noteOff (3, 41), noteOn (1, 60)}), 0);
    lanes.process (block ({allNotesOff (3)}), 0);
    EXPECT_EQ (notesOf (lanes.getSortedOrder()), (std::vector<int>{60}));
    EXPECT_FALSE (lanes.isSustainPedalDown (3));

    lanes.process (block ({allSoundOff (1)}), 0);
    EXPECT_EQ (lanes.getActiveLaneCount(), 0);

    juce::MidiBuffer many;
    // Notes 40 to 56 come one sample apart, so 56 is the seventeenth and the one that finds no
    // room.
    for (int note = 0; note < 17; ++note)
        many.addEvent (noteOn (1, 40 + note), note);
    lanes.process (many, 0);
    EXPECT_EQ (lanes.getActiveLaneCount(), 16);
    EXPECT_EQ (lanes.getDroppedNoteOnCount(), 1u);

    lanes.process (block ({noteOff (1, 56)}), 0);
    EXPECT_EQ (lanes.getActiveLaneCount(), 16) << "the dropped note's note-off finds no lane";
}
} // namespace
