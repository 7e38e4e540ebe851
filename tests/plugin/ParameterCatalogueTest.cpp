/*
 * Pins down the processor's published parameters: identifiers, display names, ranges, defaults,
 * step sizes, labels, choice texts and automation flags. The tests look parameters up by
 * identifier through the fixture and compare them with tables of literal values, mostly samples
 * from larger families such as effect slots, matrix rows and arpeggiator steps. Two helpers turn a
 * parameter's default and choice list into comparable form. Further tests check that parameters
 * sharing a list have identical entries, that list positions stay fixed, and that step velocities
 * repeat their accent pattern. A deliberate change to a parameter therefore has to be made here
 * too.
 */
#include "tests/plugin/ProcessorParameters.h"

#include "arp/ClassicArpAccents.h"
#include "wavetable/WavetableMetadata.h"

namespace marlume::test
{
namespace
{
    // getDefaultValue() is normalised to 0..1, so it is converted to the parameter's own units.
    // For a choice the result is the index: with five octave choices and default index 2, the
    // normalised 0.5 converts back to 2.
    float plainDefault (juce::RangedAudioParameter& p)
    {
        return p.convertFrom0to1 (p.getDefaultValue());
    }

    // Returns an empty list for a parameter that is not a choice, so a changed parameter type
    // fails the size check instead of dereferencing null.
    juce::StringArray choicesOf (juce::RangedAudioParameter& p)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p);
        return choice != nullptr ? choice->choices : juce::StringArray();
    }
} // namespace

using ParameterCatalogueTest = ProcessorParametersTest;

