/*
 * Adds all parameters of one arpeggiator in a single fixed sequence. Their ids begin with
 * "nuvra_arp_", which matches neither "arp_mode" nor "classic_arp_", so Layout does not hold them
 * back with the arpeggiator run; without special rules they go into the main run. Moving a
 * statement therefore moves a parameter in the host order. The last number of each choice is a
 * zero-based default index, not a value.
 */
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterRanges.h"

namespace marlume::parameters::building
{
void addNuvraArpParameters (Layout& layout)
{
    addBool (layout, "nuvra_arp_power", "NUVRA ARP Power", false);
    // Index 2 selects "1/16". The plain values fill indices 0 to 3, followed by the triplets and
    // the dotted values.
    addChoice (layout, "nuvra_arp_rate", "NUVRA ARP Sync Rate", { "1/4", "1/8", "1/16", "1/32", "1/8T", "1/16T", "1/8D", "1/16D" }, 2);
    // Amounts in this group are kept as percentages from 0 to 100, not as fractions from 0 to 1,
    // so code that wants a factor has to divide by 100.
    addFloat (layout, "nuvra_arp_density", "NUVRA ARP Density", 0.0f, 100.0f, 76.0f, 0.01f, "%", 0.0f);
    // The gate may go past 100 % and starts at its maximum; the lower end is 5 %, so it cannot
    // reach zero.
    addFloat (layout, "nuvra_arp_gate", "NUVRA ARP Gate", 5.0f, 200.0f, 200.0f, 0.01f, "%", 0.0f);
    addInt (layout, "nuvra_arp_octave_range", "NUVRA ARP Octave Range", 1, 4, 3);
    addFloat (layout, "nuvra_arp_scatter", "NUVRA ARP Scatter", 0.0f, 100.0f, 70.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "nuvra_arp_clone_amount", "NUVRA ARP Clone Amount", 0.0f, 100.0f, 100.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "nuvra_arp_timing_spread", "NUVRA ARP Timing Spread", 0.0f, 80.0f, 12.0f, 0.01f, "ms", 0.0f);
    addFloat (layout, "nuvra_arp_velocity", "NUVRA ARP Velocity", 0.0f, 200.0f, 200.0f, 0.01f, "%", 0.0f);
    addFloat (layout, "nuvra_arp_humanize", "NUVRA ARP Humanize", 0.0f, 30.0f, 5.0f, 0.01f, "ms", 0.0f);
    addFloat (layout, "nuvra_arp_swing", "NUVRA ARP Swing", 0.0f, 75.0f, 0.0f, 0.01f, "%", 0.0f);
    addChoice (layout, "nuvra_arp_voicing_mode", "NUVRA ARP Voicing Mode", { "Preserve", "Played Order" }, 0);
    addChoice (layout, "nuvra_arp_duplicate_handling", "NUVRA ARP Duplicate Handling",
               { "Preserve", "Merge Exact MIDI", "Merge Pitch Class" }, 0);
    // Default index 3 is "Outer Voices".
    addChoice (layout, "nuvra_arp_lane_priority", "NUVRA ARP Lane Priority",
               { "Random", "Lowest First", "Highest First", "Outer Voices", "Played Order", "Velocity Priority" }, 3);
    addBool (layout, "nuvra_arp_bass_protect", "NUVRA ARP Bass Protect", true);
    // The texts are numbers but the stored value is the index: the default 2 means "8" lanes, not
    // 2. Max Generated Voices below works the same way, where index 2 means "24".
    addChoice (layout, "nuvra_arp_max_input_lanes", "NUVRA ARP Max Input Lanes", { "4", "6", "8", "10", "12", "16" }, 2);
    addChoice (layout, "nuvra_arp_pattern_length", "NUVRA ARP Pattern Length", { "1/2 Bar", "1 Bar", "2 Bars", "4 Bars" }, 3);
    addChoice (layout, "nuvra_arp_pattern_reset_mode", "NUVRA ARP Pattern Reset Mode",
               { "Reset On Chord", "Free Run", "Legato Reset", "Bar Sync" }, 2);
    // The upper end is 2^24 - 1. A float can represent every integer up to that size exactly,
    // which matters because JUCE passes parameter values as float.
    addInt (layout, "nuvra_arp_seed", "NUVRA ARP Seed", 0, 16777215, 5489); // 24-bit seed
    addBool (layout, "nuvra_arp_lock_seed", "NUVRA ARP Lock Seed", true);
    addChoice (layout, "nuvra_arp_latch_mode", "NUVRA ARP Latch Mode", { "Off", "On", "Add", "Replace" }, 0);
    // Id and display name differ here, as they do for the manual root below. Saved states go by
    // the id, so the name can be reworded without losing values.
    addFloat (layout, "nuvra_arp_time_warp", "NUVRA ARP Resampled Timing Amount", 0.0f, 100.0f, 100.0f, 0.01f, "%", 0.0f);
    addChoice (layout, "nuvra_arp_anchor_mode", "NUVRA ARP Anchor Mode", { "Lowest Note", "First Played Note", "Manual Root" }, 0);
    // The value is a MIDI note number, and 60 is middle C.
    addInt (layout, "nuvra_arp_manual_root", "NUVRA ARP Original Key", 0, 127, 60);
    addBool (layout, "nuvra_arp_register_fold", "NUVRA ARP Register Fold", true);
    // Lowest and highest note are independent parameters over the same 0 to 127 range, so how the
    // pair is ordered is up to the code that reads them.
    addInt (layout, "nuvra_arp_min_note", "NUVRA ARP Min Note", 0, 127, 24);
    addInt (layout, "nuvra_arp_max_note", "NUVRA ARP Max Note", 0, 127, 108);
    addChoice (layout, "nuvra_arp_max_generated_voices", "NUVRA ARP Max Generated Voices", { "8", "16", "24", "32", "64" }, 2);
    addChoice (layout, "nuvra_arp_output_mode", "NUVRA ARP Output Mode", { "Stack Scatter", "Broken Scatter", "Cloud Scatter" }, 0);
    addChoice (layout, "nuvra_arp_spread_direction", "NUVRA ARP Spread Direction",
               { "Low To High", "High To Low", "Random", "From Center" }, 0);
    addChoice (layout, "nuvra_arp_original_key_mode", "NUVRA ARP Original Key Mode",
               { "Fixed C4", "Manual", "First Held", "Lowest Held" }, 0);
    addBool (layout, "nuvra_arp_resampled_timing", "NUVRA ARP Resampled Timing", true);
    addBool (layout, "nuvra_arp_resampled_gate", "NUVRA ARP Resampled Gate", true);
    // This list shares two labels with Pattern Reset Mode but at other positions: "Free Run" is 2
    // here and 1 there, "Bar Sync" is 1 here and 3 there. An index from one must not be used for
    // the other.
    addChoice (layout, "nuvra_arp_pattern_start", "NUVRA ARP Pattern Start", { "Note On", "Bar Sync", "Free Run" }, 2);
    addBool (layout, "nuvra_arp_rate_sync", "NUVRA ARP Rate Sync", false);
    // The range spans seven octaves, since 32 / 0.25 = 128 = 2^7.
    addFloat (layout, "nuvra_arp_rate_hz", "NUVRA ARP Free Rate", makeLogRange (0.25f, 32.0f, 0.001f), 3.0f, "Hz");
}
} // namespace marlume::parameters::building
