/*
 * Describes three effects' parameter banks as compile-time tables and writes them into a slot's
 * parameter block through the writer. A table row ties a position in the block to a parameter
 * column and a fallback value; modulated rows add a target column and a range. Distortion and OTT
 * are written entirely from their tables, while the filter needs three further values that don't
 * fit a single row.
 */
#include "dsp/DynamicsFilterParameterBanks.h"

#include "fx/FxFilterModes.h"
#include "parameters/FilterExpansionState.h"
#include "parameters/OttParameterSpec.h"
#include "parameters/ParameterIds.h"

#include <algorithm>

namespace marlume::dsp::rack_banks
{
namespace
{
namespace ids = parameters::ids::fxRack;
using Rule = BankRule;
using OttSpec = parameters::fxRack::OttParameterSpec;

// The last number of each block is its count of target columns: distortion rows use columns 0 to
// 8, hence 9. A row's target column must stay below it.
constexpr FxSlotTargetBlock distortionTargets { 327, 1134, 9 };
constexpr FxSlotTargetBlock filterTargets { 495, 1302, 5 };
constexpr FxSlotTargetBlock filterVowelTargets { 904, 1710, 1 };
constexpr FxSlotTargetBlock ottTargets { 607, 1414, 24 };

// The block position is 41 plus the parameter column, but target columns count only the modulated
// rows. Column 7 therefore writes position 48 from target column 5, because the choices in columns
// 0 and 6 have no target.
constexpr std::array distortionRows {
    ruleRow (41, 0, Rule::choice, 0.0f), // "Soft Clip"
    modulatedRow (42, 1, 0, 0.0f, 1.0f, 0.35f),
    modulatedRow (43, 2, 1, -1.0f, 1.0f, 0.0f),
    modulatedRow (44, 3, 2, -1.0f, 1.0f, 0.0f),
    modulatedRow (45, 4, 3, 0.0f, 1.0f, 0.35f),
    modulatedRow (46, 5, 4, 0.0f, 1.0f, 0.45f),
    ruleRow (47, 6, Rule::choice, 0.0f), // "Off"
    modulatedRow (48, 7, 5, 20.0f, 20000.0f, 12000.0f),
    modulatedRow (49, 8, 6, 0.35f, 18.0f, 0.707f),
    ruleRow (50, 9, Rule::choice, 1.0f), // "LP"
    modulatedRow (51, 10, 7, 20.0f, 20000.0f, 16000.0f),
    modulatedRow (52, 11, 8, 0.35f, 18.0f, 0.707f),
    ruleRow (53, 12, Rule::toggle, 0.0f),
};

// Column 0 (mode) and column 6 (vowel, its own target block) are written apart.
constexpr std::array filterRows {
    ruleRow (78, 1, Rule::plain, 8000.0f),
    modulatedRow (79, 2, 1, 0.0f, 1.0f, 0.18f),
    modulatedRow (80, 3, 2, 0.0f, 1.0f, 0.05f),
    modulatedRow (81, 4, 3, 0.0f, 1.0f, 0.0f),
    modulatedRow (82, 5, 4, 0.0f, 1.0f, 1.0f),
    ruleRow (84, 7, Rule::toggle, 0.0f),
};

constexpr int filterModeColumn = 0;
constexpr int filterCutoffColumn = 1;
constexpr int filterVowelColumn = 6;
// No row of filterRows uses this target column: the cutoff's modulation is written separately at
// 85, not mixed into the cutoff at 78.
constexpr int filterCutoffTargetColumn = 0;
// Repeats the fallback of the cutoff row in filterRows; change both together, or 78 and 85 would
// start from different cutoffs.
constexpr float filterCutoffFallbackHz = 8000.0f;

// The four per-band values (below and above threshold, up and down strength)
// of band b sit at 112 + 4b .. 115 + 4b, after the twelve global rows.
constexpr std::array<BankRow, 25> makeOttRows() noexcept
{
    // Only the first twelve rows are given here; the loop fills 12 to 23 and the toggle takes 24.
    std::array<BankRow, 25> rows {
        modulatedRow (100, 0, 0, 0.0f, 1.0f, 1.0f),
        modulatedRow (101, 1, 1, 0.0f, 2.0f, 1.0f),
        modulatedRow (102, 2, 2, -24.0f, 24.0f, 0.0f),
        modulatedRow (103, 3, 3, -24.0f, 24.0f, 0.0f),
        modulatedRow (104, 4, 4, 0.0f, 1.0f, 1.0f),
        modulatedRow (105, 5, 5, 0.0f, 1.0f, 1.0f),
        modulatedRow (106, 6, 6, -24.0f, 24.0f, 0.0f),
        modulatedRow (107, 7, 7, -24.0f, 24.0f, 0.0f),
        modulatedRow (108, 8, 8, -24.0f, 24.0f, 0.0f),
        modulatedRow (109, 9, 9, 80.0f, 1000.0f, 120.0f),
        modulatedRow (110, 10, 10, 700.0f, 12000.0f, 2500.0f),
        modulatedRow (111, 11, 11, 0.0f, 1.0f, 1.0f),
    };

    for (int band = 0; band < 3; ++band)
    {
        // Bands 0, 1 and 2 start at columns 12, 16 and 20. For band 1 the four rows write
        // positions 116 to 119 from parameter and target columns 16 to 19.
        const auto column = 12 + 4 * band;
        rows[(std::size_t) column + 0] = modulatedRow (100 + column, column, column, -80.0f, 0.0f,
                                                       OttSpec::defaultBelowThresholdDb[(std::size_t) band]);
        rows[(std::size_t) column + 1] = modulatedRow (101 + column, column + 1, column + 1, -80.0f, 0.0f,
                                                       OttSpec::defaultAboveThresholdDb[(std::size_t) band]);
        rows[(std::size_t) column + 2] = modulatedRow (102 + column, column + 2, column + 2, 0.0f, 1.0f, 1.0f);
        rows[(std::size_t) column + 3] = modulatedRow (103 + column, column + 3, column + 3, 0.0f, 1.0f, 1.0f);
    }

    // A toggle has no modulation target, which is why 25 rows go with only 24 target columns.
    rows[24] = ruleRow (124, 24, Rule::toggle, 0.0f);
    return rows;
}

constexpr auto ottRows = makeOttRows();

// The template argument is the number of parameter columns, not of rows: filterRows has six rows
// but its effect has eight columns, as 0 and 6 are written apart. A mismatch stops the build
// rather than surfacing on the audio thread.
static_assert (rowsFit<13> (distortionRows, distortionTargets));
static_assert (rowsFit<8> (filterRows, filterTargets));
static_assert (rowsFit<25> (ottRows, ottTargets));
} // namespace

int resolveFilterEffectMode (int modelIndex, int legacyModeIndex) noexcept
{
    using parameters::filter_expansion::FilterExpansionState;

    // The clamp keeps the table lookup below within entries 0 to 10 whatever the two indices were.
    const auto visibleKind = std::clamp (FilterExpansionState::resolveFxFilterKind (modelIndex, legacyModeIndex), 0, 10);
    // Translates a position in the visible list into the effect's own mode value, so the position
    // itself must not be written to the block.
    return fx::fxFilterModesInProductOrder[(std::size_t) visibleKind];
}

void writeFlexibleDistortion (RackSlotBankWriter& writer) noexcept
{
    writer.writeRows (ids::flexibleDistortion[(std::size_t) writer.getSlotIndex()], distortionRows, distortionTargets);
}

// The table covers 78 to 82 and 84. The remaining positions are written by hand: 77 combines two
// parameters, 83 has its own target block, and 85 reads the cutoff parameter a second time to get
// its modulation alone.
void writeMultimodeFilter (RackSlotBankWriter& writer) noexcept
{
    const auto slot = writer.getSlotIndex();
    const auto& slotIds = ids::multimodeFilter[(std::size_t) slot];
    writer.writeRows (slotIds, filterRows, filterTargets);

    const auto mode = writer.readChoiceIndex (slotIds[filterModeColumn], 1);                        // "LP 24"
    const auto model = writer.readChoiceIndex (ids::multimodeFilterModel[(std::size_t) slot][0], 0); // "Legacy"
    writer.write (77, static_cast<float> (resolveFilterEffectMode (model, mode)));

    // The vowel's target block has a single column, so the target column is 0 although the
    // parameter column is 6.
    writer.write (83, writer.readModulated (slotIds[filterVowelColumn], filterVowelTargets.at (slot, 0), 0.0f, 4.0f, 0.0f));
    writer.write (85, writer.readCutoffOffset (slotIds[filterCutoffColumn], filterTargets.at (slot, filterCutoffTargetColumn),
                                               filterCutoffFallbackHz));
}

void writeOtt (RackSlotBankWriter& writer) noexcept
{
    writer.writeRows (ids::ott[(std::size_t) writer.getSlotIndex()], ottRows, ottTargets);
}
} // namespace marlume::dsp::rack_banks
