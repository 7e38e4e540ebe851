// The effect edition's parameter subset, checked against a list written out
// from the edition's own tables (ids, runs, names, ranges, defaults, hints),
// not against what the builder makes.

#include "editions/effect/EffectEditionDescription.h"
#include "editions/effect/EffectParameterRules.h"
#include "parameters/FrozenParameterIdentities.h"
#include "parameters/ParameterLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
using marlume::product::supportsParameter;

/** The 142 suffixes of a slot, by effect family. */
const juce::StringArray slotSuffixes{
    "shimmer_mix", "shimmer_size", "shimmer_decay", "shimmer_shimmer", "shimmer_diffusion", "shimmer_tone", "shimmer_motion",
    "shimmer_shift", "shimmer_texture", "shimmer_bypass", "shimmer_shift_semitones", "shimmer_character",
    "reverb_mix", "reverb_size", "reverb_decay", "reverb_diffusion", "reverb_damping", "reverb_modulation", "reverb_pre_delay",
    "reverb_low_cut", "reverb_high_cut", "reverb_mode", "reverb_bypass", "reverb_character",
    "delay_mix", "delay_feedback", "delay_cross_feedback", "delay_free_time_left", "delay_free_time_right",
    "delay_free_time_common", "delay_sync_division_left", "delay_sync_division_right", "delay_sync_division_common",
    "delay_low_cut", "delay_high_cut", "delay_width", "delay_ducking", "delay_link", "delay_bypass", "delay_time_mode",
    "delay_routing_mode", "delay_character",
    "distortion_mode", "distortion_drive", "distortion_bias", "distortion_tone", "distortion_dynamics", "distortion_mix",
    "distortion_pre_type", "distortion_pre_cutoff", "distortion_pre_q", "distortion_post_type", "distortion_post_cutoff",
    "distortion_post_q", "distortion_bypass",
    "character_amount", "noise_policy", "output_gain",
    "micro_grain_activity", "micro_grain_repeats", "micro_grain_shape", "micro_grain_time", "micro_grain_mix",
    "micro_grain_mod_rate", "micro_grain_mod_depth", "micro_grain_space", "micro_grain_filter_cutoff",
    "micro_grain_filter_resonance", "micro_grain_trigger_sensitivity", "micro_grain_algorithm", "micro_grain_variation",
    "micro_grain_trigger_source", "micro_grain_time_mode", "micro_grain_space_mode", "micro_grain_hold", "micro_grain_bypass",
    "filter_mode", "filter_cutoff", "filter_resonance", "filter_drive", "filter_key_track", "filter_mix", "filter_vowel",
    "filter_bypass", "filter_model",
    "ping_pong_mix", "ping_pong_feedback", "ping_pong_cross", "ping_pong_time", "ping_pong_sync", "ping_pong_low_cut",
    "ping_pong_high_cut", "ping_pong_width", "ping_pong_ducking", "ping_pong_bypass", "ping_pong_time_mode",
    "ping_pong_character", "ping_pong_char_amt",
    "ott_depth", "ott_time", "ott_in_gain", "ott_out_gain", "ott_upwd", "ott_dnwd", "ott_low_gain", "ott_mid_gain",
    "ott_high_gain", "ott_low_cross", "ott_high_cross", "ott_mix", "ott_low_below_thr", "ott_low_above_thr", "ott_low_up_str",
    "ott_low_down_str", "ott_mid_below_thr", "ott_mid_above_thr", "ott_mid_up_str", "ott_mid_down_str", "ott_high_below_thr",
    "ott_high_above_thr", "ott_high_up_str", "ott_high_down_str", "ott_bypass",
    "bbd_mode_i", "bbd_mode_ii", "bbd_width", "bbd_mix", "bbd_bypass",
    "rotary_speed", "rotary_width", "rotary_balance", "rotary_mix", "rotary_bypass",
    "cassette_drive", "cassette_bias", "cassette_wow", "cassette_flutter", "cassette_age", "cassette_noise",
    "cassette_high_loss", "cassette_mix", "cassette_bypass"};