// Samples cover different units, ranges and slot numbers, so a mistake in one family of generated
// parameters is likely to touch at least one entry.
TEST_F (ParameterCatalogueTest, NumericParametersHaveTheirNameRangeDefaultStepAndLabel)
{
    // All numbers are in plain units, not normalised. The interval is the snapping step of the
    // range, and 0 stands for a range without snapping.
    struct Case
    {
        const char* id;
        const char* name;
        float minimum, maximum, defaultValue, interval;
        const char* label;
    };

    // Identifiers pad the slot or step number to two digits while the names do not: fx_slot_01
    // belongs to "FX Slot 1". Matrix rows are not padded in either. Both spellings are checked, so
    // neither can be derived carelessly from the other.
    const Case cases[] = {
        { "polyphony", "Polyphony", 1, 32, 16, 1, "" },
        { "glide_time", "Glide Time", 0, 2000, 0, 0.01f, "ms" },
        { "pitch_bend_range", "Pitch Bend Up", 0, 48, 2, 1, "" },
        { "pitch_bend_down_range", "Pitch Bend Down", 0, 48, 2, 1, "" },
        { "master_volume", "Master Volume", 0, 1, 0.764549f, 0.0001f, "" },
        { "output_gain", "Output Gain", -24, 12, -6, 0.01f, "dB" },
        { "master_coarse", "Master Coarse", -48, 48, 0, 0, "st" },
        { "osc1_wave_position", "VCO I Wave Position", 0, 1, 0.5909f, 0.0001f, "" },
        { "osc1_level", "VCO I Level", 0, 1, 1, 0.0001f, "" },
        { "osc2_level", "VCO II Level", 0, 1, 0, 0.0001f, "" },
        { "osc2_fine", "VCO II Fine Tune", -100, 100, 0, 0.01f, "cent" },
        { "osc1_unison_detune", "VCO I Unison Detune", 0, 50, 12, 0.01f, "cent" },
        { "osc1_pm_amount", "OSC 1 PM Amount", 0, 100, 0, 0.01f, "%" },
        { "noise_tone", "Noise Tone", 20, 20000, 8000, 0.01f, "Hz" },
        { "mixer_output", "Mixer Output", 0, 1, 0.85f, 0.0001f, "" },
        { "sub_octave", "SUB Octave", -2, 0, -1, 1, "" },
        { "filter_cutoff", "Filter Cutoff", 8, 20000, 20000, 0, "Hz" },
        { "filter2_cutoff", "Filter 2 Cutoff", 8, 20000, 20000, 0, "Hz" },
        { "filter2_vowel", "Filter 2 Vowel", 0, 4, 0, 0.0001f, "" },
        { "lfo3_fade", "LFO 3 Fade In", 0, 10, 0, 0.001f, "s" },
        { "lfo1_rate", "LFO 1 Rate", 0.01f, 20, 1, 0.001f, "Hz" },
        { "env1_attack", "ENV 1 Attack", 0, 20, 0.0005f, 0, "s" },
        { "env2_hold", "ENV 2 Hold", 0, 10, 0, 0, "s" },
        { "env1_decay", "ENV 1 Decay", 0, 20, 0.2f, 0, "s" },
        { "env1_sustain", "ENV 1 Sustain", 0, 1, 1, 0.0001f, "" },
        { "env1_release", "ENV 1 Release", 0, 35, 0.001f, 0, "s" },
        { "env2_sustain", "ENV 2 Sustain", 0, 1, 0, 0.0001f, "" },
        { "env4_release", "ENV 4 Release", 0, 35, 0.2f, 0, "s" },
        { "env3_release_curve", "ENV 3 Release Curve", -1, 1, 0, 0.0001f, "" },
        { "fx_delay_feedback", "Delay Feedback", 0, 0.95f, 0.25f, 0.0001f, "" },
        { "amp_attack", "Legacy Amp Attack", 0, 10, 0.005f, 0.0001f, "s" },
        { "pitch_env_amount", "Legacy Pitch Env Amount", -24, 24, 0, 0.01f, "st" },
        { "matrix_row3_amount", "Matrix 3 Depth", -1, 1, 0, 0.0001f, "" },
        { "nuvra_arp_gate", "NUVRA ARP Gate", 5, 200, 200, 0.01f, "%" },
        { "nuvra_arp_seed", "NUVRA ARP Seed", 0, 16777215, 5489, 1, "" },
        { "nuvra_arp_manual_root", "NUVRA ARP Original Key", 0, 127, 60, 1, "" },
        { "nuvra_arp_rate_hz", "NUVRA ARP Free Rate", 0.25f, 32, 3, 0, "Hz" },
        { "classic_arp_rate_hz", "ARP Free Rate", 0.25f, 32, 4, 0.01f, "Hz" },
        { "classic_arp_03_velocity", "ARP Step 3 Velocity", 1, 127, 83, 1, "" },
        { "classic_arp_32_groove", "ARP Step 32 Groove Offset", -0.45f, 0.45f, 0, 0.0001f, "" },
        { "classic_arp_17_gate", "ARP Step 17 Length", 0.05f, 1, 0.82f, 0.001f, "" },
        { "fx_slot_01_shimmer_decay", "FX Slot 1 Shimmer Decay", 0.8f, 30, 12.15f, 0.001f, "s" },
        { "fx_slot_01_shimmer_shift_semitones", "FX Slot 1 Shimmer Shift Semitones", -12, 12, 12, 0.01f, "st" },
        { "fx_slot_05_reverb_high_cut", "FX Slot 5 Reverb High Cut", 2000, 22000, 18000, 0.1f, "Hz" },
        { "fx_slot_16_delay_free_time_right", "FX Slot 16 Delay Free Time Right", 1, 8000, 375, 0.01f, "ms" },
        { "fx_slot_12_ping_pong_char_amt", "FX Slot 12 Ping Pong Delay Character Amount", 0, 1, 1, 0.0001f, "" },
        { "fx_slot_03_ott_depth", "FX Slot 3 OTT Depth", 0, 1, 1, 0.0001f, "" },
        { "fx_slot_02_ott_mid_above_thr", "FX Slot 2 OTT Mid Above Threshold", -80, 0, -30.2f, 0.01f, "dB" },
        { "fx_slot_02_ott_mid_below_thr", "FX Slot 2 OTT Mid Below Threshold", -80, 0, -41.8f, 0.01f, "dB" },
        { "fx_slot_09_ott_high_below_thr", "FX Slot 9 OTT High Below Threshold", -80, 0, -40.8f, 0.01f, "dB" },
        { "fx_slot_01_filter_cutoff", "FX Slot 1 Filter Cutoff", 20, 20000, 8000, 0.01f, "Hz" },
        { "fx_slot_01_distortion_pre_q", "FX Slot 1 Distortion Pre Q", 0.35f, 18, 0.707f, 0.0001f, "" },
        { "fx_slot_01_cassette_bias", "FX Slot 1 Cassette Bias", -1, 1, -0.4393f, 0.0001f, "" },
        { "fx_slot_01_micro_grain_filter_cutoff", "FX Slot 1 MICRO GRAIN Filter Cutoff", 20, 22000, 20000, 0.01f, "Hz" },
        { "fx_slot_01_micro_grain_filter_resonance", "FX Slot 1 MICRO GRAIN Filter Resonance", 0.5f, 12, 0.707f, 0.0001f, "Q" },
        { "fx_slot_01_micro_grain_time", "FX Slot 1 MICRO GRAIN Time", 0, 1, 0.5592f, 0.0001f, "" },
        { "fx_slot_10_character_amount", "FX Slot 10 Character Amount", 0, 1, 1, 0.0001f, "" },
        { "fx_slot_07_output_gain", "FX 7 Output", -24, 24, 0, 0.1f, "dB" },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        const auto& range = p.getNormalisableRange();
        // The argument is the maximum length of the returned name; 100 leaves room for the longest
        // name in the table, so nothing is cut off.
        EXPECT_EQ (p.getName (100), c.name) << c.id;
        EXPECT_FLOAT_EQ (range.start, c.minimum) << c.id;
        EXPECT_FLOAT_EQ (range.end, c.maximum) << c.id;
        // The default has been through the normalised range and back, which rounds it. The
        // tolerance grows with the value: 0.8 for a default of 8000, but a flat 0.0001 for
        // defaults up to 1 in size.
        EXPECT_NEAR (plainDefault (p), c.defaultValue, 1.0e-4f * std::max (1.0f, std::abs (c.defaultValue))) << c.id;
        EXPECT_FLOAT_EQ (range.interval, c.interval) << c.id;
        EXPECT_EQ (p.getLabel(), c.label) << c.id;
    }
}

