/*
 * Checks that plugin state trees saved under older schema versions are brought up to version 59
 * without losing what they carry. Small builders make a tree of PARAM children, the migration
 * changes it in place, and values are read back by parameter id. A table of legacy cases drives
 * both the value checks and the check that a second migration changes nothing; separate tests
 * cover the effect rack, the modulation routes and malformed trees. Many of them pair the last
 * version a step applies to with the first it leaves alone. juce::ValueTree is a shared handle, so
 * a handle kept by a test sees what migration did to that node.
 */
#include "fx/FxRackState.h"
#include "plugin/StateMigration.h"
#include "parameters/ParameterIds.h"
#include "ProcessorParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using marlume::product::StateMigration;
namespace ids = marlume::parameters::ids;

namespace
{
using Values = std::vector<std::pair<juce::String, juce::var>>;

// The effect types passed to the migration as the ones on offer. A rack slot whose type is not
// listed here, such as vintage_phaser, is cleared from trees up to version 34.
const juce::StringArray allEffects { "shimmer_reverb", "algorithmic_reverb", "stereo_delay", "ping_pong_delay",
                                     "flexible_distortion", "micro_grain", "multimode_filter", "ott",
                                     "bbd_chorus", "rotary", "cassette" };

// Passing std::nullopt leaves the version property out altogether, which is a different input from
// version 0. Values become PARAM children in the given order and keep the var type they came with,
// so text, bools and void values reach the migration unchanged.
juce::ValueTree makeState (std::optional<juce::var> version, const Values& values = {})
{
    juce::ValueTree state ("MARLUME");

    if (version.has_value())
        state.setProperty ("state_schema_version", *version, nullptr);

    for (const auto& [id, value] : values)
    {
        juce::ValueTree parameter ("PARAM");
        parameter.setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
        state.appendChild (parameter, nullptr);
    }

    return state;
}

// Returns nullopt when the parameter or its value is missing; a lookup that finds nothing gives an
// invalid tree, which has no properties. Numbers stored as text are converted, so the same check
// works on trees that came through XML. Tests that dereference the result directly rely on the
// parameter being there.
std::optional<double> valueOf (const juce::ValueTree& state, const juce::String& id)
{
    const auto child = StateMigration::findParameterTree (state, id);

    if (! child.hasProperty ("value"))
        return std::nullopt;

    return (double) child.getProperty ("value");
}

// The by-value argument is still a handle to the caller's tree, so the caller's tree is migrated
// too. Pass createCopy() when the original has to stay as it was.
juce::ValueTree migrated (juce::ValueTree state)
{
    StateMigration::migrateLegacyState (state, allEffects);
    return state;
}

// Gives a handle to the live list, so edits through it change the state. The handle is invalid
// when the state has no such child.
juce::ValueTree routeList (const juce::ValueTree& state) { return state.getChildWithName ("mod_assignments"); }

juce::ValueTree makeRoute (int source, int target, double amount, bool enabled = true)
{
    juce::ValueTree route ("mod_assignment");
    route.setProperty ("source", source, nullptr);
    route.setProperty ("target", target, nullptr);
    route.setProperty ("amount", amount, nullptr);
    route.setProperty ("polarity", 0, nullptr);
    route.setProperty ("enabled", enabled, nullptr);
    return route;
}

/** Legacy row n (1 to 16) as the old matrix stored it. */
Values legacyRow (int n, double enabled, int source, int target, double amount, int polarity = 0)
{
    // Rows count from 1 as in the ids (matrix_row1_enabled), the id arrays from 0. n = 0 would
    // wrap to a huge index, so n has to start at 1.
    const auto row = (size_t) (n - 1);
    return { { ids::matrix::enabled[row], enabled },
             { ids::matrix::source[row], source },
             { ids::matrix::target[row], target },
             { ids::matrix::amount[row], amount },
             { ids::matrix::polarity[row], polarity } };
}

// Joins value lists in order, so a test can combine several legacy rows and single parameters in
// one makeState call.
Values operator+ (Values a, const Values& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Writing to XML turns property values into text, so the returned tree carries strings where the
// original had numbers. It is a new tree that shares no nodes with the one passed in.
juce::ValueTree throughXml (const juce::ValueTree& state)
{
    return juce::ValueTree::fromXml (state.toXmlString());
}

//==============================================================================
struct LegacyCase
{
    const char* name;
    std::optional<juce::var> version;
    Values stored;
    // Names just the parameters that matter to the case; other changes made by the migration go
    // unchecked here.
    std::vector<std::pair<const char*, double>> expected;
    // Absolute difference allowed. Cutoff cases widen it to 0.01 or 0.1 to match the decimals
    // their expected values are given with.
    double tolerance = 1.0e-3;
};

// Built on the first call and then shared, unchanged, by the tests that loop over it. Both of them
// make fresh trees from the stored values, so one case cannot disturb another.
const std::vector<LegacyCase>& legacyCases()
{
    // Waveform choices are rounded first and remapped second. 7.5 rounds to the even 8 and becomes
    // 6, 6.5 rounds to 6 and becomes 5, and 2.5 becomes 2, where rounding halves up would give 3.
    // In the cutoff cases the model picks the factor: LP 12 at resonance 0 takes 1000 to 2299.06,
    // so 10000 would land near 22990 and is held at 20000. A filter_type of 0 without a model
    // gives the same result as filter_model 1. Versions 55, 56 and 57 bracket two resets: the
    // second filter's ends after 55, noise key tracking's after 56.
    static const std::vector<LegacyCase> cases {
        { "LFO waveforms lose two entries before 14", 12,
          { { "lfo1_waveform", 6 }, { "lfo2_waveform", 8 }, { "lfo3_waveform", 3 }, { "lfo4_waveform", 5.4 } },
          { { "lfo1_waveform", 5 }, { "lfo2_waveform", 6 }, { "lfo3_waveform", 3 }, { "lfo4_waveform", 5 } } },
        { "old choices round halves to even", 12,
          { { "lfo1_waveform", 4.5 }, { "lfo2_waveform", 2.5 }, { "lfo3_waveform", 6.5 }, { "lfo4_waveform", 7.5 } },
          { { "lfo1_waveform", 4 }, { "lfo2_waveform", 2 }, { "lfo3_waveform", 5 }, { "lfo4_waveform", 6 } } },
        { "LFO waveforms stay from 14", 14, { { "lfo1_waveform", 6 } }, { { "lfo1_waveform", 6 } } },
        { "version 55 resets the second filter and noise key tracking", 55,
          { { "filter2_type", 3 }, { "filter_routing", 1 }, { "filter_mix", 0.2 }, { "filter2_mix", 0.3 },
            { "noise_pitch_key_tracking", 1 } },
          { { "filter2_type", 0 }, { "filter_routing", 0 }, { "filter_mix", 1 }, { "filter2_mix", 1 },
            { "noise_pitch_key_tracking", 0 } } },
        { "version 56 resets only noise key tracking", 56,
          { { "filter2_type", 3 }, { "filter_mix", 0.2 }, { "noise_pitch_key_tracking", 1 } },
          { { "filter2_type", 3 }, { "filter_mix", 0.2 }, { "noise_pitch_key_tracking", 0 } } },
        { "version 57 resets neither", 57,
          { { "filter2_type", 3 }, { "noise_pitch_key_tracking", 1 } },
          { { "filter2_type", 3 }, { "noise_pitch_key_tracking", 1 } } },
        { "LP 12 at resonance 0", 40, { { "filter_model", 1 }, { "filter_resonance", 0 }, { "filter_cutoff", 1000 } },
          { { "filter_cutoff", 2299.06 } }, 0.01 },
        { "HP at resonance 0", 40, { { "filter_model", 5 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 434.96 } }, 0.01 },
        { "LP 24 keeps its cutoff", 40, { { "filter_model", 3 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1000 } } },
        { "BP keeps its cutoff", 40, { { "filter_model", 6 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1000 } } },
        { "Formant keeps its cutoff", 40, { { "filter_model", 9 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1000 } } },
        { "LP 12 at high resonance keeps its cutoff", 40,
          { { "filter_model", 1 }, { "filter_resonance", 0.95 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1000 } } },
        { "LP 12 clamps at 20 kHz", 40, { { "filter_model", 1 }, { "filter_cutoff", 10000 } }, { { "filter_cutoff", 20000 } } },
        { "LP 18 at resonance 0", 40, { { "filter_model", 2 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 2275.5 } }, 0.1 },
        { "LP 36 at resonance 0", 40, { { "filter_model", 4 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1237.8 } }, 0.1 },
        { "LP 18 at full resonance", 40, { { "filter_model", 2 }, { "filter_resonance", 1 }, { "filter_cutoff", 1000 } },
          // 8q is above 8, so z = 0.8660254 cbrt(8) exceeds both floors and the factor is z / z
          { { "filter_cutoff", 1000 } } },
        { "legacy LP 12 type without a model", 40, { { "filter_type", 0 }, { "filter_cutoff", 1000 } },
          { { "filter_cutoff", 2299.06 } }, 0.01 },
        { "a missing type counts as LP 24", 40, { { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1000 } } },
        { "cutoff convention stays from 55", 55, { { "filter_model", 1 }, { "filter_cutoff", 1000 } }, { { "filter_cutoff", 1000 } } },
        { "shimmer shift 0 becomes a fifth", 30, { { "fx_slot_02_shimmer_shift", 0 } },
          { { "fx_slot_02_shimmer_shift_semitones", 7 }, { "fx_slot_01_shimmer_shift_semitones", 12 } } },
        { "shimmer shift 1 becomes an octave", 30, { { "fx_slot_02_shimmer_shift", 1 } },
          { { "fx_slot_02_shimmer_shift_semitones", 12 } } },
        { "a stored semitone shift stays", 30, { { "fx_slot_02_shimmer_shift", 0 }, { "fx_slot_02_shimmer_shift_semitones", 5 } },
          { { "fx_slot_02_shimmer_shift_semitones", 5 } } },
        { "LFO rates clamp at every version", 59, { { "lfo2_rate", 35 }, { "lfo3_rate", 0.001 }, { "lfo1_rate", 3 } },
          { { "lfo2_rate", 20 }, { "lfo3_rate", 0.01 }, { "lfo1_rate", 3 } }, 1.0e-6 },
        { "amp envelope fills envelope 1", 59, { { "amp_attack", 0.3 }, { "amp_decay", 0.7 }, { "env1_decay", 0.1 } },
          { { "env1_attack", 0.3 }, { "env1_decay", 0.1 } }, 1.0e-6 },
        { "classic arpeggiator accents", 59, {},
          { { "classic_arp_09_velocity", 110 }, { "classic_arp_08_velocity", 40 }, { "classic_arp_02_velocity", 62 },
            { "classic_arp_32_gate", 0.82 }, { "classic_arp_length", 82 }, { "arp_mode", 0 } } },
        { "master volume resets up to 15", 15, { { "master_volume", 0.2 } }, { { "master_volume", 1 } } },
        { "master volume stays from 16", 16, { { "master_volume", 0.2 } }, { { "master_volume", 0.2 } } },
        { "unison moves to the oscillators at 16", 16,
          { { "unison_voices", 4 }, { "unison_detune", 20 }, { "osc2_unison_detune", 9 } },
          { { "osc1_unison_voices", 4 }, { "osc2_unison_voices", 4 }, { "osc1_unison_detune", 20 },
            { "osc2_unison_detune", 9 }, { "osc1_unison_spread", 0 }, { "osc2_unison_blend", 1 } } },
        { "generative arpeggiator resets at 17", 17, { { "nuvra_arp_seed", 7 }, { "nuvra_arp_time_warp", 50 } },
          { { "nuvra_arp_seed", 5489 }, { "nuvra_arp_time_warp", 100 }, { "nuvra_arp_max_input_lanes", 2 },
            { "nuvra_arp_rate_hz", 4 } } },
        { "generative arpeggiator keeps its seed at 18", 18, { { "nuvra_arp_seed", 7 }, { "nuvra_arp_time_warp", 50 } },
          { { "nuvra_arp_seed", 7 }, { "nuvra_arp_time_warp", 100 } } },
        { "a tree without a version runs every step", std::nullopt,
          { { "master_volume", 0.2 }, { "xy_pad_x", 0.1 }, { "osc1_random_phase", 0 } },
          { { "master_volume", 1 }, { "xy_pad_x", 0.5 }, { "osc1_random_phase", 1 }, { "osc2_wavetable", 1 },
            { "sub_octave", -1 }, { "fx_slot_16_reverb_high_cut", 18000 }, { "fx_slot_07_ping_pong_sync", 9 },
            { "fx_slot_03_delay_sync_division_right", 10 }, { "fx_slot_01_micro_grain_time", 0.5592 },
            { "fx_slot_05_distortion_post_cutoff", 16000 }, { "fx_slot_09_output_gain", 0 },
            { "fx_slot_12_character_amount", 1 }, { "filter_input_noise", 1 } } },
        { "version 0 runs every step", 0, { { "master_volume", 0.2 }, { "filter_model", 1 }, { "filter_cutoff", 1000 } },
          { { "master_volume", 1 }, { "filter_cutoff", 2299.06 }, { "nuvra_arp_seed", 5489 } }, 0.01 },
        { "version 58 runs only the steps that always run", 58,
          { { "master_volume", 0.2 }, { "noise_pitch_key_tracking", 1 }, { "lfo1_waveform", 8 } },
          { { "master_volume", 0.2 }, { "noise_pitch_key_tracking", 1 }, { "lfo1_waveform", 8 }, { "fx_slot_01_output_gain", 0 } } },
        { "a negative version runs every step", -3, { { "master_volume", 0.2 } }, { { "master_volume", 1 } } },
        { "version 59 fills in only what is missing", 59,
          { { "master_volume", 0.2 }, { "filter2_type", 3 }, { "nuvra_arp_seed", 7 }, { "fx_slot_04_shimmer_mix", 0.9 } },
          { { "master_volume", 0.2 }, { "filter2_type", 3 }, { "nuvra_arp_seed", 7 }, { "fx_slot_04_shimmer_mix", 0.9 },
            { "fx_slot_04_micro_grain_mix", 0.77 }, { "mpe_enabled", 0 }, { "lfo4_one_shot", 0 } } },
        { "a version newer than 59 runs only the steps that always run", 64,
          { { "filter2_type", 3 }, { "filter_model", 1 }, { "filter_cutoff", 1000 } },
          { { "filter2_type", 3 }, { "filter_cutoff", 1000 }, { "mpe_enabled", 0 } } },
    };

    return cases;
}

// ASSERT_TRUE needs a function returning void and leaves just this helper. A missing parameter
// therefore ends the checks of the current case, guards the dereference below, and lets the
// caller's loop go on.
void expectValues (const juce::ValueTree& state, const LegacyCase& legacy)
{
    for (const auto& [id, expected] : legacy.expected)
    {
        const auto actual = valueOf (state, id);
        ASSERT_TRUE (actual.has_value()) << id;
        EXPECT_NEAR (*actual, expected, legacy.tolerance) << id;
    }
}
} // namespace

//==============================================================================
TEST (StateMigration, LegacyTreesMigrateToTheCurrentValues)
{
    for (const auto& legacy : legacyCases())
    {
        SCOPED_TRACE (legacy.name);
        // The state is built twice because migrating changes the tree it is given; reusing the
        // first one would feed an already migrated tree to the XML check.
        expectValues (migrated (makeState (legacy.version, legacy.stored)), legacy);

        // What a host gives back: every property as text.
        expectValues (migrated (throughXml (makeState (legacy.version, legacy.stored))), legacy);
    }
}

TEST (StateMigration, MigratingTwiceChangesNothing)
{
    for (const auto& legacy : legacyCases())
    {
        SCOPED_TRACE (legacy.name);
        const auto once = migrated (makeState (legacy.version, legacy.stored));
        // Without createCopy, once and twice would be handles to the same tree and the comparison
        // could not fail. The first pass stamped the older cases 59, so the second pass mainly
        // exercises the steps that run at every version.
        const auto twice = migrated (once.createCopy());
        EXPECT_TRUE (twice.isEquivalentTo (once)) << twice.toXmlString();
    }
}

TEST (StateMigration, OlderTreesAreStampedCurrentAndNewerOnesKeepTheirVersion)
{
    EXPECT_EQ (StateMigration::readSchemaVersion (migrated (makeState (std::nullopt))), 59);
    EXPECT_EQ (StateMigration::readSchemaVersion (migrated (makeState (12))), 59);
    // An unreadable version counts as an old one, so the tree is migrated and stamped. The 64
    // below must not be lowered to 59, since that would mark a newer tree as current.
    EXPECT_EQ (StateMigration::readSchemaVersion (migrated (makeState ("not a number"))), 59);
    EXPECT_EQ (StateMigration::readSchemaVersion (migrated (makeState (64))), 64);
}

//==============================================================================
TEST (StateMigration, OldDistortionIsRetiredWithItsModulation)
{
    // Targets are numbered in blocks of consecutive parameters per slot, here nine, with the slot
    // counted from 0: slot 4 gives 327 + 27 = 354. Slot 12 lies in a second block with a base of
    // its own, 1134 + 27 = 1161. OTT takes 24 per slot, so slot 2 gives 607 + 24 = 631.
    const auto slot4Drive = 327 + 3 * 9;       // distortion drive of slot 4
    const auto slot12Drive = 1134 + 3 * 9;     // the same parameter of slot 12
    const auto slot2OttDepth = 607 + 1 * 24;   // OTT depth of slot 2

    // 36 is the last version whose distortion is retired, 37 the first that keeps it. The same
    // tree is built for both, so the version is the one difference.
    for (const int version : { 36, 37 })
    {
        SCOPED_TRACE (version);
        // Row 1 and route 0 aim at the distortion in slot 4 and should be retired at 36. Row 2 and
        // route 2 aim at the OTT in slot 2 and must survive. Slot 9's drive of 0.9 shows that
        // version 37 leaves stored distortion values alone.
        auto state = makeState (version, legacyRow (1, 1, 4, slot4Drive, 0.5) + legacyRow (2, 1, 4, slot2OttDepth, 0.5)
                                            + Values { { "fx_slot_09_distortion_drive", 0.9 } });
        marlume::fx::FxRackState::assignEffect (state, 4, "flexible_distortion", 0, 0, nullptr);
        marlume::fx::FxRackState::assignEffect (state, 2, "ott", 1, 0, nullptr);
        // This handle still refers to the list after it is appended to the state, so the checks
        // below read the migrated routes through it.
        auto routes = juce::ValueTree ("mod_assignments");
        routes.appendChild (makeRoute (5, slot4Drive, 0.7), nullptr);
        routes.appendChild (makeRoute (5, slot12Drive, 0.7), nullptr);
        routes.appendChild (makeRoute (5, slot2OttDepth, 0.7), nullptr);
        state.appendChild (routes, nullptr);

        StateMigration::migrateLegacyState (state, allEffects);

        const auto slotType = [&state] (int slot)
        {
            return marlume::fx::FxRackState::snapshotFromTree (marlume::fx::FxRackState::getSlotState (state, slot)).type;
        };

        EXPECT_EQ (slotType (2), "ott");
        EXPECT_EQ (*valueOf (state, "matrix_row2_enabled"), 1.0);
        // Route 1 targets slot 12 and stays enabled at both versions. That the indices still match
        // also shows that retired routes are switched off in place and not removed.
        EXPECT_TRUE ((bool) routes.getChild (1).getProperty ("enabled"));
        EXPECT_TRUE ((bool) routes.getChild (2).getProperty ("enabled"));

        if (version == 36)
        {
            // Retiring means the slot is emptied and the modulation is both disabled and set to
            // depth 0, in the legacy row as well as in the route.
            EXPECT_EQ (slotType (4), "none");
            EXPECT_EQ (*valueOf (state, "matrix_row1_enabled"), 0.0);
            EXPECT_EQ (*valueOf (state, "matrix_row1_amount"), 0.0);
            EXPECT_FALSE ((bool) routes.getChild (0).getProperty ("enabled"));
            EXPECT_EQ ((double) routes.getChild (0).getProperty ("amount"), 0.0);

            // The reset covers all slots, including those that never held a distortion. The 1.0e-9
            // tolerance is tighter than float precision: 0.35 narrowed to float is off by about
            // 6.0e-9 and would fail.
            for (int slot = 0; slot < ids::numFxSlots; ++slot)
            {
                EXPECT_NEAR (*valueOf (state, ids::fxRack::flexibleDistortion[(size_t) slot][1]), 0.35, 1.0e-9);
                EXPECT_NEAR (*valueOf (state, ids::fxRack::flexibleDistortion[(size_t) slot][10]), 16000, 1.0e-9);
            }
        }
        else
        {
            EXPECT_EQ (slotType (4), "flexible_distortion");
            EXPECT_EQ (*valueOf (state, "matrix_row1_enabled"), 1.0);
            EXPECT_TRUE ((bool) routes.getChild (0).getProperty ("enabled"));
            EXPECT_EQ (*valueOf (state, "fx_slot_09_distortion_drive"), 0.9);
        }
    }
}

TEST (StateMigration, FilterModulationOfSlotsWithoutTheFilterIsRetiredUpTo44)
{
    // Cutoff targets advance by five per slot, giving 505 for slot 3 and 515 for slot 5. The vowel
    // targets form a separate block with one entry per slot, 906 for slot 3. Using the vowel in
    // row 1 and the cutoff in route 0 covers both blocks.
    const auto slot3Cutoff = 495 + 2 * 5;
    const auto slot5Cutoff = 495 + 4 * 5;
    const auto slot3Vowel = 904 + 2;

    for (const int version : { 44, 45 })
    {
        SCOPED_TRACE (version);
        auto state = makeState (version, legacyRow (1, 1, 0, slot3Vowel, 0.4) + legacyRow (2, 1, 0, slot5Cutoff, 0.4));
        // Slot 3 holds an effect other than the filter, so its filter modulation has nothing to
        // act on. Slot 5 does hold the filter, so row 2 and route 1 have to stay enabled at both
        // versions.
        marlume::fx::FxRackState::assignEffect (state, 3, "ott", 0, 0, nullptr);
        marlume::fx::FxRackState::assignEffect (state, 5, "multimode_filter", 1, 0, nullptr);
        auto routes = juce::ValueTree ("mod_assignments");
        routes.appendChild (makeRoute (4, slot3Cutoff, 0.5), nullptr);
        routes.appendChild (makeRoute (4, slot5Cutoff, 0.5), nullptr);
        state.appendChild (routes, nullptr);

        StateMigration::migrateLegacyState (state, allEffects);

        // As with the distortion, retired entries stay in place and are only disabled, so routes 0
        // and 1 keep their indices.
        const auto retired = version == 44;
        EXPECT_EQ (*valueOf (state, "matrix_row1_enabled"), retired ? 0.0 : 1.0);
        EXPECT_EQ ((bool) routes.getChild (0).getProperty ("enabled"), ! retired);
        EXPECT_EQ (*valueOf (state, "matrix_row2_enabled"), 1.0);
        EXPECT_TRUE ((bool) routes.getChild (1).getProperty ("enabled"));
        EXPECT_EQ (routes.getNumChildren(), 2) << "a non-empty route list takes no legacy rows";
    }
}

TEST (StateMigration, EffectsTheBrowserDoesNotOfferLeaveTreesUpTo34)
{
    // 34 is the last version that loses the effect and 35 the first that keeps it.
    for (const int version : { 24, 34, 35 })
    {
        SCOPED_TRACE (version);
        auto state = makeState (version);
        marlume::fx::FxRackState::assignEffect (state, 1, "vintage_phaser", 0, 0, nullptr);
        marlume::fx::FxRackState::assignEffect (state, 2, "ott", 1, 0, nullptr);

        StateMigration::migrateLegacyState (state, allEffects);

        const auto active = marlume::fx::FxRackState::getOrderedActiveSlots (state);
        // ASSERT stops the test before back() could be called on an empty list. The OTT starts at
        // order 1; once the phaser is gone it must move up to order 0, leaving no gap. At version
        // 35 both remain and it keeps order 1.
        ASSERT_EQ (active.size(), version <= 34 ? 1u : 2u);
        EXPECT_EQ (active.back().type, "ott");
        EXPECT_EQ (active.back().order, (int) active.size() - 1);
    }
}

//==============================================================================
TEST (StateMigration, LegacyRowsAreCopiedOnlyIntoAnEmptyRouteListOfAnOldTree)
{
    // One row for each reason to copy or skip. Skipped rows leave no gap in the list: rows 1 and 4
    // become routes 0 and 1.
    const auto stored = legacyRow (1, 1, 4, 23, 0.5, 1)       // copied
                      + legacyRow (2, 0.5, 1, 24, 0.5)       // not enabled (needs more than 0.5)
                      + legacyRow (3, 1, 2, 25, 0.00005)     // too shallow
                      + legacyRow (4, 1, 3, 11, -3.0)        // copied, depth clamped
                      + legacyRow (5, 0, 3, 12, 0.8);        // off

    // Covers the whole range of old trees, from 0 to 58, the last version before the current one.
    for (const int version : { 0, 40, 58 })
    {
        SCOPED_TRACE (version);
        auto state = makeState (version, stored);
        StateMigration::migrateLegacyState (state, allEffects);
        ASSERT_EQ (routeList (state).getNumChildren(), 2);
    }

    auto state = makeState (40, stored);
    StateMigration::migrateLegacyState (state, allEffects);

    const auto routes = routeList (state);

    const auto first = routes.getChild (0);
    EXPECT_TRUE (first.hasType ("mod_assignment"));
    EXPECT_EQ ((int) first.getProperty ("source"), 4);
    EXPECT_EQ ((int) first.getProperty ("target"), 23);
    EXPECT_FLOAT_EQ ((float) first.getProperty ("amount"), 0.5f);
    EXPECT_EQ ((int) first.getProperty ("polarity"), 1);
    EXPECT_TRUE ((bool) first.getProperty ("enabled"));
    EXPECT_FALSE (first.hasProperty ("via_source")) << "a copied row starts with the default expression";

    // This is row 4. Its depth of -3.0 is clamped to -1, so the sign survives, and the polarity
    // comes from legacyRow's default of 0.
    const auto second = routes.getChild (1);
    EXPECT_EQ ((int) second.getProperty ("target"), 11);
    EXPECT_FLOAT_EQ ((float) second.getProperty ("amount"), -1.0f);
    EXPECT_EQ ((int) second.getProperty ("polarity"), 0);

    EXPECT_EQ (*valueOf (state, "matrix_row1_enabled"), 1.0) << "the legacy parameters stay";

    // A single existing route is enough to block the copy. The list is left as it was, not merged
    // with the rows, and the returned count is 0.
    auto withRoutes = makeState (40, stored);
    withRoutes.appendChild (juce::ValueTree ("mod_assignments"), nullptr);
    routeList (withRoutes).appendChild (makeRoute (0, 5, 0.1), nullptr);
    EXPECT_EQ (StateMigration::copyLegacyMatrixRowsToDynamicStateIfNeeded (withRoutes), 0);
    EXPECT_EQ (routeList (withRoutes).getNumChildren(), 1);

    // At version 59 an empty list is a valid choice of the user, so nothing is copied, but the
    // list node is still created for later code to append to.
    auto current = makeState (59, stored);
    EXPECT_EQ (StateMigration::copyLegacyMatrixRowsToDynamicStateIfNeeded (current), 0);
    EXPECT_TRUE (routeList (current).isValid());
    EXPECT_EQ (routeList (current).getNumChildren(), 0);
}

TEST (StateMigration, DeletedRoutesStayDeleted)
{
    // An old tree brings its legacy rows in once.
    auto state = migrated (makeState (40, legacyRow (1, 1, 4, 23, 0.5) + legacyRow (2, 1, 5, 8, 0.25)));
    // Confirms that the rows really were copied; otherwise the empty lists checked below would
    // prove nothing.
    ASSERT_EQ (routeList (state).getNumChildren(), 2);

    // The user deletes every route; the legacy parameters still describe two enabled rows.
    routeList (state).removeAllChildren (nullptr);

    // Each round starts from the previous round's result, so a route that came back after a later
    // save and restore would also be caught. With the rows still enabled and the list empty, the
    // version number is what tells a cleared list from one that was never filled.
    for (int round = 0; round < 3; ++round)
    {
        // Metadata on the live tree, a save through XML, a restore's migration, more metadata.
        state.setProperty ("state_schema_version", 59, nullptr);
        StateMigration::ensureRouteMetadata (state);
        EXPECT_EQ (StateMigration::copyLegacyMatrixRowsToDynamicStateIfNeeded (state), 0);
        // The restore yields a new tree, so the route list has to be looked up again; a handle
        // taken before this line would still point at the old one.
        state = migrated (throughXml (state));
        StateMigration::ensureRouteMetadata (state);
        EXPECT_EQ (routeList (state).getNumChildren(), 0) << "round " << round;
    }
}

TEST (StateMigration, RouteMetadataDropsRoutesToTheReservedTarget)
{
    // Target 0 is the reserved one. Row 1 uses it, row 2 has an ordinary target, and row 3 has one
    // far out of range that must be left alone here.
    auto state = makeState (59, legacyRow (1, 1, 0, 0, 0.5) + legacyRow (2, 1, 0, 7, 0.5) + legacyRow (3, 1, 0, 5000, 0.5));
    auto routes = juce::ValueTree ("mod_assignments");
    // The two routes to target 0 sit at indices 0 and 2, with entries to keep between and after
    // them, so a removal loop that skips an entry after deleting would be noticed. The note child
    // checks that nodes of another type are not dropped for lacking a target.
    routes.appendChild (makeRoute (0, 0, 0.5), nullptr);
    routes.appendChild (makeRoute (1, 5, 0.5), nullptr);
    routes.appendChild (makeRoute (2, 0, 0.5), nullptr);
    routes.appendChild (juce::ValueTree ("note"), nullptr);
    routes.appendChild (makeRoute (3, 4000, 0.5), nullptr);
    state.appendChild (routes, nullptr);

    StateMigration::ensureRouteMetadata (state);

    // Five children minus the two reserved routes, with the others in their original order.
    ASSERT_EQ (routes.getNumChildren(), 3);
    EXPECT_EQ ((int) routes.getChild (0).getProperty ("target"), 5);
    EXPECT_TRUE (routes.getChild (1).hasType ("note"));
    EXPECT_EQ ((int) routes.getChild (2).getProperty ("target"), 4000) << "out-of-table targets are the publication's to reject";

    // Routes are removed, but a legacy row is a fixed set of parameters, so it is disabled and set
    // to depth 0 instead.
    EXPECT_EQ (*valueOf (state, "matrix_row1_enabled"), 0.0);
    EXPECT_EQ (*valueOf (state, "matrix_row1_amount"), 0.0);
    EXPECT_EQ (*valueOf (state, "matrix_row2_enabled"), 1.0);
    EXPECT_EQ (*valueOf (state, "matrix_row3_enabled"), 1.0);

    // A tree without a list gains an empty one.
    auto bare = juce::ValueTree ("MARLUME");
    StateMigration::ensureRouteMetadata (bare);
    EXPECT_TRUE (routeList (bare).isValid());
}

//==============================================================================
TEST (StateMigration, MalformedTreesKeepWhatTheyCarry)
{
    // A version that is not a number makes the old-tree steps run, so the bad values below meet
    // the conversions and not just the defaults.
    auto state = makeState ("garbage",
                            { { "lfo1_waveform", "1e30" },          // huge text: the last waveform
                              { "lfo2_waveform", -7 },               // below every entry: kept
                              { "filter_type", 99 },                 // clamped to Notch: no cutoff change
                              { "filter_cutoff", 1000 },
                              { "filter_resonance", "nan" },
                              { "osc1_wavetable", "loud" },          // unreadable: replaced
                              { "mpe_enabled", juce::var() },        // void: replaced
                              { "osc1_pan", true },                  // a bool is a number
                              { "lfo1_rate", std::numeric_limits<double>::infinity() },
                              { "matrix_row1_enabled", 1 },
                              { "matrix_row1_amount", 0.5 },
                              { "matrix_row1_target", 1.0e12 },
                              { "matrix_row1_source", "x" },
                              { "my_future_parameter", 0.25 } });

    // An area the migration does not know, with a nested child, to show that unknown content is
    // kept at depth.
    juce::ValueTree future ("future_area");
    future.setProperty ("depth", 3, nullptr);
    future.appendChild (juce::ValueTree ("inner"), nullptr);
    state.appendChild (future, nullptr);
    state.appendChild (juce::ValueTree ("PARAM"), nullptr); // no id at all

    // A slot whose id is text and whose type is a number must not turn into an active effect.
    juce::ValueTree rack ("fx_rack");
    juce::ValueTree slot ("fx_slot");
    slot.setProperty ("slotId", "two", nullptr);
    slot.setProperty ("type", 42, nullptr);
    rack.appendChild (slot, nullptr);
    state.appendChild (rack, nullptr);

    // Taken before migrating and as a deep copy. future itself shares its node with the state, so
    // comparing against it would compare the node with itself.
    const auto futureCopy = future.createCopy();
    StateMigration::migrateLegacyState (state, allEffects);

    // The huge value ends at 6, the last waveform, while -7 is below the remapped entries and
    // passes through unchanged.
    EXPECT_EQ (*valueOf (state, "lfo1_waveform"), 6.0);
    EXPECT_EQ (*valueOf (state, "lfo2_waveform"), -7.0);
    EXPECT_EQ (*valueOf (state, "filter_cutoff"), 1000.0);
    // Text that is no number and a void value are both replaced by 0, whereas the bool true is
    // kept and reads as 1.
    EXPECT_EQ (*valueOf (state, "osc1_wavetable"), 0.0);
    EXPECT_EQ (*valueOf (state, "mpe_enabled"), 0.0);
    EXPECT_EQ (*valueOf (state, "osc1_pan"), 1.0);
    EXPECT_EQ (*valueOf (state, "my_future_parameter"), 0.25);
    EXPECT_TRUE (state.getChildWithName ("future_area").isEquivalentTo (futureCopy));
    EXPECT_EQ (marlume::fx::FxRackState::getOrderedActiveSlots (state).size(), 0u);

    // The unreadable rate is left for the restore's sanitiser; the row is copied with what it has.
    ASSERT_EQ (routeList (state).getNumChildren(), 1);
    // The source "x" reads as 0, and the target of 1.0e12 is limited to the largest int so that it
    // cannot overflow the conversion.
    EXPECT_EQ ((int) routeList (state).getChild (0).getProperty ("source"), 0);
    EXPECT_EQ ((int) routeList (state).getChild (0).getProperty ("target"), std::numeric_limits<int>::max());

    // An invalid tree has to pass through all three entry points without a crash and without being
    // turned into a valid one.
    juce::ValueTree nothing;
    StateMigration::migrateLegacyState (nothing, allEffects);
    StateMigration::ensureRouteMetadata (nothing);
    EXPECT_EQ (StateMigration::copyLegacyMatrixRowsToDynamicStateIfNeeded (nothing), 0);
    EXPECT_FALSE (nothing.isValid());
}

TEST (StateMigration, ParameterHelpersFindTheFirstChildAndAppendMissingOnes)
{
    auto state = makeState (59, { { "osc1_level", 0.5 } });
    // A second child with the same id, placed after the first, makes it visible which of the two
    // the helpers use.
    juce::ValueTree duplicate ("PARAM");
    duplicate.setProperty ("id", "osc1_level", nullptr).setProperty ("value", 0.9, nullptr);
    state.appendChild (duplicate, nullptr);

    EXPECT_EQ ((double) StateMigration::findParameterTree (state, "osc1_level").getProperty ("value"), 0.5);
    EXPECT_FALSE (StateMigration::findParameterTree (state, "osc2_level").isValid());

    StateMigration::setParameterPlainValue (state, "osc2_level", 0.25f);
    StateMigration::setParameterPlainValue (state, "osc1_level", 0.75f);
    // The missing parameter was appended at the end, behind the duplicate. 0.25 and 0.75 are exact
    // in float, so comparing them as doubles with EXPECT_EQ is sound.
    EXPECT_EQ ((double) state.getChild (state.getNumChildren() - 1).getProperty ("value"), 0.25);
    EXPECT_EQ ((double) StateMigration::findParameterTree (state, "osc1_level").getProperty ("value"), 0.75);
    // Setting a value updates the first match and leaves later duplicates as they are.
    EXPECT_EQ ((double) duplicate.getProperty ("value"), 0.9);
}

//==============================================================================
class StateMigrationOfProcessorState : public marlume::test::ProcessorParametersTest
{
};

TEST_F (StateMigrationOfProcessorState, AnEmptyOldTreeGainsOnlyRealParameters)
{
    // With neither a version nor parameters, the steps for old trees all run and whatever they
    // want to set has to be created, so the ids and values they write can be checked against the
    // processor.
    auto state = makeState (std::nullopt);
    StateMigration::migrateLegacyState (state, allEffects);

    int created = 0;

    for (const auto& child : state)
    {
        // Other children, such as the route list, are not parameters and have no id to look up.
        if (! child.hasType ("PARAM"))
            continue;

        ++created;
        const auto id = child.getProperty ("id").toString();
        auto* known = processor->getParameterState().getParameter (id);
        // ASSERT, because known is dereferenced below. A misspelled id in a migration step would
        // show up here.
        ASSERT_NE (known, nullptr) << id;

        // The range bounds are floats, so the value is narrowed before comparing. A stored double
        // of 0.7 would otherwise exceed an end of 0.7f, which is slightly smaller.
        const auto plain = (float) child.getProperty ("value");
        const auto& range = known->getNormalisableRange();
        EXPECT_GE (plain, range.start) << id;
        EXPECT_LE (plain, range.end) << id;
    }

    // Guards against passing with little or nothing created, since the loop above checks just what
    // it finds.
    EXPECT_GT (created, 500);
}

TEST_F (StateMigrationOfProcessorState, TheCurrentDefaultStateIsAFixedPointAtEveryVersionFrom45)
{
    auto defaults = processor->getParameterState().copyState();
    // Adds the rack up front, so that it is part of the expected tree and does not count as a
    // change made by the migration.
    marlume::fx::FxRackState::ensureRackState (defaults, nullptr);

    // These versions lie above the steps that end at 34, 36 and 44, but 45 and 50 still go through
    // the cutoff conversion and the second filter reset. Those steps must leave default values as
    // they are, so a changed parameter default can break this test.
    for (const int version : { 45, 50, 57, 58, 59 })
    {
        SCOPED_TRACE (version);
        auto state = defaults.createCopy();
        state.setProperty ("state_schema_version", version, nullptr);
        StateMigration::migrateLegacyState (state, allEffects);

        // The version stamp is the one difference allowed between the defaults and the migrated
        // tree.
        auto expected = defaults.createCopy();
        expected.setProperty ("state_schema_version", 59, nullptr);
        EXPECT_TRUE (state.isEquivalentTo (expected)) << state.toXmlString().substring (0, 2000);
    }
}