// Pads the slot number to two digits, since parameter ids carry it that way: slot 3 with
// "reverb_mix" gives "fx_slot_03_reverb_mix". The fixed width also lets the tests cut the number
// back out by position.
juce::String slotId (int slot, const juce::String& suffix)
{
    return "fx_slot_" + juce::String (slot).paddedLeft ('0', 2) + "_" + suffix;
}

// A finished layout together with the processor that owns it. The raw pointers in `parameters`
// stay valid just as long as `owner` lives, so a Built must outlast any map or reference made from
// it.
struct Built
{
    std::vector<juce::RangedAudioParameter*> parameters;
    std::unique_ptr<juce::AudioProcessor> owner;
};

/** A bare processor that only holds a layout, so the parameters can be read. */
class LayoutHolder final : public juce::AudioProcessor
{
public:
    // The layout is moved in because the state takes over its parameters. The null argument means
    // that there is no undo manager. The state registers the parameters with this processor, which
    // is where build() reads them back.
    explicit LayoutHolder (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : state (*this, nullptr, "HOLDER", std::move (layout))
    {
    }
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

// Turns layout rules into a list of parameters in host order. Host order is the order in which the
// processor holds them, and the index checks rest on it.
Built build (const marlume::parameters::building::LayoutRules& rules)
{
    auto holder = std::make_unique<LayoutHolder> (marlume::parameters::createParameterLayout (rules));
    Built built;
    for (auto* parameter : holder->getParameters())
        built.parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter));
    // Moving the unique_ptr hands over ownership but leaves the processor at its address, so the
    // pointers collected above remain valid. The loop has to come first, because `holder` is null
    // after this line.
    built.owner = std::move (holder);
    return built;
}

// Builds the effect layout on first use and shares it between the tests for the rest of the run.
// Treat it as read-only: some checks read a parameter's current value as its default, which holds
// as long as no test has written to it.
const Built& effectLayout()
{
    static const Built built = build (marlume::product::makeEffectEditionDescription().layoutRules);
    return built;
}

// Reads the version hint given to the parameter when it was made. JUCE orders Audio Unit
// parameters by this hint, so a changed number can move parameters that existing sessions refer
// to.
int hintOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.getVersionHint();
}

// Collects the ids of the half-open range from `from` up to but not including `to`. There is no
// bounds check, so the caller must know the list is long enough.
juce::StringArray idsOf (const std::vector<juce::RangedAudioParameter*>& parameters, size_t from, size_t to)
{
    juce::StringArray ids;
    for (auto i = from; i < to; ++i)
        ids.add (parameters[i]->getParameterID());
    return ids;
}
} // namespace