// Covers parameters with discrete values. Index and text of a default are checked separately, so a
// list that was reordered, or a default that moved, is caught even if the other still fits.
TEST_F (ParameterCatalogueTest, ChoiceAndSwitchParametersHaveTheirTextsAndDefaults)
{
    // defaultIndex counts from zero, and defaultText is the entry expected at that position.
    struct Case
    {
        const char* id;
        const char* name;
        int numChoices;
        int defaultIndex;
        const char* defaultText;
    };

    // The same text can sit at different positions in different lists: "1/16" is index 2 of the 8
    // rates of one arpeggiator and index 10 of the 16 rates of the other. Matrix rows also differ
    // among themselves, for instance row 4 starts unipolar and row 5 bipolar, so several rows are
    // listed.
    const Case cases[] = {
        { "voice_mode", "Voice Mode", 3, 0, "Poly" },
        { "note_priority", "Note Priority", 3, 0, "Latest" },
        { "osc1_octave", "VCO I Octave", 5, 2, "0" },
        { "osc2_octave", "VCO II Octave", 5, 2, "0" },
        { "osc1_wavetable", "VCO I Wavetable", 25, 0, "Analog Basic 1" },
        { "osc2_wavetable", "VCO II Wavetable", 25, 1, "Analog Basic 2" },
        { "osc2_discrete_source", "VCO II Discrete Source", 6, 0, "Continuous Morph" },
        { "osc1_sample_source", "OSC 1 Sample Source", 7, 0, "Wavetable" },
        { "noise_model", "Noise Model", 8, 0, "Legacy" },
        { "sub_waveform", "SUB Waveform", 4, 0, "Sine" },
        { "filter_type", "Filter Type", 5, 1, "LP 24" },
        { "filter_model", "Filter Model", 10, 0, "Legacy" },
        { "filter2_type", "Filter 2 Type", 10, 0, "OFF" },
        { "filter_routing", "Filter Routing", 2, 0, "SER" },
        { "lfo2_sync_rate", "LFO 2 Sync Rate", 14, 4, "1/4" },
        { "lfo4_waveform", "LFO 4 Waveform", 7, 0, "Sine" },
        { "pitch_env_target", "Legacy Pitch Env Target", 3, 2, "Both" },
        { "matrix_row5_polarity", "Matrix 5 Polarity", 2, 1, "Bipolar" },
        { "matrix_row4_polarity", "Matrix 4 Polarity", 2, 0, "Unipolar" },
        { "matrix_row1_source", "Matrix 1 Source", 24, 0, "ENV 1" },
        { "matrix_row16_source", "Matrix 16 Source", 24, 15, "Macro 8" },
        { "matrix_row7_target", "Matrix 7 Target", 535, 23, "Filter Cutoff" },
        { "matrix_row1_target", "Matrix 1 Target", 535, 1, "Master Coarse" },
        { "matrix_row16_target", "Matrix 16 Target", 535, 25, "Filter Drive" },
        { "nuvra_arp_rate", "NUVRA ARP Sync Rate", 8, 2, "1/16" },
        { "nuvra_arp_max_input_lanes", "NUVRA ARP Max Input Lanes", 6, 2, "8" },
        { "nuvra_arp_max_generated_voices", "NUVRA ARP Max Generated Voices", 5, 2, "24" },
        { "nuvra_arp_pattern_start", "NUVRA ARP Pattern Start", 3, 2, "Free Run" },
        { "arp_mode", "ARP Engine", 2, 0, "NUVRA ARP" },
        { "classic_arp_order", "ARP Note Order", 19, 0, "Up" },
        { "classic_arp_rate", "ARP Sync Rate", 16, 10, "1/16" },
        { "classic_arp_steps", "ARP Pattern Length", 32, 15, "16 Steps" },
        { "classic_arp_humanity_mode", "ARP Humanity Target", 3, 0, "Timing" },
        { "fx_slot_01_shimmer_shift", "FX Slot 1 Shimmer Legacy Shift", 2, 1, "+12" },
        { "fx_slot_01_shimmer_texture", "FX Slot 1 Shimmer Texture", 2, 1, "Smooth" },
        { "fx_slot_01_reverb_mode", "FX Slot 1 Reverb Mode", 5, 1, "Hall" },
        { "fx_slot_01_delay_sync_division_left", "FX Slot 1 Delay Sync Division Left", 20, 7, "1/8" },
        { "fx_slot_01_delay_sync_division_right", "FX Slot 1 Delay Sync Division Right", 20, 10, "1/4" },
        { "fx_slot_01_delay_sync_division_common", "FX Slot 1 Delay Sync Division Common", 20, 9, "1/8D" },
        { "fx_slot_12_ping_pong_sync", "FX Slot 12 Ping Pong Delay Sync Division", 20, 9, "1/8D" },
        { "fx_slot_01_delay_time_mode", "FX Slot 1 Delay Time Mode", 2, 1, "Sync" },
        { "fx_slot_05_reverb_character", "FX Slot 5 Reverb Character", 2, 0, "Modern" },
        { "fx_slot_01_distortion_post_type", "FX Slot 1 Distortion Post Type", 5, 1, "LP" },
        { "fx_slot_01_filter_mode", "FX Slot 1 Filter Mode", 9, 1, "LP 24" },
        { "fx_slot_16_filter_model", "FX Slot 16 Filter Model", 12, 0, "Legacy" },
        { "fx_slot_04_micro_grain_trigger_source", "FX Slot 4 MICRO GRAIN Trigger Source", 3, 2, "Audio" },
        { "fx_slot_01_micro_grain_variation", "FX Slot 1 MICRO GRAIN Variation", 4, 3, "D" },
        { "fx_slot_01_micro_grain_space_mode", "FX Slot 1 MICRO GRAIN Space Mode", 4, 3, "Ambient" },
        { "fx_slot_01_rotary_speed", "FX Slot 1 Rotary Speed", 2, 1, "Fast" },
        { "fx_slot_09_noise_policy", "FX Slot 9 Noise Policy", 3, 0, "Off" },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        const auto choices = choicesOf (p);
        EXPECT_EQ (p.getName (100), c.name) << c.id;
        // A wrong size ends the whole test here, as ASSERT_EQ returns from it; the remaining
        // choices and the switches below are then not checked.
        ASSERT_EQ (choices.size(), c.numChoices) << c.id;
        // The converted default is a float that may lie slightly beside the whole index, so it is
        // rounded before the comparison.
        EXPECT_EQ (juce::roundToInt (plainDefault (p)), c.defaultIndex) << c.id;
        EXPECT_EQ (choices[c.defaultIndex], c.defaultText) << c.id;
    }

    // Switches have no list or range to compare, so name and default state are enough.
    struct Switch
    {
        const char* id;
        const char* name;
        bool defaultOn;
    };

    // Neighbours with opposite defaults are listed together where they exist: LFO 1 and 2 start
    // without retrigger, LFO 3 and 4 with it, and of the two BBD modes the first is on.
    const Switch switches[] = {
        { "mpe_enabled", "MPE Enable", true },     { "limiter_on", "Limiter On", true },
        { "mono_bass", "Mono Bass", false },       { "glide_legato", "Glide Fingered", false },
        { "osc1_random_phase", "VCO I Random Phase", true },
        { "osc_phase_sync", "Osc Phase Sync", false },
        { "sub_enabled", "SUB On", false },        { "filter_input_vco2", "Filter Input OSC 2", true },
        { "filter2_input_sub", "Filter 2 Input SUB", true },
        { "lfo1_retrigger", "LFO 1 Retrigger", false }, { "lfo2_retrigger", "LFO 2 Retrigger", false },
        { "lfo3_retrigger", "LFO 3 Retrigger", true },  { "lfo4_retrigger", "LFO 4 Retrigger", true },
        { "lfo1_one_shot", "LFO 1 One Shot", false },
        { "nuvra_arp_power", "NUVRA ARP Power", false }, { "nuvra_arp_lock_seed", "NUVRA ARP Lock Seed", true },
        { "classic_arp_rate_sync", "ARP Rate Sync", true },
        { "classic_arp_32_on", "ARP Step 32 Enabled", true }, { "classic_arp_01_tie", "ARP Step 1 Tie", false },
        { "fx_slot_01_bbd_mode_i", "FX Slot 1 BBD Chorus Mode I", true },
        { "fx_slot_01_bbd_mode_ii", "FX Slot 1 BBD Chorus Mode II", false },
        { "fx_slot_11_micro_grain_hold", "FX Slot 11 MICRO GRAIN Hold", false },
    };

    for (const auto& s : switches)
    {
        auto& p = parameter (s.id);
        // A choice with two entries, such as filter_routing above, would not pass this cast; the
        // entry has to be a real boolean parameter.
        EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&p), nullptr) << s.id;
        EXPECT_EQ (p.getName (100), s.name) << s.id;
        // The normalised default is used directly, with 0.5 and above counting as on.
        EXPECT_EQ (p.getDefaultValue() >= 0.5f, s.defaultOn) << s.id;
    }
}

