/*
 * Checks how held lanes become a pool of notes and in which order the steps walk through it.
 * rebuildPool() spreads the lanes over the octaves, and the static orderIndex() turns a step
 * number and the pool's size into a position in that pool; the chord order uses a table of
 * voicings instead. Orders can therefore be tested on bare indices, without a pool. Tests that do
 * use one rebuild the same object several times, so each rebuild has to replace the previous
 * contents completely.
 */
#include "arp/ClassicArpNoteSelection.h"
#include "arp/ClassicArpModes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace marlume::arp;

// The list's order is the order of pressing: play orders count from 0 and lane keys from 1.
VoiceLaneCollection lanesOf (std::initializer_list<std::pair<int, int>> notesAndChannels)
{
    VoiceLaneCollection lanes;
    std::uint64_t key = 1;
    for (const auto& [note, channel] : notesAndChannels)
    {
        VoiceLane lane;
        lane.note = note;
        lane.channel = channel;
        lane.velocity = 90;
        lane.laneKey = key;
        // Has to follow the laneKey line, since it moves key on: the first lane gets key 1 and
        // play order 0.
        lane.playOrder = key++ - 1;
        lane.active = lane.keyDown = true;
        lanes.add (lane);
    }
    return lanes;
}

// The last argument stays 0, so this suits orders whose walk is fixed.
std::vector<int> indices (int order, int count, int steps)
{
    std::vector<int> result;
    for (int s = 0; s < steps; ++s)
        result.push_back (ClassicArpNoteSelection::orderIndex (order, (std::uint64_t)s, count, 0));
    return result;
}

std::vector<int> poolNotes (const ClassicArpNoteSelection& selection)
{
    std::vector<int> result;
    for (int i = 0; i < selection.getPoolCount(); ++i)
        result.push_back (selection.getPoolNote (i).note);
    return result;
}

// The notes a whole run of steps plays over a pool, through orderIndex.
std::vector<int> played (const ClassicArpNoteSelection& selection, int order, int steps)
{
    std::vector<int> result;
    for (int s = 0; s < steps; ++s)
        result.push_back (selection.getPoolNote (ClassicArpNoteSelection::orderIndex (order, (std::uint64_t)s, selection.getPoolCount(), 0)).note);
    return result;
}