TEST (EffectParameterLayout, RunsHoldTheSubsetInHostOrderWithTheirHints)
{
    const auto& parameters = effectLayout().parameters;
    // The runs add up as 2 XY + 40 LFO + 1128 slot + 4 one-shot + 11 output + 1128 slot + 16 gain
    // = 2329. This is an ASSERT because the fixed indices below would read past the end of a
    // shorter list.
    ASSERT_EQ (parameters.size(), 2329u);

    // Run 1: XY pad, the four LFO groups, slots 01 to 08, the one-shot switches.
    EXPECT_EQ (idsOf (parameters, 0, 2), juce::StringArray ("xy_pad_x", "xy_pad_y"));
    EXPECT_EQ (hintOf (*parameters[0]), 10);
    EXPECT_EQ (hintOf (*parameters[1]), 11);

    // Runs in parallel with lfoHintSteps: entry k of one belongs to entry k of the other, so a
    // suffix added here needs its step there, and the loop bound and the stride of 10 must change
    // too.
    const char* lfoSuffixes[]{"rate", "depth", "waveform", "sync", "sync_rate", "phase", "fade", "delay", "retrigger", "smooth"};
    // Offsets within a block of 12 hints per LFO. Steps 5 and 7 are left out, so the hints have
    // gaps although the parameters sit next to each other.
    const int lfoHintSteps[]{0, 1, 2, 3, 4, 6, 8, 9, 10, 11};
    for (int lfo = 1; lfo <= 4; ++lfo)
        for (int k = 0; k < 10; ++k)
        {
            // Two XY parameters come first, then ten per LFO. For example LFO 3 "depth" (k = 1) is
            // at 2 + 20 + 1 = 23.
            const auto& parameter = *parameters[(size_t)(2 + (lfo - 1) * 10 + k)];
            EXPECT_EQ (parameter.getParameterID(), "lfo" + juce::String (lfo) + "_" + lfoSuffixes[k]);
            // LFO 2 "phase" has step 6, so its hint is 42 + 12 + 6 = 60. The last one, LFO 4
            // "smooth", gets 42 + 36 + 11 = 89.
            EXPECT_EQ (hintOf (parameter), 42 + 12 * (lfo - 1) + lfoHintSteps[k]) << parameter.getParameterID();
        }

    // The output gains are left out of the sets because they form a run of their own at the end.
    // That leaves 141 suffixes for a slot, and 8 x 141 = 1128 ids for eight slots.
    std::set<juce::String> expectedEarlySlots, expectedLateSlots;
    for (int slot = 1; slot <= 16; ++slot)
        for (const auto& suffix : slotSuffixes)
            if (suffix != "output_gain")
                (slot <= 8 ? expectedEarlySlots : expectedLateSlots).insert (slotId (slot, suffix));

    const auto early = idsOf (parameters, 42, 42 + 1128);
    // Comparing sets checks membership without regard to order. A duplicate would show up too:
    // 1128 entries with one repeated would collapse to fewer than the 1128 expected ids.
    EXPECT_EQ (std::set<juce::String> (early.begin(), early.end()), expectedEarlySlots);

    // The main run keeps the frozen table's order and hints.
    for (size_t i = 42; i < 42 + 1128; ++i)
    {
        const auto id = parameters[i]->getParameterID();
        // The lookup takes the id as UTF-8 with its length in bytes, and that length does not
        // count the terminator.
        const auto frozen = marlume::parameters::automation::findFrozenVersionHint (id.toRawUTF8(), (std::uint64_t)id.getNumBytesAsUTF8());
        // An id for which the table gives no positive hint is expected to carry 1478, the hint of
        // the later slot run.
        EXPECT_EQ (hintOf (*parameters[i]), frozen > 0 ? frozen : 1478) << id;
        if (i > 42)
        {
            // Strictly rising hints mean that sorting by hint gives back the same order. They also
            // allow the 1478 fallback once at most in this run, since two equal hints would fail
            // here.
            EXPECT_GT (hintOf (*parameters[i]), hintOf (*parameters[i - 1])) << id;
        }
    }

    for (int lfo = 1; lfo <= 4; ++lfo)
    {
        // The main run ends at index 42 + 1128 - 1 = 1169, so the one-shot switches of LFO 1 to 4
        // sit at 1170 to 1173, with hints 1471 to 1474.
        const auto& parameter = *parameters[(size_t)(1169 + lfo)];
        EXPECT_EQ (parameter.getParameterID(), "lfo" + juce::String (lfo) + "_one_shot");
        EXPECT_EQ (hintOf (parameter), 1470 + lfo);
    }

    // Run 2: output and macros, hint 1475, right after the main run.
    const juce::StringArray outputRun{"master_volume", "stereo_width", "mono_bass", "macro1", "macro2", "macro3",
                                      "macro4", "macro5", "macro6", "macro7", "macro8"};
    // Compared as an ordered list, not as a set: these parameters share one hint, so the hint
    // alone cannot show that two of them have changed places.
    EXPECT_EQ (idsOf (parameters, 1174, 1185), outputRun);
    for (size_t i = 1174; i < 1185; ++i)
        EXPECT_EQ (hintOf (*parameters[i]), 1475) << parameters[i]->getParameterID();

    // Run 3: slots 09 to 16 in the order of slots 01 to 08, hint 1478.
    ASSERT_EQ (parameters[1185]->getParameterID(), "fx_slot_09_shimmer_mix");
    for (size_t i = 0; i < 1128; ++i)
    {
        // Derives each late id from its early partner. In "fx_slot_01_shimmer_mix" characters 8
        // and 9 hold the slot number and the suffix starts at 11, so the result is
        // "fx_slot_09_shimmer_mix". The order inside a slot is thereby tied to that of slots 01 to
        // 08.
        auto expected = early[(int)i];
        const auto slot = expected.substring (8, 10).getIntValue();
        expected = slotId (slot + 8, expected.substring (11));
        EXPECT_EQ (parameters[1185 + i]->getParameterID(), expected);
        EXPECT_EQ (hintOf (*parameters[1185 + i]), 1478) << expected;
    }

    // Run 4: the slot output gains.
    for (int slot = 1; slot <= 16; ++slot)
    {
        // The late slot run ends at 1185 + 1128 - 1 = 2312, which puts the gain of slot 1 at 2313
        // and that of slot 16 at 2328, the last index.
        const auto& gain = *parameters[(size_t)(2312 + slot)];
        EXPECT_EQ (gain.getParameterID(), slotId (slot, "output_gain"));
        EXPECT_EQ (gain.getName (64), "FX " + juce::String (slot) + " Output");
        EXPECT_EQ (hintOf (gain), 1480);
        EXPECT_FLOAT_EQ (gain.getNormalisableRange().start, -24.0f);
        EXPECT_FLOAT_EQ (gain.getNormalisableRange().end, 24.0f);
        EXPECT_FLOAT_EQ (gain.getNormalisableRange().interval, 0.1f);
        // getDefaultValue() is normalised to 0..1, so it is converted back to the parameter's own
        // scale before the comparison. In a linear range from -24 to 24 the normalised 0.5 gives
        // 0.
        EXPECT_FLOAT_EQ (gain.convertFrom0to1 (gain.getDefaultValue()), 0.0f);
    }
}

