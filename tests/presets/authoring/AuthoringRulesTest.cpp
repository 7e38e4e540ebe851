/*
 * Tests the rules that decide which parameters the authoring tools may touch and which macro
 * routes they refuse. The table tests build a fresh tree from baselineState() for each case, edit
 * it by hand and pass it to the rule functions, so one case cannot leak into the next. The route
 * test also depends on the knob ranges that the fixture registers once per process, three of which
 * are planted to force a particular answer. Expected texts are compared word for word, so
 * rewording a message in the rules means changing the tables here too.
 */
#include "presets/authoring/AuthoringTestKit.h"

#include "presets/authoring/AuthoringRules.h"

#include <cmath>

namespace
{
using namespace marlume::presets::authoring;
using marlume::modulation::TargetID;

class AuthoringRules : public marlume::test::AuthoringFixture
{
};

TEST_F (AuthoringRules, CaptureWritesEveryParameterValueIntoItsCopyOnly)
{
    parameterState().getParameter ("master_volume")->setValueNotifyingHost (0.3f);
    // A ValueTree is a handle to shared data, so this is the live state itself and not a copy. The
    // removal below therefore really takes the node out of the live tree while the parameter
    // object stays registered.
    auto live = parameterState().state;
    live.removeChild (parameterNode (live, "noise_tone"), nullptr);
    // Counted after the removal, so a capture that put the missing node back into the live tree
    // instead of its copy would raise the number and fail the check at the end.
    const auto liveChildren = live.getNumChildren();

    const auto snapshot = capture (parameterState());

    EXPECT_NEAR (snapshot.normalisedValues.at ("master_volume"), 0.3f, 1.0e-4f); // snapped to the parameter's step
    const auto* volume = parameterState().getParameter ("master_volume");
    // The tree holds plain values, so the parameter's current 0-1 value is converted first. Exact
    // equality is intended: the captured figure has to match what the parameter reports after
    // snapping, not the 0.3 that was asked for.
    EXPECT_EQ (plainValue (snapshot.state, "master_volume"), volume->convertFrom0to1 (volume->getValue()));
    EXPECT_TRUE (parameterNode (snapshot.state, "noise_tone").isValid()); // appended to the copy
    EXPECT_EQ (live.getNumChildren(), liveChildren);
    // An id without a node yields -1 instead of an error, so callers that could meet a legitimate
    // -1 have to look for the node itself.
    EXPECT_EQ (plainValue (snapshot.state, "no_such_parameter"), -1.0f);
}

TEST_F (AuthoringRules, AuthorabilityAndSectionsFollowTheSound)
{
    struct Case
    {
        const char* id;
        std::vector<std::pair<const char*, juce::var>> values; // PARAM values; "~" removes the parameter
        std::vector<std::pair<int, const char*>> slots;        // fx slot types
        bool authorable;
        // Depends on the id alone, so it is checked for rows that are not authorable as well. The
        // rows expect 0 for wave position and unison detune, 1 for filters, 2 for envelopes, 3 for
        // LFOs, 4 for effect slots and 6 for the remaining ids, among them osc1_unison_voices and
        // osc2_pm_amount despite their prefix.
        int section;
    };

    // Rows that share an id differ in one condition, which shows what flips the answer. A missing
    // or "nan" source value hides the wave position just as a non-zero one does. The delay link
    // switches at exactly 0.5: at 0.4999 the left time is authorable and the common one is not,
    // and at 0.5 they swap. The last row puts the effect in slot 11 and asks about slot 12, so a
    // match in a neighbouring slot must not count.
    const std::vector<Case> cases{
        {"osc1_wave_position", {{"osc1_sample_source", 0}, {"osc1_discrete_source", 0}}, {}, true, 0},
        {"osc1_wave_position", {{"osc1_sample_source", 1}, {"osc1_discrete_source", 0}}, {}, false, 0},
        {"osc1_wave_position", {{"osc1_sample_source", 0}, {"osc1_discrete_source", 2}}, {}, false, 0},
        {"osc1_wave_position", {{"osc1_sample_source", "~"}, {"osc1_discrete_source", 0}}, {}, false, 0},
        {"osc1_wave_position", {{"osc1_sample_source", "nan"}, {"osc1_discrete_source", 0}}, {}, false, 0},
        {"osc2_wave_position", {{"osc1_sample_source", 1}, {"osc2_sample_source", 0}, {"osc2_discrete_source", 0}}, {}, true, 0},
        {"osc2_pm_amount", {{"osc1_sample_source", 1}, {"osc2_sample_source", 0}}, {}, false, 6},
        {"osc2_pm_amount", {{"osc1_sample_source", 0}, {"osc2_sample_source", 0}}, {}, true, 6},
        {"osc1_unison_voices", {}, {}, false, 6},
        {"osc1_unison_detune", {}, {}, true, 0},
        {"filter2_cutoff", {}, {}, true, 1},
        {"filter_vowel", {}, {}, false, 1},
        {"env3_hold", {}, {}, true, 2},
        {"lfo2_rate", {{"lfo2_sync", 1}}, {}, false, 3},
        {"lfo2_rate", {{"lfo2_sync", 0}}, {}, true, 3},
        {"lfo4_smooth", {}, {}, true, 3},
        {"master_volume", {}, {}, true, 6},
        {"noise_tone", {}, {}, true, 6},
        {"fx_slot_01_ott_depth", {}, {{1, "none"}}, false, 4},
        {"fx_slot_01_ott_depth", {}, {{1, "ott"}}, true, 4},
        {"fx_slot_01_ott_depth", {}, {{1, "cassette"}}, false, 4},
        {"fx_slot_01_filter_cutoff", {}, {{1, "multimode_filter"}}, true, 4},
        {"fx_slot_01_micro_grain_trigger_sensitivity", {}, {{1, "micro_grain"}}, false, 4},
        {"fx_slot_01_micro_grain_time", {}, {{1, "micro_grain"}}, true, 4},
        {"fx_slot_01_delay_free_time_left", {{"fx_slot_01_delay_time_mode", 0}, {"fx_slot_01_delay_link", 0.4999}}, {{1, "stereo_delay"}}, true, 4},
        {"fx_slot_01_delay_free_time_left", {{"fx_slot_01_delay_time_mode", 0}, {"fx_slot_01_delay_link", 0.5}}, {{1, "stereo_delay"}}, false, 4},
        {"fx_slot_01_delay_free_time_common", {{"fx_slot_01_delay_time_mode", 0}, {"fx_slot_01_delay_link", 0.5}}, {{1, "stereo_delay"}}, true, 4},
        {"fx_slot_01_delay_free_time_common", {{"fx_slot_01_delay_time_mode", 0}, {"fx_slot_01_delay_link", 0.4999}}, {{1, "stereo_delay"}}, false, 4},
        {"fx_slot_01_delay_free_time_right", {{"fx_slot_01_delay_time_mode", 1}, {"fx_slot_01_delay_link", 0}}, {{1, "stereo_delay"}}, false, 4},
        {"fx_slot_01_ping_pong_time", {{"fx_slot_01_ping_pong_time_mode", 0}}, {{1, "ping_pong_delay"}}, true, 4},
        {"fx_slot_01_ping_pong_time", {{"fx_slot_01_ping_pong_time_mode", 2}}, {{1, "ping_pong_delay"}}, false, 4},
        {"fx_slot_03_character_amount", {}, {{3, "shimmer_reverb"}}, true, 4},
        {"fx_slot_03_character_amount", {}, {{3, "ott"}}, false, 4},
        {"fx_slot_12_ott_depth", {}, {{12, "ott"}}, true, 4},
        {"fx_slot_12_ott_depth", {}, {{11, "ott"}}, false, 4},
    };

    for (const auto& c : cases)
    {
        auto state = baselineState();
        for (const auto& [id, value] : c.values)
        {
            // Numeric values turn into text such as "0" or "0.4999", so they cannot be mistaken
            // for the removal mark. In the other branch setPlain() adds a PARAM node when the
            // state has none.
            if (value.toString() == "~")
                state.removeChild (parameterNode (state, id), nullptr);
            else
                setPlain (state, id, value);
        }
        for (const auto& [slot, type] : c.slots)
            setSlotType (state, slot, type);

        EXPECT_EQ (uiAuthorable (state, c.id), c.authorable) << c.id << " " << c.values.size() << " values";
        EXPECT_EQ (variationSection (c.id), c.section) << c.id;
    }
}

TEST_F (AuthoringRules, ActiveFxTargetsFollowTheSlotsEffect)
{
    auto state = baselineState();
    setSlotType (state, 2, "shimmer_reverb");
    setSlotType (state, 5, "ott");

    // Activity is asked per modulation target and not per parameter id, so the id is first mapped
    // to its target index. The state is held by reference and must outlive the lambda.
    const auto activeIn = [&] (const char* id)
    { return activeFxTarget (state, TargetID (target (id))); };
    // The character amount is shared between effects: it is active for shimmer_reverb in slot 2
    // but not for ott in slot 5, so a filled slot alone is not enough.
    EXPECT_TRUE (activeIn ("fx_slot_02_character_amount"));
    EXPECT_TRUE (activeIn ("fx_slot_02_shimmer_mix"));
    EXPECT_TRUE (activeIn ("fx_slot_02_shimmer_shift_semitones"));
    EXPECT_FALSE (activeIn ("fx_slot_02_reverb_mix"));
    EXPECT_FALSE (activeIn ("fx_slot_05_character_amount"));
    EXPECT_TRUE (activeIn ("fx_slot_05_ott_depth"));
    EXPECT_FALSE (activeIn ("fx_slot_04_ott_depth")); // no node for slot 4
    EXPECT_TRUE (activeIn ("master_volume"));         // not an effect target
}

TEST_F (AuthoringRules, RouteRejectionGivesTheFirstFailingStepsText)
{
    struct Case
    {
        const char* name;
        int macro;
        const char* id;
        // Edits the fresh baseline of one case. A null entry means the baseline is used as it is.
        std::function<void (juce::ValueTree&)> prepare;
        // The empty string stands for an accepted route, so acceptance and refusal go through the
        // same comparison.
        const char* text;
    };

    const auto t = [] (const char* id)
    { return target (id); };
    // The two planted ranges bracket the tolerance: sub_level is off by 0.00015 at the middle and
    // is refused, while noise_tone is off by 0.00005 and passes. The "via" row is disabled and
    // still blocks the capture, unlike a disabled row from another source.
    const std::vector<Case> cases{
        {"accepted", 1, "master_volume", nullptr, ""},
        {"macro 0", 0, "master_volume", nullptr, "Invalid Macro (1-8 required)"},
        {"macro 9", 9, "master_volume", nullptr, "Invalid Macro (1-8 required)"},
        {"no target", 1, "mpe_enabled", nullptr, "No supported Matrix route"},
        {"target 0", 1, "amp_level", nullptr, "No supported Matrix route"},
        {"choice parameter", 1, "lfo1_waveform", nullptr, "Discrete or internal target is not supported"},
        {"hidden", 2, "lfo2_rate", [] (juce::ValueTree& s)
         { setPlain (s, "lfo2_sync", 1); },
         "Target is hidden or unavailable in the current source/mode"},
        {"no knob range", 1, "noise_pan", nullptr, "Target has no registered knob-space range"},
        {"ranges differ", 1, "sub_level", nullptr, "Target and APVTS ranges differ"},
        {"ranges within tolerance", 1, "noise_tone", nullptr, ""},
        {"legacy rows", 1, "master_volume", [] (juce::ValueTree& s)
         {
             // baselineState() adds an empty matrix root. Both legacy cases take it out, so that
             // the old row parameters are all the state says about routing.
             s.removeChild (s.getChildWithName ("mod_assignments"), nullptr);
             setPlain (s, "matrix_row7_enabled", 1);
         },
         "Legacy Matrix routes must be migrated before endpoint capture"},
        {"legacy rows off", 1, "master_volume", [] (juce::ValueTree& s)
         {
             s.removeChild (s.getChildWithName ("mod_assignments"), nullptr);
             // 0.49 still reads as off, so a stored value just under one half does not count as an
             // enabled legacy route.
             setPlain (s, "matrix_row7_enabled", 0.49);
         },
         ""},
        {"via", 1, "master_volume", [t] (juce::ValueTree& s)
         { appendRow (s, macroSource (1), t ("master_volume"), 0.2f, 0, false).setProperty ("via_source", 4, nullptr); },
         "Existing VIA/remap/quantize expression must be removed explicitly before capture"},
        {"remap", 1, "master_volume", [t] (juce::ValueTree& s)
         { appendRow (s, macroSource (1), t ("master_volume"), 0.2f, 0, true).setProperty ("remap_enabled", true, nullptr); },
         "Existing VIA/remap/quantize expression must be removed explicitly before capture"},
        {"bipolar", 1, "master_volume", [t] (juce::ValueTree& s)
         { appendRow (s, macroSource (1), t ("master_volume"), 0.2f, 1, true); },
         "Existing bipolar route cannot use a start-valued base"},
        {"other enabled", 1, "master_volume", [t] (juce::ValueTree& s)
         { appendRow (s, 4, t ("master_volume"), 0.2f, 0, true); },
         "Target already has another enabled modulation route"},
        {"other disabled, other target", 1, "master_volume", [t] (juce::ValueTree& s)
         {
             // Neither row stands in the way: the first has the same target but is off, and the
             // second is on but drives a different target.
             appendRow (s, 4, t ("master_volume"), 0.2f, 0, false);
             appendRow (s, 5, t ("noise_level"), 0.2f, 0, true);
         },
         ""},
        {"duplicate", 3, "master_volume", [t] (juce::ValueTree& s)
         {
             appendRow (s, macroSource (3), t ("master_volume"), 0.2f, 0, true);
             // The second row is disabled and yet makes a duplicate, because two rows with the
             // same macro and target leave it unclear which one to reuse.
             appendRow (s, macroSource (3), t ("master_volume"), 0.1f, 0, false);
         },
         "Duplicate Macro routes must be resolved first"},
    };

    for (const auto& c : cases)
    {
        auto state = baselineState();
        // Calling an empty std::function throws, so cases without edits have to skip the call.
        if (c.prepare != nullptr)
            c.prepare (state);

        // Only the tree is edited and the live parameters stay as the fixture left them, so a
        // refusal comes from the edit, the macro number or the id of that row.
        EXPECT_EQ (routeRejection (parameterState(), state, c.macro, c.id), juce::String (c.text)) << c.name;
    }
}
} // namespace
