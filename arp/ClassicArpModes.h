#pragma once

#include <array>

namespace marlume::arp::classic
{
/** One note order of the classic arpeggiator as the order menu shows it: its
    name under its group heading, and the line that describes it. */
struct Mode
{
    const char* name;
    const char* group;
    const char* description;
};

/** The 19 note orders, indexed by Settings::order. ClassicArpNoteSelection
    implements them in the same order. */
inline constexpr std::array<Mode, 19> modes{{
    {"Up", "Direction", "Play notes from low to high."},
    {"Down", "Direction", "Play notes from high to low."},
    {"Up / Down", "Direction", "Rise then fall, without repeating the end notes."},
    {"Down / Up", "Direction", "Fall then rise, without repeating the end notes."},
    {"Up / Down (Repeat Ends)", "Direction", "Rise then fall, repeating both end notes."},
    {"Down / Up (Repeat Ends)", "Direction", "Fall then rise, repeating both end notes."},
    {"As Played", "Selection", "Follow the order in which you press the keys."},
    {"Chord", "Selection", "Cycle chord inversions across the octave range, keeping the held voice count."},
    {"Random", "Selection", "Choose a held note at random on each step."},
    {"Repeat Each x2", "Repetition", "Repeat each note twice, moving upward."},
    {"Repeat Each x4", "Repetition", "Repeat each note four times, moving upward."},
    {"Outside In", "Alternating", "Alternate low and high notes, moving toward the centre."},
    {"Inside Out", "Alternating", "Alternate around the centre, moving toward the outer notes."},
    {"In then Out", "Alternating", "Move from the outer notes inward, then back outward."},
    {"Out then In", "Alternating", "Move from the centre outward, then back inward."},
    {"Stepwise Up", "Stepwise", "Move two notes upward, then one note back."},
    {"Stepwise Down", "Stepwise", "Move two notes downward, then one note back."},
    {"Stepwise Up / Down", "Stepwise", "Climb in overlapping steps, then descend."},
    {"Stepwise Down / Up", "Stepwise", "Descend in overlapping steps, then climb."},
}};

/** Settings::order values the engine treats specially. */
enum Order : int
{
    up = 0,
    down = 1,
    upDown = 2,
    downUp = 3,
    upDownRepeatEnds = 4,
    downUpRepeatEnds = 5,
    asPlayed = 6,
    chord = 7,
    random = 8,
    repeatEachTwice = 9,
    repeatEachFourTimes = 10,
    outsideIn = 11,
    insideOut = 12,
    inThenOut = 13,
    outThenIn = 14,
    stepwiseUp = 15,
    stepwiseDown = 16,
    stepwiseUpDown = 17,
    stepwiseDownUp = 18
};
} // namespace marlume::arp::classic