TEST (EffectParameterLayout, NonSlotParametersHaveTheirNamesRangesAndDefaults)
{
    std::map<juce::String, juce::RangedAudioParameter*> byId;
    for (auto* parameter : effectLayout().parameters)
        byId[parameter->getParameterID()] = parameter;

    struct Row
    {
        const char* id;
        const char* name;
        float minimum, maximum, interval, defaultValue;
        const char* label;
    };
    // A sample of the non-slot parameters, with ranges and defaults in plain units and not
    // normalised. It takes each kind of setting from one LFO or another, so a new row need not be
    // repeated for all four.
    const Row rows[]{
        {"xy_pad_x", "XY Pad X", 0.0f, 1.0f, 0.0001f, 0.5f, ""},
        {"xy_pad_y", "XY Pad Y", 0.0f, 1.0f, 0.0001f, 0.5f, ""},
        {"lfo2_rate", "LFO 2 Rate", 0.01f, 20.0f, 0.001f, 1.0f, "Hz"},
        {"lfo3_depth", "LFO 3 Depth", 0.0f, 1.0f, 0.0001f, 1.0f, ""},
        {"lfo1_phase", "LFO 1 Phase", 0.0f, 360.0f, 0.01f, 0.0f, "deg"},
        {"lfo4_fade", "LFO 4 Fade In", 0.0f, 10.0f, 0.001f, 0.0f, "s"},
        {"lfo1_delay", "LFO 1 Delay", 0.0f, 10.0f, 0.001f, 0.0f, "s"},
        {"lfo2_smooth", "LFO 2 Smooth", 0.0f, 1.0f, 0.0001f, 0.0f, ""},
        {"master_volume", "Output Volume", 0.0f, 2.0f, 0.0001f, 1.0f, ""},
        {"stereo_width", "Stereo Width", 0.0f, 2.0f, 0.0001f, 1.0f, ""},
        {"macro8", "Macro 8", 0.0f, 1.0f, 0.0001f, 0.0f, ""},
    };

    for (const auto& row : rows)
    {
        // Must come before the lookup below: operator[] on the map would insert a null pointer for
        // an unknown id, and that pointer would then be dereferenced.
        ASSERT_TRUE (byId.count (row.id)) << row.id;
        const auto& parameter = *byId[row.id];
        const auto& range = parameter.getNormalisableRange();
        EXPECT_EQ (parameter.getName (64), row.name);
        EXPECT_FLOAT_EQ (range.start, row.minimum) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.maximum) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.interval) << row.id;
        // The default has gone through normalising and back, which a skewed range does not
        // reproduce exactly in float, hence the tolerance.
        EXPECT_NEAR (parameter.convertFrom0to1 (parameter.getDefaultValue()), row.defaultValue, 1.0e-4f) << row.id;
        EXPECT_EQ (parameter.getLabel(), row.label) << row.id;
    }

    // Skews: 1 Hz and 1 s sit in the middle; the output volume is linear.
    EXPECT_NEAR (byId["lfo1_rate"]->convertTo0to1 (1.0f), 0.5f, 1.0e-4f);
    // The fade range runs from 0 to 10 s. Without a skew, 1 s would land at 0.1 and not at the 0.5
    // expected here.
    EXPECT_NEAR (byId["lfo1_fade"]->convertTo0to1 (1.0f), 0.5f, 1.0e-4f);
    EXPECT_NEAR (byId["master_volume"]->convertTo0to1 (1.0f), 0.5f, 1.0e-6f);
    // A second point on the line from 0 to 2: 0.5 / 2 = 0.25, as 1 / 2 = 0.5 above.
    EXPECT_NEAR (byId["master_volume"]->convertTo0to1 (0.5f), 0.25f, 1.0e-6f);

    // Choices and switches.
    auto* waveform = dynamic_cast<juce::AudioParameterChoice*> (byId["lfo1_waveform"]);
    // The cast gives null both for an absent id and for a parameter that is not a choice, so this
    // guards the dereference and checks the type.
    ASSERT_NE (waveform, nullptr);
    EXPECT_EQ (waveform->choices, juce::StringArray ("Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Sample & Hold", "Smooth Random"));
    auto* syncRate = dynamic_cast<juce::AudioParameterChoice*> (byId["lfo4_sync_rate"]);
    ASSERT_NE (syncRate, nullptr);
    EXPECT_EQ (syncRate->choices.size(), 14);
    // Reads the current choice, which stands for the default because the shared layout is never
    // written to.
    EXPECT_EQ (syncRate->getCurrentChoiceName(), "1/4");

    // The retrigger defaults differ between the LFOs: off for 1 and 2, on for 3 and 4. That is why
    // all four are listed.
    for (const auto& [id, on] : std::vector<std::pair<const char*, bool>>{{"lfo1_retrigger", false}, {"lfo2_retrigger", false}, {"lfo3_retrigger", true}, {"lfo4_retrigger", true}, {"lfo2_one_shot", false}, {"mono_bass", false}, {"lfo1_sync", false}})
    {
        auto* toggle = dynamic_cast<juce::AudioParameterBool*> (byId[id]);
        ASSERT_NE (toggle, nullptr) << id;
        EXPECT_EQ (toggle->get(), on) << id;
    }
    EXPECT_EQ (byId["lfo1_one_shot"]->getName (64), "LFO 1 One Shot");
}