// Routes and defaults refer to list entries by index, so the order of a list matters as much as
// its texts.
TEST_F (ParameterCatalogueTest, SharedChoiceListsAreIdentical)
{
    const auto wavetables = choicesOf (parameter ("osc1_wavetable"));
    EXPECT_EQ (wavetables, choicesOf (parameter ("osc2_wavetable")));

    // Names come from the wavetable metadata as pointer and length, so they need not end in a null
    // character. The loop ties each list position to the metadata entry with the same index.
    for (int i = 0; i < wavetable::numBuiltInWavetables; ++i)
        EXPECT_EQ (wavetables[i], juce::String (wavetable::metadata[(size_t) i].displayName.data(),
                                                wavetable::metadata[(size_t) i].displayName.size()));
    // Index 24 is the last of the 25 entries that the choice table above expects.
    EXPECT_EQ (wavetables[24], "Discrete Six");

    const auto divisions = choicesOf (parameter ("fx_slot_01_delay_sync_division_left"));
    // Comparing the first slot's delay with the last slot's ping pong delay shows that the list is
    // the same across slots and across both effects.
    EXPECT_EQ (divisions, choicesOf (parameter ("fx_slot_16_ping_pong_sync")));
    // The spacing is uneven: 1/64 and 1/32 have no dotted form and 2/1 stands alone, so an index
    // cannot be computed from the division. The defaults above rely on this order, with 1/8 at 7,
    // 1/8D at 9 and 1/4 at 10.
    EXPECT_EQ (divisions.joinIntoString (","), "1/64,1/64T,1/32,1/32T,1/16,1/16T,1/16D,1/8,1/8T,1/8D,1/4,1/4T,1/4D,1/2,1/2T,1/2D,1/1,1/1T,1/1D,2/1");

    // The index is the step count minus one, so the default index 15 reads "16 Steps". The plural
    // is used for a single step as well.
    const auto steps = choicesOf (parameter ("classic_arp_steps"));
    EXPECT_EQ (steps[0], "1 Steps");
    EXPECT_EQ (steps[31], "32 Steps");

    // The checked positions mark starts and ends of blocks within the 535 targets. A name inserted
    // or removed in the middle shifts the entries after it, and with them the meaning of every
    // index already stored; at the least, entry 534 at the very end would no longer match. New
    // names therefore belong after the last one.
    const auto targets = choicesOf (parameter ("matrix_row2_target"));
    EXPECT_EQ (targets, choicesOf (parameter ("matrix_row15_target")));
    EXPECT_EQ (targets[0], "Amp Level");
    EXPECT_EQ (targets[107], "Stereo Width");
    EXPECT_EQ (targets[108], "FX Slot 1 Mix");
    EXPECT_EQ (targets[163], "FX Slot 8 Motion");
    EXPECT_EQ (targets[164], "FX Slot 1 Reverb Mix");
    EXPECT_EQ (targets[236], "SUB Octave");
    EXPECT_EQ (targets[239], "FX Slot 1 Delay Mix");
    EXPECT_EQ (targets[319], "FX Slot 1 Shimmer Shift");
    EXPECT_EQ (targets[399], "FX Slot 1 Character");
    EXPECT_EQ (targets[407], "FX Slot 1 Micro Grain Activity");
    EXPECT_EQ (targets[495], "FX Slot 1 Filter Cutoff");
    EXPECT_EQ (targets[534], "FX Slot 8 Filter Mix");

    // The whole list is compared since its order gives source indexes their meaning: 0 to 3 are
    // envelopes, 4 to 7 LFOs and 8 to 15 macros, which is how matrix row 16 gets Macro 8 from
    // index 15.
    EXPECT_EQ (choicesOf (parameter ("matrix_row1_source")).joinIntoString (","),
               "ENV 1,ENV 2,ENV 3,ENV 4,LFO 1,LFO 2,LFO 3,LFO 4,Macro 1,Macro 2,Macro 3,Macro 4,Macro 5,Macro 6,Macro 7,Macro 8,"
               "Velocity,Key Track,Mod Wheel,Aftertouch,MPE Y,MPE Z,XY Pad X,XY Pad Y");
}

