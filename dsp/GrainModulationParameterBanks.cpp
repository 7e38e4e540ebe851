/*
 * Holds the constant tables that describe four effects' parameters and hands them to the slot bank
 * writer. Each effect pairs a list of rows with a target block, and its write function picks the
 * parameter ids of the writer's current slot and passes all three to writeRows. Rows made by
 * modulatedRow carry a target number, a range and a value inside it; rows made by ruleRow carry a
 * choice or toggle rule and no target. The tables are checked at compile time, so the write
 * functions do no checking themselves.
 */
#include "dsp/GrainModulationParameterBanks.h"

#include "parameters/ParameterIds.h"

namespace marlume::dsp::rack_banks
{
namespace
{
namespace ids = parameters::ids::fxRack;
using Rule = BankRule;

// In these four blocks the last number equals the count of modulatedRow entries in the matching
// table, here 11. Adding or removing a modulated row means changing it too.
constexpr FxSlotTargetBlock microGrainTargets { 407, 1214, 11 };
constexpr FxSlotTargetBlock bbdChorusTargets { 799, 1606, 2 };
constexpr FxSlotTargetBlock rotaryTargets { 815, 1622, 3 };
constexpr FxSlotTargetBlock cassetteTargets { 839, 1646, 8 };

// The mod-rate and cutoff targets (columns 5 and 8) carry octaves without a
// knob range; applyTargetModulation knows them by their target.
constexpr std::array microGrainRows {
    modulatedRow (59, 0, 0, 0.0f, 1.0f, 0.9f),
    modulatedRow (60, 1, 1, 0.0f, 1.0f, 1.0f),
    modulatedRow (61, 2, 2, 0.0f, 1.0f, 0.5f),
    modulatedRow (62, 3, 3, 0.0f, 1.0f, 0.5592f),
    modulatedRow (63, 4, 4, 0.0f, 1.0f, 0.77f),
    modulatedRow (64, 5, 5, 0.03f, 8.0f, 0.3f),
    modulatedRow (65, 6, 6, 0.0f, 1.0f, 0.0f),
    modulatedRow (66, 7, 7, 0.0f, 1.0f, 0.73f),
    modulatedRow (67, 8, 8, 20.0f, 22000.0f, 20000.0f),
    modulatedRow (68, 9, 9, 0.5f, 12.0f, 0.707f),
    modulatedRow (69, 10, 10, 0.0f, 1.0f, 0.5f),
    ruleRow (70, 11, Rule::choice, 0.0f), // "Layer Weave"
    ruleRow (71, 12, Rule::choice, 3.0f), // "D"
    ruleRow (72, 13, Rule::choice, 2.0f), // "Audio"
    ruleRow (73, 14, Rule::choice, 1.0f), // "Free"
    ruleRow (74, 15, Rule::choice, 3.0f), // "Ambient"
    ruleRow (75, 16, Rule::toggle, 0.0f),
    ruleRow (76, 17, Rule::toggle, 0.0f),
};

// The two chorus modes stay two switches; both may be on.
constexpr std::array bbdChorusRows {
    ruleRow (125, 0, Rule::toggle, 1.0f),
    ruleRow (126, 1, Rule::toggle, 0.0f),
    modulatedRow (127, 2, 0, 0.0f, 1.0f, 1.0f),
    modulatedRow (128, 3, 1, 0.0f, 1.0f, 1.0f),
    ruleRow (129, 4, Rule::toggle, 0.0f),
};

// The second argument counts every row from 0, while the third counts modulated rows only. A
// leading choice therefore shifts them apart: row 131 is second in the table but has target 0.
constexpr std::array rotaryRows {
    ruleRow (130, 0, Rule::choice, 1.0f), // "Fast"
    modulatedRow (131, 1, 0, 0.0f, 1.0f, 0.7f),
    modulatedRow (132, 2, 1, -1.0f, 1.0f, 0.0f),
    modulatedRow (133, 3, 2, 0.0f, 1.0f, 1.0f),
    ruleRow (134, 4, Rule::toggle, 0.0f),
};

constexpr std::array cassetteRows {
    modulatedRow (135, 0, 0, 0.0f, 1.0f, 0.3f),
    modulatedRow (136, 1, 1, -1.0f, 1.0f, -0.4393f),
    modulatedRow (137, 2, 2, 0.0f, 1.0f, 0.35f),
    modulatedRow (138, 3, 3, 0.0f, 1.0f, 0.4f),
    modulatedRow (139, 4, 4, 0.0f, 1.0f, 1.0f),
    modulatedRow (140, 5, 5, 0.0f, 1.0f, 0.09f),
    modulatedRow (141, 6, 6, 0.0f, 1.0f, 1.0f),
    modulatedRow (142, 7, 7, 0.0f, 1.0f, 1.0f),
    ruleRow (143, 8, Rule::toggle, 0.0f),
};

// std::array deduces its length from the initialiser, so a dropped or added row would otherwise
// compile unnoticed. The expected row counts are spelled out here for that reason.
static_assert (rowsFit<18> (microGrainRows, microGrainTargets));
static_assert (rowsFit<5> (bbdChorusRows, bbdChorusTargets));
static_assert (rowsFit<5> (rotaryRows, rotaryTargets));
static_assert (rowsFit<9> (cassetteRows, cassetteTargets));
} // namespace

void writeMicroGrain (RackSlotBankWriter& writer) noexcept
{
    // The slot index selects this slot's ids and is not checked here, so the writer must already
    // be on a valid slot. The same holds for the three functions below.
    writer.writeRows (ids::microGrain[(std::size_t) writer.getSlotIndex()], microGrainRows, microGrainTargets);
}

void writeBbdChorus (RackSlotBankWriter& writer) noexcept
{
    writer.writeRows (ids::bbdChorus[(std::size_t) writer.getSlotIndex()], bbdChorusRows, bbdChorusTargets);
}

void writeRotary (RackSlotBankWriter& writer) noexcept
{
    writer.writeRows (ids::rotary[(std::size_t) writer.getSlotIndex()], rotaryRows, rotaryTargets);
}

void writeCassette (RackSlotBankWriter& writer) noexcept
{
    writer.writeRows (ids::cassette[(std::size_t) writer.getSlotIndex()], cassetteRows, cassetteTargets);
}
} // namespace marlume::dsp::rack_banks