TEST (EffectParameterLayout, SlotParametersAreTheSynthesisersAndItsLayoutIsUnchanged)
{
    // Default-constructed rules give the synthesiser's full layout. The local Built must stay
    // alive to the end of the test, because synthById points into it.
    const auto synth = build ({});
    ASSERT_EQ (synth.parameters.size(), 2798u);

    std::map<juce::String, juce::RangedAudioParameter*> synthById;
    for (auto* parameter : synth.parameters)
        synthById[parameter->getParameterID()] = parameter;

    EXPECT_EQ (synthById["master_volume"]->getName (64), "Master Volume");
    // The effect edition changes these shared ids: there master_volume is called "Output Volume"
    // and has hint 1475, as macro1 does. The values here show that those changes stay out of the
    // synthesiser's layout.
    EXPECT_EQ (synthById["master_volume"]->getVersionHint(), 109);
    EXPECT_EQ (synthById["macro1"]->getVersionHint(), 118);
    EXPECT_EQ (synth.parameters.front()->getParameterID(), "voice_mode");

    for (auto* parameter : effectLayout().parameters)
    {
        const auto id = parameter->getParameterID();
        // Leaves out the XY pad, the output controls and the macros. Some of these differ between
        // the editions on purpose, so a comparison with the twin would fail for them.
        if (!id.startsWith ("fx_slot_") && !id.startsWith ("lfo"))
            continue;

        // An id that the synthesiser lacks yields null here, and the assertion below then names
        // it.
        const auto* twin = synthById[id];
        ASSERT_NE (twin, nullptr) << id;
        EXPECT_EQ (parameter->getName (64), twin->getName (64)) << id;
        // Values are compared exactly, without a tolerance, so that a slot or LFO setting means
        // the same in both editions. Version hints are not part of this comparison.
        EXPECT_EQ (parameter->getDefaultValue(), twin->getDefaultValue()) << id;
        EXPECT_EQ (parameter->getNumSteps(), twin->getNumSteps()) << id;
        EXPECT_EQ (parameter->getNormalisableRange().start, twin->getNormalisableRange().start) << id;
        EXPECT_EQ (parameter->getNormalisableRange().end, twin->getNormalisableRange().end) << id;
        EXPECT_EQ (parameter->getNormalisableRange().skew, twin->getNormalisableRange().skew) << id;
    }
}

