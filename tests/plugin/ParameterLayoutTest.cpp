/*
 * Pins the host-visible parameter list of the processor: its order, ids, version hints and counts.
 * Positions are checked against a frozen identity table for the main run, and against rules or
 * literal positions for the runs appended after it. The file-scope constants mark where each run
 * starts, and the tests share them, so a parameter inserted in the middle shifts the later
 * positions and fails several tests at once. The last two tests go the other way, from the id
 * tables used in code back to host positions.
 */
#include "tests/plugin/ProcessorParameters.h"

#include "parameters/FrozenParameterIdentities.h"
#include "parameters/Layout.h"
#include "parameters/ParameterIds.h"

#include <set>

namespace marlume::test
{
namespace
{
    // The four numbers split the list into adjoining runs: indices 0 to 1476 are the main run,
    // 1477 to 2604 the slots 09-16, 2605 to 2781 the arpeggiator, and 2782 to 2797 one output gain
    // for each of 16 slots. Changing one boundary means rechecking its neighbours.
    constexpr int mainRunSize = 1477;
    constexpr int firstArpeggiatorIndex = 2605;
    constexpr int firstOutputGainIndex = 2782;
    constexpr int totalParameters = 2798;

    // The prefix is eight characters long, so characters 8 and 9 hold the two-digit slot:
    // "fx_slot_09_reverb_mix" gives 9. Zero means the id belongs to no slot, which works because
    // slots count from 1.
    int slotNumberOf (const juce::String& id)
    {
        return id.startsWith ("fx_slot_") ? id.substring (8, 10).getIntValue() : 0;
    }