// The pattern of eight accents is repeated four times over the 32 steps.
TEST_F (ParameterCatalogueTest, ClassicStepVelocitiesFollowTheAccentPattern)
{
    for (int step = 1; step <= 32; ++step)
    {
        // The step number is padded to two digits, so step 3 gives classic_arp_03_velocity;
        // without the padding, steps 1 to 9 would not be found.
        const auto id = "classic_arp_" + juce::String (step).paddedLeft ('0', 2) + "_velocity";
        // Steps count from 1 and the accents from 0, hence the minus one: step 12 uses entry 11 %
        // 8 = 3, and step 25 uses entry 24 % 8 = 0.
        EXPECT_EQ (juce::roundToInt (plainDefault (parameter (id))), arp::classic::accents[(size_t) ((step - 1) % 8)]) << id;
    }

    // The loop compares with the accent table itself and would follow a change to it. These
    // literals hold entry 3 at 48 and entry 0 at 110 independently of the table.
    EXPECT_EQ (juce::roundToInt (plainDefault (parameter ("classic_arp_12_velocity"))), 48);
    EXPECT_EQ (juce::roundToInt (plainDefault (parameter ("classic_arp_25_velocity"))), 110);
}

// The two flags are expected to go together: the sampled legacy and matrix parameters are not
// automatable and are marked as meta parameters.
TEST_F (ParameterCatalogueTest, LegacyAndMatrixParametersAreHiddenFromAutomation)
{
    for (const auto* id : { "amp_attack", "amp_velocity", "filter_env_polarity", "pitch_env_release", "matrix_row1_enabled",
                            "matrix_row9_target", "matrix_row16_amount" })
    {
        EXPECT_FALSE (parameter (id).isAutomatable()) << id;
        EXPECT_TRUE (parameter (id).isMetaParameter()) << id;
    }

    // The counter-check uses the opposite flags, so a change that hid every parameter would fail
    // here. It includes fx_saturation_on and fx_reverb_tone, which stay automatable although their
    // identifiers carry no slot number.
    for (const auto* id : { "fx_saturation_on", "fx_reverb_tone", "voice_mode", "filter_cutoff", "osc1_pm_amount", "fx_slot_16_output_gain" })
    {
        EXPECT_TRUE (parameter (id).isAutomatable()) << id;
        EXPECT_FALSE (parameter (id).isMetaParameter()) << id;
    }
}
} // namespace marlume::test
