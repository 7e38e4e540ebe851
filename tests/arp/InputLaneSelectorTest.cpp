/*
 * Tests the selector that narrows the held lanes to a maximum number by a priority and can merge
 * duplicates. A HeldNoteLaneManager builds the two input views from MIDI, update() reads them
 * together with settings and a seed, and the selector publishes its own pair of views, indexed
 * afresh among the chosen lanes. The same input, settings and seed must give the same choice, so
 * that a random selection doesn't flicker from block to block.
 */
#include "arp/InputLaneSelector.h"
#include "arp/HeldNoteLaneManager.h"
#include "tests/arp/ArpMidi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace
{
using marlume::arp::HeldNoteLaneManager;
using marlume::arp::InputLaneSelectionSettings;
using marlume::arp::InputLaneSelector;
using marlume::arp::VoiceLaneCollection;
using namespace marlume::arp::test;

std::vector<int> notesOf (const VoiceLaneCollection& view)
{
    std::vector<int> notes;
    for (const auto& lane : view)
        notes.push_back (lane.note);
    return notes;
}

// The priorities as these tests use them: 0 random, 1 lowest, 2 highest, 3 outer voices, 4 first
// played, 5 loudest. Duplicate handling 1 merges equal notes across channels and 2 also merges
// octaves; playedVoicing decides whether the first by pitch or the first played is kept.
InputLaneSelectionSettings settings (int priority, int maximumLanes, int duplicates = 0, bool playedVoicing = false)
{
    InputLaneSelectionSettings s;
    s.lanePriority = (std::uint8_t)priority;
    s.maxLanes = maximumLanes;
    s.duplicateHandling = (std::uint8_t)duplicates;
    s.voicingMode = playedVoicing;
    return s;
}

struct Selection
{
    HeldNoteLaneManager held;
    InputLaneSelector selector;

    // The notes are fed in once; each select() then works on the same held lanes.
    explicit Selection (const juce::MidiBuffer& midi) { held.process (midi, 0); }

    // Returns the choice by pitch, whatever order the priority picked it in. Both views stay in
    // selector for closer checks.
    std::vector<int> select (const InputLaneSelectionSettings& s, std::uint32_t seed = 5489)
    {
        selector.update (held.getSortedOrder(), held.getPlayedOrder(), s, seed);
        return notesOf (selector.getSortedOrder());
    }
};

TEST (InputLaneSelector, PrioritiesChooseFromSixHeldNotes)
{
    Selection six (block ({noteOn (1, 48), noteOn (1, 52), noteOn (1, 55), noteOn (1, 60), noteOn (1, 64), noteOn (1, 67)}));

    EXPECT_EQ (six.select (settings (1, 4)), (std::vector<int>{48, 52, 55, 60}));
    EXPECT_EQ (six.select (settings (2, 4)), (std::vector<int>{55, 60, 64, 67}));
    EXPECT_EQ (six.select (settings (4, 2)), (std::vector<int>{48, 52})) << "the first played";

    // Outer voices: both ends, and inner voices by the seeded hash.
    EXPECT_EQ (six.select (settings (3, 4), 5489), (std::vector<int>{48, 52, 55, 67}));
    // Both ends are taken first, which leaves two places for the four inner notes. Seed 5489 fills
    // them with 52 and 55, seed 2 with 60 and 64.
    EXPECT_EQ (six.select (settings (3, 4), 2), (std::vector<int>{48, 60, 64, 67}));
    // With room for one lane only the lower end is kept.
    EXPECT_EQ (six.select (settings (3, 1)), (std::vector<int>{48}));
    EXPECT_EQ (six.select (settings (3, 2)), (std::vector<int>{48, 67}));

    // Published in the input's orders, cross-indexed among themselves.
    six.select (settings (2, 3));
    const auto& played = six.selector.getPlayedOrder();
    EXPECT_EQ (notesOf (played), (std::vector<int>{60, 64, 67}));
    for (int i = 0; i < played.count; ++i)
    {
        EXPECT_EQ (played.lanes[(size_t)i].playedIndex, i);
        EXPECT_EQ (played.lanes[(size_t)i].sortedIndex, i);
    }
    EXPECT_EQ (six.selector.getSelectedLaneCount(), 3);

    EXPECT_EQ (six.select (settings (1, 0)).size(), 1u) << "0 lanes counts as 1";
    EXPECT_EQ (six.select (settings (1, -5)).size(), 1u);
    // A maximum above the number of held lanes gives them all.
    EXPECT_EQ (six.select (settings (1, 40)).size(), 6u);
}

TEST (InputLaneSelector, MergesDuplicatesKeepingTheFirstInVoicingOrder)
{
    // 60 played before 48.
    Selection three (block ({noteOn (1, 60), noteOn (1, 48), noteOn (1, 64)}));
    // 48 and 60 are an octave apart and count as duplicates. By pitch 48 comes first and stays; by
    // time of playing 60 does.
    EXPECT_EQ (three.select (settings (1, 16, 2, false)), (std::vector<int>{48, 64}));
    EXPECT_EQ (three.select (settings (1, 16, 2, true)), (std::vector<int>{60, 64}));

    Selection twice (block ({noteOn (2, 60), noteOn (1, 60), noteOn (1, 62)}));
    twice.select (settings (1, 16, 1, false));
    // Only the two 60s merge; 62 stays.
    ASSERT_EQ (twice.selector.getSelectedLaneCount(), 2);
    EXPECT_EQ (twice.selector.getSortedOrder().lanes[0].channel, 1) << "sorted order: the lowest channel wins";
    twice.select (settings (1, 16, 1, true));
    EXPECT_EQ (twice.selector.getSortedOrder().lanes[0].channel, 2) << "played order: the earliest played wins";
}

TEST (InputLaneSelector, VelocityPriorityPrefersLoudThenEarly)
{
    Selection three (block ({noteOn (1, 60, 90), noteOn (1, 64, 120), noteOn (1, 67, 90)}));
    // 64 is loudest and gets the first place. 60 and 67 tie at 90, and 60 was played earlier.
    EXPECT_EQ (three.select (settings (5, 2)), (std::vector<int>{60, 64}));
}

TEST (InputLaneSelector, RandomIsStablePerSeedAndInput)
{
    Selection eight (block ({noteOn (1, 40), noteOn (1, 43), noteOn (1, 47), noteOn (1, 50),
                             noteOn (1, 52), noteOn (1, 55), noteOn (1, 59), noteOn (1, 62)}));

    const auto first = eight.select (settings (0, 3), 77);
    EXPECT_EQ (first.size(), 3u);
    // Repeated updates must not advance any hidden random state.
    for (int block = 0; block < 5; ++block)
        EXPECT_EQ (eight.select (settings (0, 3), 77), first);

    // Three out of eight lanes allow 56 different choices, so more than 8 among 32 seeds is a
    // modest demand.
    std::set<std::vector<int>> choices;
    for (std::uint32_t seed = 0; seed < 32; ++seed)
        choices.insert (eight.select (settings (0, 3), seed));
    EXPECT_GT (choices.size(), 8u) << "other seeds choose other lanes";

    VoiceLaneCollection empty;
    // An empty input has to clear the choice left from the calls above.
    eight.selector.update (empty, empty, settings (0, 3), 1);
    EXPECT_EQ (eight.selector.getSelectedLaneCount(), 0);
}

TEST (InputLaneSelector, HashFollowsTheSplitMixFinaliser)
{
    marlume::arp::VoiceLane lane;
    lane.note = 60;
    lane.velocity = 100;
    lane.channel = 1;
    lane.playedIndex = 0;
    // Pins the exact value for these fields and this seed. A different hash would change which
    // lanes a given seed picks, and with it the choices expected in the tests above.
    EXPECT_EQ (InputLaneSelector::hashLane (lane, 5489), 0xffe38abe58afe254ull);
}
} // namespace