    // Appends row by row and keeps duplicates, so the caller can compare the raw count with the
    // count of unique ids.
    template <std::size_t N>
    void collect (std::vector<juce::String>& out, const parameters::ids::FxSlotIdTable<N>& table)
    {
        for (const auto& row : table)
            for (const auto* id : row)
                out.emplace_back (id);
    }
} // namespace

using ParameterLayoutTest = ProcessorParametersTest;

TEST_F (ParameterLayoutTest, HostListHasEveryParameterOnceWithTheDocumentedCounts)
{
    const auto& list = hostParameters();
    ASSERT_EQ (list.size(), totalParameters);

    std::set<juce::String> ids;
    int automatable = 0, meta = 0, floats = 0, ints = 0, bools = 0, choices = 0;

    for (auto* p : list)
    {
        // The reference cast throws if a parameter carries no id, so such a parameter can't slip
        // through uncounted.
        ids.insert (dynamic_cast<juce::AudioProcessorParameterWithID&> (*p).getParameterID());
        automatable += p->isAutomatable() ? 1 : 0;
        meta += p->isMetaParameter() ? 1 : 0;
        floats += dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr ? 1 : 0;
        ints += dynamic_cast<juce::AudioParameterInt*> (p) != nullptr ? 1 : 0;
        bools += dynamic_cast<juce::AudioParameterBool*> (p) != nullptr ? 1 : 0;
        choices += dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr ? 1 : 0;
    }

    // The set drops repeats, so a size equal to the list length proves that no id occurs twice.
    EXPECT_EQ ((int) ids.size(), totalParameters);
    EXPECT_EQ (automatable, 2700);
    EXPECT_EQ (meta, 98); // exactly the non-automatable ones: legacy envelopes and matrix rows
    // The four type counts add up to the total: 1870 + 533 + 348 + 47 = 2798. Adding a parameter
    // means updating its type count, the automatable or meta count, and the total.
    EXPECT_EQ (floats, 1870);
    EXPECT_EQ (choices, 533);
    EXPECT_EQ (bools, 348);
    EXPECT_EQ (ints, 47);
}

TEST_F (ParameterLayoutTest, MainRunFollowsTheFrozenTableAndCarriesItsHints)
{
    const auto& frozen = parameters::automation::frozenParameterIdentities;

    for (int i = 0; i < mainRunSize; ++i)
    {
        // Stops at the first mismatch, because one inserted or removed parameter would make the
        // following positions fail too.
        ASSERT_EQ (idAt (i), juce::String (frozen[(size_t) i].id)) << "host index " << i;
        // In the main run each parameter has its own hint, one above its index: index 306 carries
        // hint 307. The later runs instead share one hint per run.
        ASSERT_EQ (hintAt (i), i + 1) << idAt (i);
        ASSERT_EQ (frozen[(size_t) i].length, std::strlen (frozen[(size_t) i].id));
    }
}

TEST_F (ParameterLayoutTest, HeldBackRunsFollowTheMainRunInCreationOrder)
{
    // Slots 09-16 repeat the slot steps of slots 01-08 in the same order, eight slots later.
    std::vector<juce::String> expectedLateRun;

    // Builds the expected ids from the live main run. "fx_slot_01_shimmer_mix" gives slot 1, then
    // 1 + 8 = 9 padded to "09", and the text from character 10 on is kept, which yields
    // "fx_slot_09_shimmer_mix".
    for (int i = 0; i < mainRunSize; ++i)
        if (const auto slot = slotNumberOf (idAt (i)); slot > 0)
            expectedLateRun.push_back ("fx_slot_" + juce::String (slot + 8).paddedLeft ('0', 2) + idAt (i).substring (10));

    // Must hold before the next loop indexes the vector. The run has 2605 - 1477 = 1128 entries,
    // which is 141 for each of eight slots.
    ASSERT_EQ ((int) expectedLateRun.size(), firstArpeggiatorIndex - mainRunSize);

    for (int i = mainRunSize; i < firstArpeggiatorIndex; ++i)
    {
        ASSERT_EQ (idAt (i), expectedLateRun[(size_t) (i - mainRunSize)]) << "host index " << i;
        ASSERT_EQ (hintAt (i), 1478) << idAt (i);
    }

    for (int i = firstArpeggiatorIndex; i < firstOutputGainIndex; ++i)
    {
        ASSERT_TRUE (idAt (i) == "arp_mode" || idAt (i).startsWith ("classic_arp_")) << idAt (i);
        ASSERT_EQ (hintAt (i), 1479) << idAt (i);
    }

    for (int slot = 1; slot <= 16; ++slot)
    {
        // Slots count from 1 and positions from 0, so slot 3 lands on 2782 + 3 - 1 = 2784.
        const auto index = firstOutputGainIndex + slot - 1;
        EXPECT_EQ (idAt (index), "fx_slot_" + juce::String (slot).paddedLeft ('0', 2) + "_output_gain");
        EXPECT_EQ (hintAt (index), 1480);
    }
}

TEST_F (ParameterLayoutTest, SpotPositionsAndHints)
{
    struct Case
    {
        const char* id;
        int index;
        int hint;
    };

    // The positions are written out rather than computed from the constants above, so a wrong
    // constant can't hide a wrong layout. Entries 760 to 762 show the interleaving: slot 01 gets
    // both its character amount and its noise policy before slot 02 starts.
    const Case cases[] = {
        { "voice_mode", 0, 1 },
        { "nuvra_arp_rate_hz", 306, 307 },
        { "fx_slot_01_shimmer_mix", 307, 308 },
        { "fx_slot_01_character_amount", 760, 761 },
        { "fx_slot_01_noise_policy", 761, 762 },
        { "fx_slot_02_character_amount", 762, 763 },
        { "fx_slot_08_filter_model", 1451, 1452 },
        { "osc1_pm_amount", 1476, 1477 },
        { "fx_slot_09_shimmer_mix", 1477, 1478 },
        { "fx_slot_09_reverb_mix", 1557, 1478 },
        { "fx_slot_09_micro_grain_activity", 1933, 1478 },
        { "fx_slot_16_filter_model", 2604, 1478 },
        { "arp_mode", 2605, 1479 },
        { "classic_arp_rate", 2607, 1479 },
        { "classic_arp_humanity_mode", 2781, 1479 },
        { "fx_slot_01_output_gain", 2782, 1480 },
        { "fx_slot_03_output_gain", 2784, 1480 },
        { "fx_slot_16_output_gain", 2797, 1480 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (indexOf (c.id), c.index) << c.id;
        EXPECT_EQ (parameter (c.id).getVersionHint(), c.hint) << c.id;
    }

    // The same parameter falls on opposite sides of an oscillator parameter depending on its slot,
    // because slots 09-16 were held back to the later run.
    EXPECT_LT (indexOf ("fx_slot_08_cassette_bypass"), indexOf ("osc1_discrete_source"));
    EXPECT_GT (indexOf ("fx_slot_09_cassette_bypass"), indexOf ("osc1_discrete_source"));
}

TEST_F (ParameterLayoutTest, FxSlotIdTablesHoldEverySlotParameterOnceInHostOrderPerGroup)
{
    namespace fx = parameters::ids::fxRack;
    std::vector<juce::String> tableIds;
    collect (tableIds, fx::shimmer);
    collect (tableIds, fx::algorithmicReverb);
    collect (tableIds, fx::stereoDelay);
    collect (tableIds, fx::pingPongDelay);
    collect (tableIds, fx::flexibleDistortion);
    collect (tableIds, fx::stereoDelayCharacter);
    collect (tableIds, fx::algorithmicReverbCharacter);
    collect (tableIds, fx::shimmerCharacter);
    collect (tableIds, fx::fxCharacterAmount);
    collect (tableIds, fx::fxNoisePolicy);
    collect (tableIds, fx::microGrain);
    collect (tableIds, fx::outputGain);
    collect (tableIds, fx::shimmerShiftSemitones);
    collect (tableIds, fx::rotary);
    collect (tableIds, fx::multimodeFilter);
    collect (tableIds, fx::multimodeFilterModel);
    collect (tableIds, fx::ott);
    collect (tableIds, fx::bbdChorus);
    collect (tableIds, fx::cassette);

    const std::set<juce::String> unique (tableIds.begin(), tableIds.end());
    // 2272 is 16 slots times 142 parameters: the 141 repeated in the late run plus the output
    // gain. Equal raw and unique counts rule out an id listed in two tables.
    EXPECT_EQ (tableIds.size(), 2272u);
    EXPECT_EQ (unique.size(), 2272u);

    int slotParameters = 0;
    for (int i = 0; i < hostParameters().size(); ++i)
        slotParameters += idAt (i).startsWith ("fx_slot_") ? 1 : 0;
    // Counted from the host side. Together with the lookup below, this shows that the tables
    // neither miss a slot parameter nor name one that doesn't exist.
    EXPECT_EQ (slotParameters, 2272);

    for (const auto& id : tableIds)
        EXPECT_NE (processor->getParameterState().getParameter (id), nullptr) << id;

    // Rows are slots, columns the group's order: consecutive host positions within a slot.
    EXPECT_STREQ (fx::ott[2][0], "fx_slot_03_ott_depth");
    // Row 2 is slot 03, as rows count from 0. Column 24 must sit exactly 24 positions after column
    // 0, so reordering a table's columns breaks this.
    EXPECT_EQ (indexOf (fx::ott[2][24]), indexOf (fx::ott[2][0]) + 24);
    EXPECT_EQ (indexOf (fx::stereoDelay[15][16]), indexOf (fx::stereoDelay[15][0]) + 16);
    EXPECT_STREQ (fx::stereoDelay[15][16], "fx_slot_16_delay_routing_mode");
}

TEST_F (ParameterLayoutTest, GeneralIdTablesNameExistingParametersInOrder)
{
    namespace ids = parameters::ids;

    for (int i = 0; i < ids::numMacros; ++i)
        EXPECT_EQ (parameter (ids::macro[(size_t) i]).getName (64), "Macro " + juce::String (i + 1));

    for (size_t row = 0; row < ids::numLegacyMatrixRows; ++row)
    {
        // A row's five parameters are adjacent, although the id tables are split by field. Row 0
        // starts at 183 and row 15 at 183 + 5 * 15 = 258.
        const auto base = indexOf (ids::matrix::enabled[row]);
        EXPECT_EQ (indexOf (ids::matrix::source[row]), base + 1);
        EXPECT_EQ (indexOf (ids::matrix::polarity[row]), base + 2);
        EXPECT_EQ (indexOf (ids::matrix::target[row]), base + 3);
        EXPECT_EQ (indexOf (ids::matrix::amount[row]), base + 4);
        EXPECT_EQ (base, 183 + 5 * (int) row);
    }

    for (size_t step = 0; step < ids::numClassicArpSteps; ++step)
    {
        // Steps are interleaved the same way, after 16 leading arpeggiator parameters. Step index
        // 6 starts at 2605 + 16 + 30 = 2651, so its on switch is at 2653 and its id reads 07.
        const auto base = indexOf (ids::classicArp::velocities[step]);
        EXPECT_EQ (base, firstArpeggiatorIndex + 16 + 5 * (int) step);
        EXPECT_EQ (indexOf (ids::classicArp::gates[step]), base + 1);
        EXPECT_EQ (indexOf (ids::classicArp::enabled[step]), base + 2);
        EXPECT_EQ (indexOf (ids::classicArp::ties[step]), base + 3);
        EXPECT_EQ (indexOf (ids::classicArp::grooves[step]), base + 4);
    }

    EXPECT_STREQ (ids::classicArp::enabled[6], "classic_arp_07_on");
    EXPECT_STREQ (ids::matrix::amount[15], "matrix_row16_amount");
}
} // namespace marlume::test