TEST (ClassicArpNoteSelection, AlternatingAndStepwiseOrdersOverFourNotes)
{
    // The length of each list sets the number of steps, and most run past one cycle to show the
    // wrap. The stepwise orders go two forward and one back: 0, 2, 1, 3, 2, then 4, which wraps to
    // 0. Inside-out is outside-in read backwards, and the there-and-back orders play the turning
    // note once unless they repeat ends.
    const struct
    {
        int order;
        std::vector<int> expected;
    } cases[] = {
        {classic::outsideIn, {0, 3, 1, 2, 0, 3}},
        {classic::insideOut, {2, 1, 3, 0, 2, 1}},
        {classic::inThenOut, {0, 3, 1, 2, 1, 3, 0}},
        {classic::outThenIn, {2, 1, 3, 0, 3, 1, 2}},
        {classic::stepwiseUp, {0, 2, 1, 3, 2, 0}},
        {classic::stepwiseDown, {3, 1, 2, 0, 1, 3}},
        {classic::stepwiseUpDown, {0, 2, 1, 3, 2, 3, 1, 2, 0, 1, 0}},
        {classic::repeatEachFourTimes, {0, 0, 0, 0, 1, 1, 1, 1, 2}},
        {classic::down, {3, 2, 1, 0, 3}},
        {classic::downUp, {3, 2, 1, 0, 1, 2, 3}},
        {classic::downUpRepeatEnds, {3, 2, 1, 0, 0, 1, 2, 3, 3}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (indices (c.order, 4, (int)c.expected.size()), c.expected) << classic::modes[(size_t)c.order].name;
}

TEST (ClassicArpNoteSelection, OrdersOverAMajorTriad)
{
    ClassicArpNoteSelection selection;
    const auto triad = lanesOf ({{64, 1}, {60, 1}, {67, 1}}); // pressed E, C, G

    // Three notes over two octaves make a pool of six, so the seventh step is back at the start.
    // Down reads the same pool from the other end and needs no rebuild.
    selection.rebuildPool (triad, classic::up, 2);
    EXPECT_EQ (played (selection, classic::up, 7), (std::vector<int>{60, 64, 67, 72, 76, 79, 60}));
    EXPECT_EQ (played (selection, classic::down, 7), (std::vector<int>{79, 76, 72, 67, 64, 60, 79}));

    // The second octave keeps the order of pressing too: 76, 72, 79.
    selection.rebuildPool (triad, classic::asPlayed, 2);
    EXPECT_EQ (played (selection, classic::asPlayed, 7), (std::vector<int>{64, 60, 67, 76, 72, 79, 64}));

    selection.rebuildPool (triad, classic::upDown, 1);
    // Without repeated ends three notes make a cycle of four steps; with them it takes six.
    EXPECT_EQ (played (selection, classic::upDown, 8), (std::vector<int>{60, 64, 67, 64, 60, 64, 67, 64}));
    EXPECT_EQ (played (selection, classic::upDownRepeatEnds, 7), (std::vector<int>{60, 64, 67, 67, 64, 60, 60}));
    EXPECT_EQ (indices (classic::repeatEachTwice, 3, 7), (std::vector<int>{0, 0, 1, 1, 2, 2, 0}));
}

TEST (ClassicArpNoteSelection, ChannelsKeepDuplicatesApartAndHighNotesStayOut)
{
    ClassicArpNoteSelection selection;

    // The two lanes with note 60 on channel 2 become one entry, while channel 1 keeps its own and
    // sorts first.
    selection.rebuildPool (lanesOf ({{60, 2}, {60, 1}, {60, 2}}), classic::up, 1);
    ASSERT_EQ (selection.getPoolCount(), 2);
    EXPECT_EQ (selection.getPoolNote (0).channel, 1);
    EXPECT_EQ (selection.getPoolNote (1).channel, 2);

    // 120 + 12 is above 127; 110 reaches 122 only.
    selection.rebuildPool (lanesOf ({{120, 1}, {110, 1}}), classic::up, 4);
    EXPECT_EQ (poolNotes (selection), (std::vector<int>{110, 120, 122}));

    // Sixteen lanes over four octaves: the pool stops at 64 notes.
    VoiceLaneCollection sixteen;
    // Each lane comes from its own lanesOf() call, so all have the same key and play order; the
    // notes checked below depend on pitch alone.
    for (int i = 0; i < 16; ++i)
        sixteen.add (lanesOf ({{20 + i, 1 + i}}).lanes[0]);
    selection.rebuildPool (sixteen, classic::up, 4);
    EXPECT_EQ (selection.getPoolCount(), 64);
    // The highest lane is note 35, and the fourth octave adds 36: 71.
    EXPECT_EQ (selection.getPoolNote (63).note, 20 + 15 + 36);
}

TEST (ClassicArpNoteSelection, ChordInversionsClimbThroughTheOctaveRange)
{
    ClassicArpNoteSelection selection;
    const auto triad = lanesOf ({{67, 1}, {60, 1}, {64, 1}});

    selection.rebuildPool (triad, classic::chord, 1);
    ASSERT_EQ (selection.getPoolCount(), 3) << "one pass only for the chord";
    ASSERT_EQ (selection.getVoicingCount(), 3);
    // Each inversion lifts the lowest note by an octave: 60 becomes 72, then 64 becomes 76.
    const std::vector<std::vector<int>> expected{{60, 64, 67}, {64, 67, 72}, {67, 72, 76}};
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (selection.getVoicing (v)[(size_t)i].note, expected[(size_t)v][(size_t)i]) << v << " " << i;

    selection.rebuildPool (triad, classic::chord, 2);
    EXPECT_EQ (selection.getVoicingCount(), 6);
    // Two octaves give 3 * 2 voicings, the last one after five lifts. The lowest notes run 60, 64,
    // 67, 72, 76, 79.
    EXPECT_EQ (selection.getVoicing (5)[0].note, 79);

    // An inversion above 127 ends the table.
    selection.rebuildPool (lanesOf ({{110, 1}, {120, 1}}), classic::chord, 4);
    // The pair 110, 120 is followed by 120, 122; the next lift would need 132.
    EXPECT_EQ (selection.getVoicingCount(), 2);
}

TEST (ClassicArpNoteSelection, OneHeldNoteInEveryOrder)
{
    ClassicArpNoteSelection selection;
    const auto single = lanesOf ({{62, 3}});

    for (int order = 0; order < (int)classic::modes.size(); ++order)
    {
        selection.rebuildPool (single, order, 1);
        const auto oneOctave = order == classic::chord ? selection.getVoicing (0)[0].note : played (selection, order, 1)[0];
        EXPECT_EQ (oneOctave, 62) << classic::modes[(size_t)order].name;
        // With one note the index must be 0, whatever the step and the last argument are.
        EXPECT_EQ (ClassicArpNoteSelection::orderIndex (order, 5, 1, 12345u), 0);

        // Two octaves: every order reaches both notes within eight steps.
        selection.rebuildPool (single, order, 2);
        std::set<int> heard;
        // Eight steps are enough even for the order that plays each note four times, which reaches
        // the second note at step 4. The last argument changes with the step so that orders
        // depending on it can move.
        for (int s = 0; s < 8; ++s)
        {
            if (order == classic::chord)
                heard.insert (selection.getVoicing (s % selection.getVoicingCount())[0].note);
            else
                heard.insert (selection.getPoolNote (ClassicArpNoteSelection::orderIndex (order, (std::uint64_t)s, selection.getPoolCount(), (std::uint32_t)s)).note);
        }
        EXPECT_EQ (heard, (std::set<int>{62, 74})) << classic::modes[(size_t)order].name;
    }
}

TEST (ClassicArpNoteSelection, ModesTableNamesEveryOrderUnderItsGroup)
{
    EXPECT_EQ (classic::modes.size(), 19u);
    // Looking entries up by their order constants ties the table's sequence to those constants.
    EXPECT_STREQ (classic::modes[classic::upDownRepeatEnds].name, "Up / Down (Repeat Ends)");
    EXPECT_STREQ (classic::modes[classic::chord].description, "Cycle chord inversions across the octave range, keeping the held voice count.");

    // Groups are contiguous, so the menu can put each under one heading.
    std::vector<std::string> groups;
    // Adds a name only when it differs from the one before, so a group split in two would appear
    // twice and fail the comparison.
    for (const auto& mode : classic::modes)
        if (groups.empty() || groups.back() != mode.group)
            groups.emplace_back (mode.group);
    EXPECT_EQ (groups, (std::vector<std::string>{"Direction", "Selection", "Repetition", "Alternating", "Stepwise"}));
}
} // namespace
