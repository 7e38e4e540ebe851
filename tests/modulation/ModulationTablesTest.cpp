/*
 * Pins the contents and numbering of the modulation source and target tables, and the functions
 * that classify a target id. An id doubles as the row index, and most helpers work by id ranges,
 * so inserting or moving a row shifts names, slots and predicates together. The tests check the
 * rows first, then the effect slot blocks, the mapping of targets to compact voice, pitch and
 * filter slots, and last the parameter aliases. Effect slots 1-8 and 9-16 live in separate id
 * ranges that must describe the same parameters.
 */
#include "modulation/ModulationMatrix.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace marlume::modulation
{
namespace
{
using MM = ModulationMatrix;

TargetID tid (int id) { return TargetID (id); }
} // namespace

TEST (ModulationTables, SourceTableRowsAndKinds)
{
    const auto* sources = MM::getSources();

    for (int i = 0; i < numSources; ++i)
        EXPECT_EQ (sources[i].id, static_cast<std::uint32_t> (i));

    EXPECT_STREQ (sources[0].label, "ENV 1");
    EXPECT_TRUE (sources[0].ampEnvelope);
    EXPECT_FALSE (sources[1].ampEnvelope);
    EXPECT_EQ (sources[4].defaultPolarity, 1);
    EXPECT_EQ (sources[8].defaultPolarity, 0);
    EXPECT_FALSE (sources[18].perVoice); // mod wheel
    EXPECT_TRUE (sources[16].perVoice);  // velocity
    EXPECT_STREQ (sources[29].key, "velocity_mapped");

    // Valid source ids run from 0 to 29; the lookup has to reject both the first id past the end
    // and a negative one.
    EXPECT_EQ (MM::findSource (SourceID (30)), nullptr);
    EXPECT_EQ (MM::findSource (SourceID (-1)), nullptr);
    EXPECT_EQ (MM::findSource (SourceID (29)), &sources[29]);
}

TEST (ModulationTables, TargetTableIsCompleteAndConsistent)
{
    const auto* targets = MM::getTargets();
    std::set<std::string> ids;

    for (int i = 0; i < numTargets; ++i)
    {
        const auto& t = targets[i];
        EXPECT_EQ (t.id, static_cast<std::uint32_t> (i));
        // These must be fatal assertions, because building a std::string from a null pointer below
        // would be undefined behaviour.
        ASSERT_NE (t.parameterId, nullptr);
        ASSERT_NE (t.label, nullptr);
        ASSERT_NE (t.unit, nullptr);
        EXPECT_GT (std::string (t.parameterId).size(), 0u);
        // insert reports false in second when the id is already in the set, which reveals a
        // parameter id used by two rows.
        EXPECT_TRUE (ids.insert (t.parameterId).second) << "duplicate id " << t.parameterId;

        // Target 0 is the exception, with a range of 0 to 1; the other rows have a range symmetric
        // around zero.
        if (i != 0)
        {
            EXPECT_EQ (t.min, -t.max) << i;
        }

        EXPECT_EQ (t.group == 8, isFxSlotTarget (tid (i))) << i;
    }

    EXPECT_EQ (targets[0].min, 0.0f);
    EXPECT_EQ (targets[0].max, 1.0f);
    EXPECT_EQ (MM::findTarget (tid (1726)), nullptr);
    EXPECT_EQ (MM::findTarget (tid (0)), &targets[0]);
}

TEST (ModulationTables, EffectSlotRowsFollowTheBlockLayout)
{
    const auto* targets = MM::getTargets();

    struct Case { int id; const char* parameterId; const char* label; float max; const char* unit; };
    // Within a block the id is start + parameters per slot * slot offset + parameter. For 1414 +
    // 24 * 3 + 2 = 1488 the block starts at slot 9, so offset 3 is slot 12 and 2 is the third
    // parameter.
    const Case cases[] = {
        { 108, "fx_slot_01_shimmer_mix", "FX Slot 1 Mix", 1.0f, "" },
        { 163, "fx_slot_08_shimmer_motion", "FX Slot 8 Motion", 1.0f, "" },
        { 170, "fx_slot_01_reverb_pre_delay", "FX Slot 1 Reverb Pre-Delay", 250.0f, "ms" },
        { 607, "fx_slot_01_ott_depth", "FX Slot 1 OTT Depth", 1.0f, "" },
        { 918, "fx_slot_09_shimmer_mix", "FX Slot 9 Mix", 1.0f, "" },
        { 1414 + 24 * 3 + 2, "fx_slot_12_ott_in_gain", "FX Slot 12 OTT In Gain", 48.0f, "dB" },
        { 1214 + 11 * 7 + 10, "fx_slot_16_micro_grain_trigger_sensitivity", "FX Slot 16 Micro Grain Sensitivity", 1.0f, "" },
        { 1717, "fx_slot_16_filter_vowel", "FX Slot 16 Filter Vowel", 4.0f, "vowel" },
        { 911, "fx_slot_08_filter_vowel", "FX Slot 8 Filter Vowel", 4.0f, "vowel" },
    };

    for (const auto& c : cases)
    {
        const auto& t = targets[c.id];
        EXPECT_STREQ (t.parameterId, c.parameterId) << c.id;
        EXPECT_STREQ (t.label, c.label) << c.id;
        EXPECT_EQ (t.max, c.max) << c.id;
        EXPECT_STREQ (t.unit, c.unit) << c.id;
        EXPECT_EQ (t.group, 8u);
    }

    // Every slot 9-16 target folds onto the slot 1-8 target of the same parameter.
    for (int id = 918; id <= 1717; ++id)
    {
        const auto folded = static_cast<int> (legacyEquivalentFxTarget (tid (id)).index());
        // The prefix "fx_slot_NN_" is 11 characters long with the slot number at positions 8 and
        // 9. For 918, "fx_slot_09_shimmer_mix", the slot is 9 and the rest, "shimmer_mix", must
        // match row 108.
        const std::string high = targets[id].parameterId;
        const std::string low = targets[folded].parameterId;
        EXPECT_EQ (high.substr (11), low.substr (11)) << id;
        EXPECT_EQ (getFxSlotIdForTarget (tid (id)), getFxSlotIdForTarget (tid (folded)) + 8) << id;
        EXPECT_EQ (std::stoi (high.substr (8, 2)), getFxSlotIdForTarget (tid (id))) << id;
    }

    for (int id = 108; id <= 911; ++id)
    {
        // This range also holds ids that belong to no effect slot, such as 236 and 903, whose
        // names need not contain a slot number.
        if (isFxSlotTarget (tid (id)))
        {
            EXPECT_EQ (std::stoi (std::string (targets[id].parameterId).substr (8, 2)), getFxSlotIdForTarget (tid (id))) << id;
        }
    }
}

TEST (ModulationTables, AssignabilityAndSlots)
{
    EXPECT_FALSE (MM::isAssignable (SourceID (0), tid (0)));
    EXPECT_TRUE (MM::isAssignable (SourceID (29), tid (1725)));
    EXPECT_FALSE (MM::isAssignable (SourceID (30), tid (1)));
    EXPECT_FALSE (MM::isAssignable (SourceID (-1), tid (1)));
    EXPECT_FALSE (MM::isAssignable (SourceID (0), tid (1726)));
    EXPECT_FALSE (MM::isUserAssignableTarget (tid (0)));
    // This check only singles out target 0 and does no bounds checking, so it accepts 1726;
    // isAssignable is the one that rejects ids past the table.
    EXPECT_TRUE (MM::isUserAssignableTarget (tid (1726)));

    // 255 means that the target has no slot of that kind. Voice slots are packed: targets 0 and
    // 107 keep their number, while 236 moves down to 108 and 917 to 117.
    struct Case { int target; int voice; int pitch; int filter; };
    const Case cases[] = {
        { 0, 0, 255, 255 }, { 1, 1, 0, 255 }, { 23, 23, 255, 0 }, { 27, 27, 255, 4 }, { 107, 107, 255, 255 },
        { 108, 255, 255, 255 }, { 236, 108, 7, 255 }, { 238, 110, 255, 255 }, { 903, 111, 255, 5 },
        { 912, 112, 255, 255 }, { 917, 117, 255, 255 }, { 9, 9, 6, 255 }, { 1718, 255, 255, 255 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (voiceSlotForTarget (static_cast<std::uint32_t> (c.target)), c.voice) << c.target;
        EXPECT_EQ (pitchSlotForTarget (static_cast<std::uint32_t> (c.target)), c.pitch) << c.target;
        EXPECT_EQ (filterSlotForTarget (static_cast<std::uint32_t> (c.target)), c.filter) << c.target;
    }

    MM::VoiceTargetStateArray<float> voice {};
    // Each slot holds its own index, so a value read back names the slot it came from. Target 108
    // has no voice slot and must read 0, not the 108 stored at that index.
    for (int i = 0; i < numVoiceSlots; ++i)
        voice[static_cast<std::size_t> (i)] = static_cast<float> (i);

    EXPECT_EQ (MM::getTargetValue (voice, tid (108)), 0.0f);
    EXPECT_EQ (MM::getTargetValue (voice, tid (917)), 117.0f);

    TargetValueArray engine {};
    // The engine array is indexed by target id directly, unlike the packed voice array, and
    // reading past its end gives 0.
    engine[1725] = 5.0f;
    EXPECT_EQ (MM::getTargetValue (engine, tid (1725)), 5.0f);
    EXPECT_EQ (MM::getTargetValue (engine, tid (1726)), 0.0f);
}

TEST (ModulationTables, EffectSlotPredicatesAndSlotIds)
{
    EXPECT_EQ (getFxSlotIdForTarget (tid (108)), 1);
    EXPECT_EQ (getFxSlotIdForTarget (tid (163)), 8);
    EXPECT_EQ (getFxSlotIdForTarget (tid (918)), 9);
    EXPECT_EQ (getFxSlotIdForTarget (tid (1717)), 16);
    // Slot numbers start at 1, so 0 is free to mean that the target belongs to no effect slot.
    EXPECT_EQ (getFxSlotIdForTarget (tid (903)), 0);
    EXPECT_EQ (getFxSlotIdForTarget (tid (912)), 0);
    EXPECT_EQ (getFxSlotIdForTarget (tid (236)), 0);

    // The distance differs by block: 1046 folds down by 807, 1710 by 806 and 918 by 810, so one
    // constant offset would not do. Ids on either side of 918 to 1717 come back unchanged.
    EXPECT_EQ (legacyEquivalentFxTarget (tid (1046)).value, 239);
    EXPECT_EQ (legacyEquivalentFxTarget (tid (1710)).value, 904);
    EXPECT_EQ (legacyEquivalentFxTarget (tid (918)).value, 108);
    EXPECT_EQ (legacyEquivalentFxTarget (tid (917)).value, 917);
    EXPECT_EQ (legacyEquivalentFxTarget (tid (1718)).value, 1718);

    EXPECT_TRUE (isMultimodeFilterSlotTarget (tid (904)));
    EXPECT_TRUE (isMultimodeFilterVowelSlotTarget (tid (904)));
    EXPECT_FALSE (isMultimodeFilterVowelSlotTarget (tid (903)));
    EXPECT_TRUE (isMultimodeFilterSlotTarget (tid (1341)));
    EXPECT_TRUE (isMicroGrainSlotTarget (tid (1214)));
    // Eight slots of 11 parameters fill 1214 to 1301, and 1302 already belongs to the next block.
    EXPECT_TRUE (isMicroGrainSlotTarget (tid (1301)));
    EXPECT_FALSE (isMicroGrainSlotTarget (tid (1302)));
    // The result is the parameter's place within its slot: 407 + 11 * 2 + 5 is the third slot's
    // parameter 5. Ping-pong delay uses nine parameters per slot instead.
    EXPECT_EQ (getMicroGrainTargetParameter (tid (407 + 11 * 2 + 5)), 5);
    EXPECT_EQ (getMicroGrainTargetParameter (tid (1214 + 8)), 8);
    EXPECT_EQ (getPingPongDelayTargetParameter (tid (535 + 9 * 4 + 3)), 3);
    EXPECT_EQ (getPingPongDelayTargetParameter (tid (1342 + 8)), 8);

    // Each predicate holds exactly on its blocks, in both slot layouts, and
    // the blocks do not overlap apart from the vowel targets.
    using Predicate = bool (*) (TargetID) noexcept;
    const Predicate families[] = { isAlgorithmicReverbSlotTarget, isStereoDelaySlotTarget, isShimmerShiftSlotTarget,
                                   isFlexibleDistortionSlotTarget, isFxCharacterSlotTarget, isMicroGrainSlotTarget,
                                   isPingPongDelaySlotTarget, isOttSlotTarget, isBbdChorusSlotTarget,
                                   isRotarySlotTarget, isCassetteSlotTarget, isMultimodeFilterSlotTarget };

    // The plain shimmer rows have no predicate in the list and are recognised by having no hit.
    // With seven parameters in each of 16 slots they must come to 112, so a row missed by its own
    // predicate would raise the count.
    int shimmer = 0;
    for (int id = 0; id < numTargets; ++id)
    {
        int hits = 0;
        for (auto* predicate : families)
            hits += predicate (tid (id)) ? 1 : 0;

        if (! isFxSlotTarget (tid (id)))
            EXPECT_EQ (hits, 0) << id;
        else if (hits == 0)
            ++shimmer;
        else
            EXPECT_EQ (hits, 1) << id;
    }

    EXPECT_EQ (shimmer, 7 * 16);
}

TEST (ModulationTables, HostParameterAliasesAreExplicit)
{
    struct Case { int target; const char* parameter; };
    const Case aliased[] = {
        { 84, "osc1_unison_detune" }, { 85, "osc1_unison_spread" }, { 86, "osc1_unison_blend" },
        { 87, "osc2_unison_detune" }, { 88, "osc2_unison_spread" }, { 89, "osc2_unison_blend" },
        { 93, "nuvra_arp_octave_range" }, { 96, "nuvra_arp_manual_root" }, { 97, "nuvra_arp_time_warp" },
        { 98, "osc1_unison_voices" }, { 99, "osc2_unison_voices" },
    };

    // Counting over the whole table catches an alias added outside the list above, which the
    // checks by case would not notice.
    int count = 0;
    for (int id = 0; id < numTargets; ++id)
        if (findHostParameterAlias (tid (id)) != nullptr)
            ++count;

    EXPECT_EQ (count, 11);

    for (const auto& c : aliased)
    {
        EXPECT_STREQ (findHostParameterAlias (tid (c.target)), c.parameter);
        EXPECT_STREQ (getEngineParameterId (tid (c.target)), c.parameter);
    }

    // The row keeps its own id; everything else resolves to the row's id.
    EXPECT_STREQ (MM::getTargets()[84].parameterId, "vco1_unison_detune");
    EXPECT_STREQ (getEngineParameterId (tid (23)), "filter_cutoff");
    EXPECT_EQ (getEngineParameterId (tid (1726)), nullptr);
}

} // namespace marlume::modulation