TEST (EffectParameterLayout, AdmissionRuleCases)
{
    // Near misses matter most here. "macro10" starts like the admitted "macro1", "lfo2_mode" has
    // an admitted prefix but a refused suffix, and "output_gain" and "filter_cutoff" are slot
    // suffixes that do not count without their slot prefix. Matching is case-sensitive.
    const std::pair<const char*, bool> cases[]{
        {"macro1", true},
        {"macro8", true},
        {"macro0", false},
        {"macro9", false},
        {"macro10", false},
        {"macro", false},
        {"Macro1", false},
        {"MASTER_VOLUME", false},
        {"master_volume", true},
        {"stereo_width", true},
        {"mono_bass", true},
        {"lfo2_one_shot", true},
        {"lfo2_mode", false},
        {"lfo2_lr_phase", false},
        {"lfo4_rate", true},
        {"output_gain", false},
        {"mpe_enabled", false},
        {"filter_cutoff", false},
        {"fx_slot_13_ott_depth", true},
        {"xy_pad_x", true},
        {"xy_pad_z", false},
        {"LFO1_rate", false},
        {"arp_mode", false},
    };

    for (const auto& [id, supported] : cases)
        EXPECT_EQ (supportsParameter (id), supported) << id;

    // A narrower question than supportsParameter(): lfo1_rate belongs to the edition's layout but
    // is neither an output control nor a macro.
    EXPECT_TRUE (marlume::product::isEffectOutputOrMacroParameter ("macro3"));
    EXPECT_FALSE (marlume::product::isEffectOutputOrMacroParameter ("lfo1_rate"));
}
