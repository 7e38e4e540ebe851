/*
 * Fills the reverb and delay sections of a slot's parameter block. Each function takes the
 * writer's slot index, selects that slot's row of parameter ids, runs a constant table through
 * writeRows, and then writes singly the values that do not fit the table: those with an id table
 * of their own, a constant, and the time offsets. The four functions write separate indices and
 * keep no state, so they can run in any order.
 */
#include "dsp/ReverbDelayParameterBanks.h"

#include "modulation/ModulationTargets.h"
#include "parameters/ParameterIds.h"

namespace marlume::dsp::rack_banks
{
namespace
{
namespace ids = parameters::ids::fxRack;
using Rule = BankRule;

// First target for slots 1 to 8, first for slots 9 to 16, targets per slot. Slot index 9, column 2
// is 918 + (9 - 8) * 7 + 2 = 927. Blocks can be direct neighbours: this one ends before 108 + 8 *
// 7 = 164, where the algorithmic reverb starts, so a larger count would run into the next effect's
// targets.
constexpr FxSlotTargetBlock shimmerTargets { 108, 918, 7 };
constexpr FxSlotTargetBlock shimmerShiftTargets { 319, 1126, 1 };
constexpr FxSlotTargetBlock algorithmicReverbTargets { 164, 974, 9 };
constexpr FxSlotTargetBlock stereoDelayTargets { 239, 1046, 10 };
constexpr FxSlotTargetBlock pingPongTargets { 535, 1342, 9 };

// Columns 7 (shift) and 9 (texture) of the shimmer table are not rows: index 7
// takes the semitone shift and index 8 is the constant 1.
constexpr std::array shimmerRows {
    modulatedRow (0, 0, 0, 0.0f, 1.0f, 0.43f),
    modulatedRow (1, 1, 1, 0.0f, 1.0f, 0.72f),
    modulatedRow (2, 2, 2, 0.8f, 30.0f, 12.15f),
    modulatedRow (3, 3, 3, 0.0f, 1.0f, 0.56f),
    modulatedRow (4, 4, 4, 0.0f, 1.0f, 0.84f),
    modulatedRow (5, 5, 5, 0.0f, 1.0f, 0.42f),
    modulatedRow (6, 6, 6, 0.0f, 1.0f, 0.2f),
    ruleRow (9, 9, Rule::toggle, 0.0f),
};

// Block index is id column plus 10 throughout, and the modulated rows use the same column for id
// and target. An id inserted in the middle would break both relations for the rows after it.
constexpr std::array algorithmicReverbRows {
    modulatedRow (10, 0, 0, 0.0f, 1.0f, 0.24f),
    modulatedRow (11, 1, 1, 0.0f, 1.0f, 0.7f),
    modulatedRow (12, 2, 2, 0.2f, 30.0f, 4.0f),
    modulatedRow (13, 3, 3, 0.0f, 1.0f, 0.78f),
    modulatedRow (14, 4, 4, 0.0f, 1.0f, 0.5f),
    modulatedRow (15, 5, 5, 0.0f, 1.0f, 0.22f),
    modulatedRow (16, 6, 6, 0.0f, 250.0f, 20.0f),
    modulatedRow (17, 7, 7, 20.0f, 1000.0f, 100.0f),
    modulatedRow (18, 8, 8, 2000.0f, 22000.0f, 18000.0f),
    ruleRow (19, 9, Rule::choice, 1.0f),  // "Hall"
    ruleRow (20, 10, Rule::toggle, 0.0f),
};

using DelayTarget = modulation::StereoDelayTargetParameter;

// The enumerator's value is used directly as the column in the delay's target block, so reordering
// the enum would redirect modulation.
constexpr int targetColumn (DelayTarget parameter) noexcept { return static_cast<int> (parameter); }

// Id and target columns are numbered separately here, since the times, divisions and switches
// occupy id columns without being modulated rows. Times 24 to 26 stay plain; their modulation goes
// to 38 to 40 through freeTimes.
constexpr std::array stereoDelayRows {
    modulatedRow (21, 0, targetColumn (DelayTarget::mix), 0.0f, 1.0f, 0.24f),
    modulatedRow (22, 1, targetColumn (DelayTarget::feedback), 0.0f, 1.0f, 0.35f),
    modulatedRow (23, 2, targetColumn (DelayTarget::crossFeedback), 0.0f, 1.0f, 0.2f),
    ruleRow (24, 3, Rule::plain, 250.0f),
    ruleRow (25, 4, Rule::plain, 375.0f),
    ruleRow (26, 5, Rule::plain, 320.0f),
    ruleRow (27, 6, Rule::choice, 7.0f),  // "1/8"
    ruleRow (28, 7, Rule::choice, 10.0f), // "1/4"
    ruleRow (29, 8, Rule::choice, 9.0f),  // "1/8D"
    modulatedRow (30, 9, targetColumn (DelayTarget::lowCut), 20.0f, 2000.0f, 90.0f),
    modulatedRow (31, 10, targetColumn (DelayTarget::highCut), 500.0f, 22000.0f, 10000.0f),
    modulatedRow (32, 11, targetColumn (DelayTarget::width), 0.0f, 2.0f, 1.1f),
    modulatedRow (33, 12, targetColumn (DelayTarget::ducking), 0.0f, 1.0f, 0.15f),
    ruleRow (34, 13, Rule::toggle, 0.0f),
    ruleRow (35, 14, Rule::toggle, 0.0f),
    ruleRow (36, 15, Rule::choice, 1.0f), // "Sync"
    ruleRow (37, 16, Rule::choice, 0.0f), // "Stereo"
};

// Target column 3 belongs to the time and is absent from these rows, so from the low cut on the
// target columns fall behind the id columns: id 5 uses target 4, id 12 uses target 8.
constexpr std::array pingPongRows {
    modulatedRow (86, 0, 0, 0.0f, 1.0f, 0.24f),
    modulatedRow (87, 1, 1, 0.0f, 1.0f, 0.35f),
    modulatedRow (88, 2, 2, 0.0f, 1.0f, 0.2f),
    ruleRow (89, 3, Rule::plain, 320.0f),
    ruleRow (90, 4, Rule::choice, 9.0f),  // "1/8D"
    modulatedRow (91, 5, 4, 20.0f, 2000.0f, 90.0f),
    modulatedRow (92, 6, 5, 500.0f, 22000.0f, 10000.0f),
    modulatedRow (93, 7, 6, 0.0f, 2.0f, 1.1f),
    modulatedRow (94, 8, 7, 0.0f, 1.0f, 0.15f),
    ruleRow (95, 9, Rule::toggle, 0.0f),
    ruleRow (96, 10, Rule::choice, 1.0f), // "Sync"
    ruleRow (97, 11, Rule::choice, 0.0f), // "Clean"
    modulatedRow (98, 12, 8, 0.0f, 1.0f, 1.0f),
};

// The two constants are equal but index different tables: the slot's ids and its modulation
// targets.
constexpr int pingPongTimeColumn = 3;
constexpr int pingPongTimeTargetColumn = 3;

// The template argument is the number of id columns; stereo delay rows reach column 16, hence 17.
// writeRows indexes without a check of its own, so a new row has to pass here.
static_assert (rowsFit<10> (shimmerRows, shimmerTargets));
static_assert (rowsFit<11> (algorithmicReverbRows, algorithmicReverbTargets));
static_assert (rowsFit<17> (stereoDelayRows, stereoDelayTargets));
static_assert (rowsFit<13> (pingPongRows, pingPongTargets));

// A delay time whose modulation is stored apart from its plain value.
struct FreeTime
{
    int index;       // the offset; the plain time is written by its row
    int idColumn;
    DelayTarget target;
    float fallbackMs;
};

// Id columns and fallbacks repeat those of rows 24 to 26, because an offset has to be measured
// from the same time the plain row writes. The rowsFit assertions do not cover this table, so keep
// both in step.
constexpr std::array<FreeTime, 3> freeTimes { {
    { 38, 3, DelayTarget::freeTimeLeft, 250.0f },
    { 39, 4, DelayTarget::freeTimeRight, 375.0f },
    { 40, 5, DelayTarget::freeTimeCommon, 320.0f },
} };
} // namespace

void writeShimmerReverb (RackSlotBankWriter& writer) noexcept
{
    const auto slot = (std::size_t) writer.getSlotIndex();
    writer.writeRows (ids::shimmer[slot], shimmerRows, shimmerTargets);
    // The shift has its own id table and target block, one column each, so it cannot be a row of
    // shimmerRows. It is limited to an octave either way.
    writer.write (7, writer.readModulated (ids::shimmerShiftSemitones[slot][0], shimmerShiftTargets.at ((int) slot, 0),
                                           -12.0f, 12.0f, 12.0f));
    writer.write (8, 1.0f); // texture: always on
    writer.write (56, writer.readChoice (ids::shimmerCharacter[slot][0], 0.0f)); // "Modern"
}

void writeAlgorithmicReverb (RackSlotBankWriter& writer) noexcept
{
    const auto slot = (std::size_t) writer.getSlotIndex();
    writer.writeRows (ids::algorithmicReverb[slot], algorithmicReverbRows, algorithmicReverbTargets);
    writer.write (55, writer.readChoice (ids::algorithmicReverbCharacter[slot][0], 0.0f)); // "Modern"
}

// With a plain left time of 250 ms that modulation moves to 300 ms, index 24 holds 250 and index
// 38 holds 50.
void writeStereoDelay (RackSlotBankWriter& writer) noexcept
{
    const auto slot = (std::size_t) writer.getSlotIndex();
    const auto& slotIds = ids::stereoDelay[slot];
    writer.writeRows (slotIds, stereoDelayRows, stereoDelayTargets);

    // Computed whatever the time mode and link say: the effect picks what it uses.
    for (const auto& time : freeTimes)
        writer.write (time.index, writer.readTimeOffset (slotIds[(std::size_t) time.idColumn],
                                                         stereoDelayTargets.at ((int) slot, targetColumn (time.target)),
                                                         time.fallbackMs));

    writer.write (54, writer.readChoice (ids::stereoDelayCharacter[slot][0], 0.0f)); // "Clean"
}

void writePingPongDelay (RackSlotBankWriter& writer) noexcept
{
    const auto slot = (std::size_t) writer.getSlotIndex();
    const auto& slotIds = ids::pingPongDelay[slot];
    writer.writeRows (slotIds, pingPongRows, pingPongTargets);
    // Measured from the plain time at index 89, so the 320 ms fallback has to match that row's.
    writer.write (99, writer.readTimeOffset (slotIds[pingPongTimeColumn],
                                             pingPongTargets.at ((int) slot, pingPongTimeTargetColumn), 320.0f));
}
} // namespace marlume::dsp::rack_banks
