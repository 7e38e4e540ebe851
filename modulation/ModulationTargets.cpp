/*
 * Builds the constant table of 1726 modulation targets at compile time and answers questions about
 * target ids. Two inputs feed the table: 126 hand-written rows, and effect-slot blocks that are
 * expanded over 16 slots with generated texts. The builders throw on an overlap, a gap or an
 * overlong text, which stops compilation, so lookups can index the table by id. The classification
 * functions work on id ranges instead: they first fold an id of slots 9-16 onto its counterpart in
 * slots 1-8, then compare it with the low range of a block.
 */
#include "modulation/ModulationTargets.h"

namespace marlume::modulation
{
namespace
{
//==============================================================================
// The 126 targets outside the effect slots, in id order.
struct FixedTarget
{
    // Also the row's index in targetTable: buildDescriptors stores by this value, not by the
    // position in fixedTargets.
    std::uint32_t id;
    // For the targets listed in hostParameterAliases, getEngineParameterId returns the alias
    // instead of this text.
    const char* parameterId;
    const char* label;
    // Copied unchanged into the descriptor, in the place where effect-slot rows carry
    // TargetGroup::Effect.
    std::uint32_t group;
    float max; // min is -max, except amp level (0 to 1)
    const char* unit;
};

// The ids jump from 107 to 236, from 238 to 903, from 903 to 912 and from 917 to 1718; the ids
// between belong to fxBlocks. Every id below numTargets is taken, so a new row needs a new id, a
// larger numTargets and a new count in the assertion below.
constexpr FixedTarget fixedTargets[] = {
    { 0, "amp_level", "Amp Level", 0, 1.0f, "" },
    { 1, "master_coarse", "Master Coarse", 1, 48.0f, "st" },
    { 2, "master_fine", "Master Fine", 1, 100.0f, "cent" },
    { 3, "glide_time", "Glide Time", 1, 2000.0f, "ms" },
    { 4, "pitch_bend_range", "Pitch Bend Range", 1, 48.0f, "st" },
    { 5, "osc1_coarse", "VCO I Coarse", 1, 48.0f, "st" },
    { 6, "osc1_fine", "VCO I Fine", 1, 100.0f, "cent" },
    { 7, "osc1_phase", "VCO I Phase", 2, 360.0f, "deg" },
    { 8, "osc2_coarse", "VCO II Coarse", 1, 48.0f, "st" },
    { 9, "osc2_fine", "VCO II Fine", 1, 100.0f, "cent" },
    { 10, "osc2_phase", "VCO II Phase", 2, 360.0f, "deg" },
    { 11, "osc1_wave_position", "VCO I Wave", 2, 1.0f, "" },
    { 12, "osc2_wave_position", "VCO II Wave", 2, 1.0f, "" },
    { 13, "osc1_level", "VCO I Level", 2, 1.0f, "" },
    { 14, "osc2_level", "VCO II Level", 2, 1.0f, "" },
    { 15, "osc1_drift", "VCO I Drift", 2, 1.0f, "" },
    { 16, "osc2_drift", "VCO II Drift", 2, 1.0f, "" },
    { 17, "vco_balance", "VCO Balance", 3, 1.0f, "" },
    { 18, "mixer_drive", "Mixer Drive", 3, 24.0f, "dB" },
    { 19, "mixer_output", "Mixer Trim (Legacy)", 3, 1.0f, "" },
    { 20, "noise_level", "Noise Level", 4, 1.0f, "" },
    { 21, "noise_tone", "Noise Tone", 4, 6.0f, "oct" },
    { 22, "noise_pan", "Noise Pan", 4, 1.0f, "" },
    { 23, "filter_cutoff", "Filter Cutoff", 5, 12.0f, "oct" },
    { 24, "filter_resonance", "Filter Resonance", 5, 1.0f, "" },
    { 25, "filter_drive", "Filter Drive", 5, 24.0f, "dB" },
    { 26, "filter_key_tracking", "Filter Key Track", 5, 1.0f, "" },
    { 27, "filter_output", "Filter Trim (Legacy)", 5, 1.0f, "" },
    { 28, "env1_attack", "ENV 1 Attack", 6, 20.0f, "s" },
    { 29, "env1_decay", "ENV 1 Decay", 6, 20.0f, "s" },
    { 30, "env1_sustain", "ENV 1 Sustain", 6, 1.0f, "" },
    { 31, "env1_release", "ENV 1 Release", 6, 35.0f, "s" },
    { 32, "env1_velocity", "ENV 1 Velocity", 6, 1.0f, "" },
    { 33, "env2_attack", "ENV 2 Attack", 6, 20.0f, "s" },
    { 34, "env2_decay", "ENV 2 Decay", 6, 20.0f, "s" },
    { 35, "env2_sustain", "ENV 2 Sustain", 6, 1.0f, "" },
    { 36, "env2_release", "ENV 2 Release", 6, 35.0f, "s" },
    { 37, "env2_velocity", "ENV 2 Velocity", 6, 1.0f, "" },
    { 38, "env3_attack", "ENV 3 Attack", 6, 20.0f, "s" },
    { 39, "env3_decay", "ENV 3 Decay", 6, 20.0f, "s" },
    { 40, "env3_sustain", "ENV 3 Sustain", 6, 1.0f, "" },
    { 41, "env3_release", "ENV 3 Release", 6, 35.0f, "s" },
    { 42, "env3_velocity", "ENV 3 Velocity", 6, 1.0f, "" },
    { 43, "env4_attack", "ENV 4 Attack", 6, 20.0f, "s" },
    { 44, "env4_decay", "ENV 4 Decay", 6, 20.0f, "s" },
    { 45, "env4_sustain", "ENV 4 Sustain", 6, 1.0f, "" },
    { 46, "env4_release", "ENV 4 Release", 6, 35.0f, "s" },
    { 47, "env4_velocity", "ENV 4 Velocity", 6, 1.0f, "" },
    { 48, "lfo1_rate", "LFO 1 Rate", 6, 6.0f, "oct" },
    { 49, "lfo1_depth", "LFO 1 Depth", 6, 1.0f, "" },
    { 50, "lfo1_phase", "LFO 1 Phase", 6, 360.0f, "deg" },
    { 51, "lfo1_lr_phase", "LFO 1 LR Phase", 6, 360.0f, "deg" },
    { 52, "lfo1_fade", "LFO 1 Fade", 6, 5.0f, "s" },
    { 53, "lfo1_delay", "LFO 1 Delay", 6, 5.0f, "s" },
    { 54, "lfo1_smooth", "LFO 1 Smooth", 6, 1.0f, "" },
    { 55, "lfo2_rate", "LFO 2 Rate", 6, 6.0f, "oct" },
    { 56, "lfo2_depth", "LFO 2 Depth", 6, 1.0f, "" },
    { 57, "lfo2_phase", "LFO 2 Phase", 6, 360.0f, "deg" },
    { 58, "lfo2_lr_phase", "LFO 2 LR Phase", 6, 360.0f, "deg" },
    { 59, "lfo2_fade", "LFO 2 Fade", 6, 5.0f, "s" },
    { 60, "lfo2_delay", "LFO 2 Delay", 6, 5.0f, "s" },
    { 61, "lfo2_smooth", "LFO 2 Smooth", 6, 1.0f, "" },
    { 62, "lfo3_rate", "LFO 3 Rate", 6, 6.0f, "oct" },
    { 63, "lfo3_depth", "LFO 3 Depth", 6, 1.0f, "" },
    { 64, "lfo3_phase", "LFO 3 Phase", 6, 360.0f, "deg" },
    { 65, "lfo3_lr_phase", "LFO 3 LR Phase", 6, 360.0f, "deg" },
    { 66, "lfo3_fade", "LFO 3 Fade", 6, 5.0f, "s" },
    { 67, "lfo3_delay", "LFO 3 Delay", 6, 5.0f, "s" },
    { 68, "lfo3_smooth", "LFO 3 Smooth", 6, 1.0f, "" },
    { 69, "lfo4_rate", "LFO 4 Rate", 6, 6.0f, "oct" },
    { 70, "lfo4_depth", "LFO 4 Depth", 6, 1.0f, "" },
    { 71, "lfo4_phase", "LFO 4 Phase", 6, 360.0f, "deg" },
    { 72, "lfo4_lr_phase", "LFO 4 LR Phase", 6, 360.0f, "deg" },
    { 73, "lfo4_fade", "LFO 4 Fade", 6, 5.0f, "s" },
    { 74, "lfo4_delay", "LFO 4 Delay", 6, 5.0f, "s" },
    { 75, "lfo4_smooth", "LFO 4 Smooth", 6, 1.0f, "" },
    { 76, "env1_hold", "ENV 1 Hold", 6, 5.0f, "s" },
    { 77, "env2_hold", "ENV 2 Hold", 6, 5.0f, "s" },
    { 78, "env3_hold", "ENV 3 Hold", 6, 5.0f, "s" },
    { 79, "env4_hold", "ENV 4 Hold", 6, 5.0f, "s" },
    { 80, "lfo1_waveform", "LFO 1 Wave", 6, 6.0f, "step" },
    { 81, "lfo2_waveform", "LFO 2 Wave", 6, 6.0f, "step" },
    { 82, "lfo3_waveform", "LFO 3 Wave", 6, 6.0f, "step" },
    { 83, "lfo4_waveform", "LFO 4 Wave", 6, 6.0f, "step" },
    { 84, "vco1_unison_detune", "VCO 1 Unison Detune", 2, 50.0f, "cent" },
    { 85, "vco1_unison_spread", "VCO 1 Unison Spread", 2, 1.0f, "" },
    { 86, "vco1_unison_blend", "VCO 1 Unison Blend", 2, 1.0f, "" },
    { 87, "vco2_unison_detune", "VCO 2 Unison Detune", 2, 50.0f, "cent" },
    { 88, "vco2_unison_spread", "VCO 2 Unison Spread", 2, 1.0f, "" },
    { 89, "vco2_unison_blend", "VCO 2 Unison Blend", 2, 1.0f, "" },
    { 90, "nuvra_arp_rate", "NUVRA ARP Rate", 7, 7.0f, "step" },
    { 91, "nuvra_arp_density", "NUVRA ARP Density", 7, 100.0f, "%" },
    { 92, "nuvra_arp_gate", "NUVRA ARP Gate", 7, 195.0f, "%" },
    { 93, "nuvra_arp_octave", "NUVRA ARP Octave", 7, 3.0f, "oct" },
    { 94, "nuvra_arp_scatter", "NUVRA ARP Scatter", 7, 100.0f, "%" },
    { 95, "nuvra_arp_velocity", "NUVRA ARP Velocity", 7, 200.0f, "%" },
    { 96, "nuvra_arp_original_key", "NUVRA ARP Original Key", 7, 48.0f, "st" },
    { 97, "nuvra_arp_timing_amount", "NUVRA ARP Timing Amount", 7, 100.0f, "%" },
    { 98, "vco1_unison_voices", "VCO 1 Unison Voices", 2, 7.0f, "voice" },
    { 99, "vco2_unison_voices", "VCO 2 Unison Voices", 2, 7.0f, "voice" },
    { 100, "master_volume", "Master Volume", 0, 1.0f, "" },
    { 101, "env1_depth", "ENV 1 Depth", 6, 1.0f, "" },
    { 102, "env2_depth", "ENV 2 Depth", 6, 1.0f, "" },
    { 103, "env3_depth", "ENV 3 Depth", 6, 1.0f, "" },
    { 104, "env4_depth", "ENV 4 Depth", 6, 1.0f, "" },
    { 105, "osc1_pan", "VCO I Pan", 2, 1.0f, "" },
    { 106, "osc2_pan", "VCO II Pan", 2, 1.0f, "" },
    { 107, "stereo_width", "Stereo Width", 0, 2.0f, "" },
    { 236, "sub_octave", "SUB Octave", 2, 2.0f, "oct" },
    { 237, "sub_phase", "SUB Phase", 2, 360.0f, "deg" },
    { 238, "sub_level", "SUB Level", 2, 1.0f, "" },
    { 903, "filter_vowel", "Filter Vowel", 5, 4.0f, "vowel" },
    { 912, "filter2_cutoff", "Filter 2 Cutoff", 5, 12.0f, "oct" },
    { 913, "filter2_resonance", "Filter 2 Resonance", 5, 1.0f, "" },
    { 914, "filter2_drive", "Filter 2 Drive", 5, 24.0f, "dB" },
    { 915, "filter2_key_tracking", "Filter 2 Key Track", 5, 1.0f, "" },
    { 916, "filter_mix", "Filter Mix", 5, 1.0f, "" },
    { 917, "filter2_mix", "Filter 2 Mix", 5, 1.0f, "" },
    { 1718, "classic_arp_rate", "ARP Rate", 7, 15.0f, "step" },
    { 1719, "classic_arp_length", "ARP Length", 7, 99.0f, "%" },
    { 1720, "classic_arp_swing", "ARP Swing", 7, 100.0f, "%" },
    { 1721, "classic_arp_octave", "ARP Octave", 7, 3.0f, "oct" },
    { 1722, "classic_arp_humanity", "ARP Humanity", 7, 100.0f, "%" },
    { 1723, "classic_arp_life", "ARP Life", 7, 100.0f, "%" },
    { 1724, "classic_arp_key_velocity", "ARP Key Velocity", 7, 100.0f, "%" },
    { 1725, "classic_arp_groove", "ARP Groove", 7, 100.0f, "%" },
};

// The effect arrays hold 100 parameters together, which over 16 slots makes 1600 ids; these 126
// rows bring the total to 1726.
static_assert (std::size (fixedTargets) == 126);

//==============================================================================
// Effect-slot parameter blocks. Each is laid out for slots 1-8 from id A and
// for slots 9-16 from id B, k parameters per slot.
struct FxParameter
{
    // Follows "fx_slot_NN_" in the parameter id. The length check in buildFxTexts allows at most
    // 43 characters, as 43 + 12 is still below 56.
    const char* suffix;
    const char* labelSuffix;
    // Sets both bounds, since the builder stores -max as the minimum: a delay time of 8000 ms
    // gives a range of -8000 to 8000.
    float max;
    const char* unit;
};

// Position decides the id: entry j of slot s (1-8) is 108 + (s - 1) * 7 + j, so reordering entries
// gives existing ids another meaning. An eighth entry would move the start of slot 8 from 157 to
// 164, where the reverb block begins.
constexpr FxParameter shimmerParameters[] = {
    { "shimmer_mix", "Mix", 1.0f, "" },
    { "shimmer_size", "Size", 1.0f, "" },
    { "shimmer_decay", "Decay", 29.2f, "s" },
    { "shimmer_shimmer", "Shimmer", 1.0f, "" },
    { "shimmer_diffusion", "Diffusion", 1.0f, "" },
    { "shimmer_tone", "Tone", 1.0f, "" },
    { "shimmer_motion", "Motion", 1.0f, "" },
};

// The nine entries take 72 ids for slots 1-8, 164 to 235. That range and the divisor 9 are written
// as literals in the functions below and have to follow a change of length here.
constexpr FxParameter algorithmicReverbParameters[] = {
    { "reverb_mix", "Reverb Mix", 1.0f, "" },
    { "reverb_size", "Reverb Size", 1.0f, "" },
    { "reverb_decay", "Reverb Decay", 29.2f, "s" },
    { "reverb_diffusion", "Reverb Diffusion", 1.0f, "" },
    { "reverb_damping", "Reverb Damping", 1.0f, "" },
    { "reverb_modulation", "Reverb Modulation", 1.0f, "" },
    { "reverb_pre_delay", "Reverb Pre-Delay", 250.0f, "ms" },
    { "reverb_low_cut", "Reverb Low Cut", 980.0f, "Hz" },
    { "reverb_high_cut", "Reverb High Cut", 20000.0f, "Hz" },
};

constexpr FxParameter stereoDelayParameters[] = {
    { "delay_mix", "Delay Mix", 1.0f, "" },
    { "delay_feedback", "Delay Feedback", 1.0f, "" },
    { "delay_cross_feedback", "Delay Cross Feedback", 1.0f, "" },
    { "delay_free_time_left", "Delay Left Time", 8000.0f, "ms" },
    { "delay_free_time_right", "Delay Right Time", 8000.0f, "ms" },
    { "delay_free_time_common", "Delay Time", 8000.0f, "ms" },
    { "delay_low_cut", "Delay Low Cut", 1980.0f, "Hz" },
    { "delay_high_cut", "Delay High Cut", 21500.0f, "Hz" },
    { "delay_width", "Delay Width", 2.0f, "" },
    { "delay_ducking", "Delay Duck", 1.0f, "" },
};

// A block of its own rather than part of shimmerParameters, with one id per slot: 319 to 326 for
// slots 1-8. isShimmerShiftSlotTarget covers just these and their slot 9-16 counterparts.
constexpr FxParameter shimmerShiftParameters[] = {
    { "shimmer_shift_semitones", "Shimmer Shift", 24.0f, "st" },
};

constexpr FxParameter distortionParameters[] = {
    { "distortion_drive", "Distortion Drive", 1.0f, "" },
    { "distortion_bias", "Distortion Bias", 2.0f, "" },
    { "distortion_tone", "Distortion Tone", 2.0f, "" },
    { "distortion_dynamics", "Distortion Dynamics", 1.0f, "" },
    { "distortion_mix", "Distortion Mix", 1.0f, "" },
    { "distortion_pre_cutoff", "Distortion Pre Cutoff", 19980.0f, "Hz" },
    { "distortion_pre_q", "Distortion Pre Q", 17.65f, "" },
    { "distortion_post_cutoff", "Distortion Post Cutoff", 19980.0f, "Hz" },
    { "distortion_post_q", "Distortion Post Q", 17.65f, "" },
};

constexpr FxParameter characterParameters[] = {
    { "character_amount", "Character", 1.0f, "" },
};

// getMicroGrainTargetParameter returns positions in this array, from 0 for activity to 10 for
// trigger sensitivity, so the order here is part of that function's result.
constexpr FxParameter microGrainParameters[] = {
    { "micro_grain_activity", "Micro Grain Activity", 1.0f, "" },
    { "micro_grain_repeats", "Micro Grain Repeats", 1.0f, "" },
    { "micro_grain_shape", "Micro Grain Shape", 1.0f, "" },
    { "micro_grain_time", "Micro Grain Time", 1.0f, "" },
    { "micro_grain_mix", "Micro Grain Mix", 1.0f, "" },
    { "micro_grain_mod_rate", "Micro Grain Mod Rate", 8.0f, "oct" },
    { "micro_grain_mod_depth", "Micro Grain Mod Depth", 1.0f, "" },
    { "micro_grain_space", "Micro Grain Space", 1.0f, "" },
    { "micro_grain_filter_cutoff", "Micro Grain Cutoff", 10.0f, "oct" },
    { "micro_grain_filter_resonance", "Micro Grain Resonance", 11.5f, "" },
    { "micro_grain_trigger_sensitivity", "Micro Grain Sensitivity", 1.0f, "" },
};

// Some suffixes repeat ids of fixed rows, but the slot prefix keeps the final texts apart: target
// 23 is "filter_cutoff", while target 495 is "fx_slot_01_filter_cutoff".
constexpr FxParameter multimodeFilterParameters[] = {
    { "filter_cutoff", "Filter Cutoff", 120.0f, "st" },
    { "filter_resonance", "Filter Resonance", 1.0f, "" },
    { "filter_drive", "Filter Drive", 1.0f, "" },
    { "filter_key_track", "Filter Key Track", 1.0f, "" },
    { "filter_mix", "Filter Mix", 1.0f, "" },
};

// getPingPongDelayTargetParameter returns positions in this array, from 0 for the mix to 8 for the
// character amount.
constexpr FxParameter pingPongParameters[] = {
    { "ping_pong_mix", "Ping Pong Mix", 1.0f, "" },
    { "ping_pong_feedback", "Ping Pong Feedback", 1.0f, "" },
    { "ping_pong_cross", "Ping Pong Cross Feedback", 1.0f, "" },
    { "ping_pong_time", "Ping Pong Time", 8000.0f, "ms" },
    { "ping_pong_low_cut", "Ping Pong Low Cut", 1980.0f, "Hz" },
    { "ping_pong_high_cut", "Ping Pong High Cut", 21500.0f, "Hz" },
    { "ping_pong_width", "Ping Pong Width", 2.0f, "" },
    { "ping_pong_ducking", "Ping Pong Duck", 1.0f, "" },
    { "ping_pong_char_amt", "Ping Pong Character", 1.0f, "" },
};

// With 24 entries per slot this block takes 192 ids in each half: 607 to 798 for slots 1-8 and
// 1414 to 1605 for slots 9-16.
constexpr FxParameter ottParameters[] = {
    { "ott_depth", "OTT Depth", 1.0f, "" },
    { "ott_time", "OTT Time", 2.0f, "" },
    { "ott_in_gain", "OTT In Gain", 48.0f, "dB" },
    { "ott_out_gain", "OTT Out Gain", 48.0f, "dB" },
    { "ott_upwd", "OTT Upward", 1.0f, "" },
    { "ott_dnwd", "OTT Downward", 1.0f, "" },
    { "ott_low_gain", "OTT Low Gain", 48.0f, "dB" },
    { "ott_mid_gain", "OTT Mid Gain", 48.0f, "dB" },
    { "ott_high_gain", "OTT High Gain", 48.0f, "dB" },
    { "ott_low_cross", "OTT Low Crossover", 920.0f, "Hz" },
    { "ott_high_cross", "OTT High Crossover", 11300.0f, "Hz" },
    { "ott_mix", "OTT Mix", 1.0f, "" },
    { "ott_low_below_thr", "OTT Low Below Threshold", 80.0f, "dB" },
    { "ott_low_above_thr", "OTT Low Above Threshold", 80.0f, "dB" },
    { "ott_low_up_str", "OTT Low Up Strength", 1.0f, "" },
    { "ott_low_down_str", "OTT Low Down Strength", 1.0f, "" },
    { "ott_mid_below_thr", "OTT Mid Below Threshold", 80.0f, "dB" },
    { "ott_mid_above_thr", "OTT Mid Above Threshold", 80.0f, "dB" },
    { "ott_mid_up_str", "OTT Mid Up Strength", 1.0f, "" },
    { "ott_mid_down_str", "OTT Mid Down Strength", 1.0f, "" },
    { "ott_high_below_thr", "OTT High Below Threshold", 80.0f, "dB" },
    { "ott_high_above_thr", "OTT High Above Threshold", 80.0f, "dB" },
    { "ott_high_up_str", "OTT High Up Strength", 1.0f, "" },
    { "ott_high_down_str", "OTT High Down Strength", 1.0f, "" },
};

constexpr FxParameter bbdChorusParameters[] = {
    { "bbd_width", "BBD Chorus Width", 1.0f, "" },
    { "bbd_mix", "BBD Chorus Mix", 1.0f, "" },
};

constexpr FxParameter rotaryParameters[] = {
    { "rotary_width", "Rotary Width", 1.0f, "" },
    { "rotary_balance", "Rotary Balance", 2.0f, "" },
    { "rotary_mix", "Rotary Mix", 1.0f, "" },
};

constexpr FxParameter cassetteParameters[] = {
    { "cassette_drive", "Cassette Drive", 1.0f, "" },
    { "cassette_bias", "Cassette Bias", 2.0f, "" },
    { "cassette_wow", "Cassette Wow", 1.0f, "" },
    { "cassette_flutter", "Cassette Flutter", 1.0f, "" },
    { "cassette_age", "Cassette Age", 1.0f, "" },
    { "cassette_noise", "Cassette Noise", 1.0f, "" },
    { "cassette_high_loss", "Cassette High Loss", 1.0f, "" },
    { "cassette_mix", "Cassette Mix", 1.0f, "" },
};

// Kept apart from multimodeFilterParameters, whose ids 495 to 534 are followed directly by the
// ping-pong block. isMultimodeFilterSlotTarget joins the two ranges again.
constexpr FxParameter vowelParameters[] = {
    { "filter_vowel", "Filter Vowel", 4.0f, "vowel" },
};

// The two starts are independent because the ids of slots 9-16 do not continue those of slots 1-8.
// Each start covers 8 * count ids; for the reverb these are 164 to 235 and 974 to 1045.
struct FxBlock
{
    std::uint32_t firstLow;  // A: slots 1-8
    std::uint32_t firstHigh; // B: slots 9-16
    // Not owned; points at one of the constant arrays above, which live as long as the program.
    const FxParameter* parameters;
    std::uint32_t count;     // k
};

// Takes the array by reference so that N is deduced from it, which keeps count equal to the real
// number of entries.
template <std::size_t N>
constexpr FxBlock makeBlock (std::uint32_t a, std::uint32_t b, const FxParameter (&parameters)[N])
{
    return { a, b, parameters, static_cast<std::uint32_t> (N) };
}

// Starts must leave room for 8 * count ids: shimmer runs from 108 to 108 + 56 - 1 = 163, and
// reverb follows at 164. The low half leaves out 236 to 238 and 903, which are fixed rows, while
// the high half runs from 918 to 1717 without a gap. buildDescriptors rejects overlaps and holes.
constexpr FxBlock fxBlocks[] = {
    makeBlock (108, 918, shimmerParameters),
    makeBlock (164, 974, algorithmicReverbParameters),
    makeBlock (239, 1046, stereoDelayParameters),
    makeBlock (319, 1126, shimmerShiftParameters),
    makeBlock (327, 1134, distortionParameters),
    makeBlock (399, 1206, characterParameters),
    makeBlock (407, 1214, microGrainParameters),
    makeBlock (495, 1302, multimodeFilterParameters),
    makeBlock (535, 1342, pingPongParameters),
    makeBlock (607, 1414, ottParameters),
    makeBlock (799, 1606, bbdChorusParameters),
    makeBlock (815, 1622, rotaryParameters),
    makeBlock (839, 1646, cassetteParameters),
    makeBlock (904, 1710, vowelParameters),
};

//==============================================================================
// Compile-time construction of the effect-slot texts ("fx_slot_03_ott_depth",
// "FX Slot 3 OTT Depth") so that the whole table is constant data.
constexpr std::size_t maxTextLength = 56;

// Backing storage for the two generated strings of one target, 112 bytes in all. The zero
// initialisation leaves both as empty strings for ids that no effect block covers.
struct TargetText
{
    char parameterId[maxTextLength] {};
    char label[maxTextLength] {};
};

// Appends to a caller's buffer during constant evaluation. It does not own the buffer or check its
// size, so the caller has to prove beforehand that the text fits, as buildFxTexts does.
struct TextWriter
{
    char* buffer;
    std::size_t length = 0;

    constexpr void append (const char* text)
    {
        for (; *text != 0; ++text)
            buffer[length++] = *text;
        // The terminator is not counted in length, so the next append overwrites it and the text
        // is complete after each step.
        buffer[length] = 0;
    }

    // Handles numbers of one or two digits, enough for slots 1 to 16. With twoDigits, 3 becomes
    // "03" as the parameter id needs; without it, 3 becomes "3" for the label, and 16 gives "16"
    // either way.
    constexpr void appendNumber (std::uint32_t number, bool twoDigits)
    {
        if (number >= 10 || twoDigits)
            buffer[length++] = static_cast<char> ('0' + number / 10);
        buffer[length++] = static_cast<char> ('0' + number % 10);
        buffer[length] = 0;
    }
};

// Counts characters without the terminator. It stands in for std::strlen, which standard C++ does
// not make usable in constant expressions.
constexpr std::size_t textLength (const char* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

using TextTable = std::array<TargetText, numTargets>;

// Calls visit (id, slot, parameter) for every effect-slot target.
template <typename Visitor>
constexpr void forEachFxTarget (Visitor&& visit)
{
    // Visits by block, then slot, then parameter, so ids do not arrive in ascending order. Both
    // builders go through this loop, which makes them agree on the id of every effect target.
    for (const auto& block : fxBlocks)
    {
        for (std::uint32_t slot = 1; slot <= 16; ++slot)
        {
            // For the OTT block, slot 3 starts at 607 + 2 * 24 = 655, so 655 is its depth; slot 9
            // starts the high half at 1414 + 0 * 24.
            const auto first = slot <= 8 ? block.firstLow + (slot - 1) * block.count
                                         : block.firstHigh + (slot - 9) * block.count;

            for (std::uint32_t j = 0; j < block.count; ++j)
                visit (first + j, slot, block.parameters[j]);
        }
    }
}

// Fills the text table at the same index that the descriptor will have, so buildDescriptors can
// find a target's strings by id alone.
constexpr TextTable buildFxTexts()
{
    TextTable texts {};

    // The 12 in the check is made up of 8 prefix characters, up to 2 digits, 1 separator and the
    // terminator. For "micro_grain_trigger_sensitivity" that is 31 + 12 = 43, well below 56.
    forEachFxTarget ([&texts] (std::uint32_t id, std::uint32_t slot, const FxParameter& parameter)
    {
        // Both texts must fit with their terminator; a failure here stops compilation.
        if (textLength (parameter.suffix) + 12 >= maxTextLength
            || textLength (parameter.labelSuffix) + 12 >= maxTextLength)
            throw "effect-slot target text too long";

        auto& text = texts[id];
        TextWriter parameterId { text.parameterId };
        parameterId.append ("fx_slot_");
        parameterId.appendNumber (slot, true);
        parameterId.append ("_");
        parameterId.append (parameter.suffix);

        TextWriter label { text.label };
        label.append ("FX Slot ");
        label.appendNumber (slot, false);
        label.append (" ");
        label.append (parameter.labelSuffix);
    });

    return texts;
}

// Has to be a named constant with static storage, because the descriptors keep pointers into these
// character arrays and a constexpr table may not point at temporaries.
constexpr TextTable fxTexts = buildFxTexts();

using DescriptorTable = std::array<TargetDescriptor, numTargets>;

// Merges the fixed rows and the expanded effect blocks into one table indexed by id. The filled
// flags record which ids have a row, something the zero-initialised descriptors alone could not
// tell, as 0 is a real id.
constexpr DescriptorTable buildDescriptors()
{
    DescriptorTable table {};
    std::array<bool, numTargets> filled {};

    for (const auto& row : fixedTargets)
    {
        // Amp level, id 0, is the one target that cannot go negative; master coarse, for example,
        // gets -48 to 48.
        const auto min = row.id == 0 ? 0.0f : -row.max;
        table[row.id] = { row.id, row.parameterId, row.label, row.group, min, row.max, row.unit };
        filled[row.id] = true;
    }

    forEachFxTarget ([&] (std::uint32_t id, std::uint32_t, const FxParameter& parameter)
    {
        // Reached when a block runs into a fixed row or into another block. Since the function is
        // evaluated at compile time, the throw becomes a build error.
        if (filled[id])
            throw "overlapping target ids";

        table[id] = { id, fxTexts[id].parameterId, fxTexts[id].label,
                      static_cast<std::uint32_t> (TargetGroup::Effect),
                      -parameter.max, parameter.max, parameter.unit };
        filled[id] = true;
    });

    // Finds ids that nobody claimed. A repeated id in fixedTargets also ends here: the later row
    // overwrites the earlier one, and because 126 fixed rows and 1600 effect targets exactly match
    // numTargets, some other id stays empty.
    for (bool isFilled : filled)
        if (! isFilled)
            throw "target id without a row";

    return table;
}

constexpr DescriptorTable targetTable = buildDescriptors();

constexpr bool idsEqualRowIndices()
{
    for (std::size_t i = 0; i < targetTable.size(); ++i)
        if (targetTable[i].id != i)
            return false;
    return true;
}

// findTargetDescriptor and getEngineParameterId index the table with the target id without
// comparing it with the row's id, so this equality has to hold.
static_assert (idsEqualRowIndices());

//==============================================================================
constexpr bool inRange (std::uint32_t t, std::uint32_t first, std::uint32_t last) noexcept
{
    // Both ends belong to the range.
    return t >= first && t <= last;
}

// Gives the index that the range tests below work on. Ids of slots 9-16 lose their half here, so
// code that needs the real slot has to look at the original target as well.
std::uint32_t folded (TargetID target) noexcept
{
    return legacyEquivalentFxTarget (target).index();
}

// Pairs a target id with the parameter id to use in place of the one in its table row.
struct HostParameterAlias
{
    std::uint32_t target;
    const char* parameterId;
};

// Targets whose row names an id that the parameter layout does not have,
// with the host parameter the engine reads and modulates for them.
constexpr HostParameterAlias hostParameterAliases[] = {
    { 84, "osc1_unison_detune" },
    { 85, "osc1_unison_spread" },
    { 86, "osc1_unison_blend" },
    { 87, "osc2_unison_detune" },
    { 88, "osc2_unison_spread" },
    { 89, "osc2_unison_blend" },
    { 93, "nuvra_arp_octave_range" },
    { 96, "nuvra_arp_manual_root" },
    { 97, "nuvra_arp_time_warp" },
    { 98, "osc1_unison_voices" },
    { 99, "osc2_unison_voices" },
};
} // namespace

//==============================================================================
const TargetDescriptor* getTargetTable() noexcept
{
    // The table has numTargets rows and lives as long as the program.
    return targetTable.data();
}

const TargetDescriptor* findTargetDescriptor (TargetID target) noexcept
{
    // Validity is tested before indexing, so an invalid id gives null instead of an access outside
    // the table.
    return target.isValid() ? &targetTable[target.index()] : nullptr;
}

// Maps a target of slots 9-16 to the same parameter eight slots lower and returns other targets
// unchanged. Three shifts are needed because the low ids are interrupted by fixed rows while the
// high ids are continuous.
TargetID legacyEquivalentFxTarget (TargetID target) noexcept
{
    const auto t = target.index();

    // Shimmer and reverb: 918 becomes 108 and 1045 becomes 235.
    if (inRange (t, 918, 1045))
        return TargetID (static_cast<std::int32_t> (t - 810));
    // Stereo delay up to cassette. The shift is smaller by 3 because the low half skips the SUB
    // targets 236 to 238; 1046 becomes 239.
    if (inRange (t, 1046, 1709))
        return TargetID (static_cast<std::int32_t> (t - 807));
    // The vowel block. The low half also skips the fixed target 903, which takes one more off the
    // shift; 1710 becomes 904.
    if (inRange (t, 1710, 1717))
        return TargetID (static_cast<std::int32_t> (t - 806));
    return target;
}

bool isFxSlotTarget (TargetID target) noexcept
{
    const auto t = folded (target);
    // The holes between the three ranges are fixed rows, 236 to 238 for SUB and 903 for the filter
    // vowel, and do not belong to a slot.
    return inRange (t, 108, 235) || inRange (t, 239, 902) || inRange (t, 904, 911);
}

// Each test in this group names the slot 1-8 range of one block, firstLow to firstLow + 8 * count
// - 1, and folding makes it hold for slots 9-16 too. Target 974 folds to 164 and so counts as
// reverb. The limits repeat fxBlocks by hand, so a moved or resized block needs its range changed
// here as well.
bool isAlgorithmicReverbSlotTarget (TargetID target) noexcept   { return inRange (folded (target), 164, 235); }
bool isStereoDelaySlotTarget (TargetID target) noexcept         { return inRange (folded (target), 239, 318); }
bool isShimmerShiftSlotTarget (TargetID target) noexcept        { return inRange (folded (target), 319, 326); }
bool isFlexibleDistortionSlotTarget (TargetID target) noexcept  { return inRange (folded (target), 327, 398); }
bool isFxCharacterSlotTarget (TargetID target) noexcept         { return inRange (folded (target), 399, 406); }
bool isMicroGrainSlotTarget (TargetID target) noexcept          { return inRange (folded (target), 407, 494); }
bool isPingPongDelaySlotTarget (TargetID target) noexcept       { return inRange (folded (target), 535, 606); }
bool isOttSlotTarget (TargetID target) noexcept                 { return inRange (folded (target), 607, 798); }
bool isBbdChorusSlotTarget (TargetID target) noexcept           { return inRange (folded (target), 799, 814); }
bool isRotarySlotTarget (TargetID target) noexcept              { return inRange (folded (target), 815, 838); }
bool isCassetteSlotTarget (TargetID target) noexcept            { return inRange (folded (target), 839, 902); }
bool isMultimodeFilterVowelSlotTarget (TargetID target) noexcept { return inRange (folded (target), 904, 911); }

// Accepts the five main filter parameters and the separate vowel block, so a vowel target
// satisfies both this test and isMultimodeFilterVowelSlotTarget.
bool isMultimodeFilterSlotTarget (TargetID target) noexcept
{
    const auto t = folded (target);
    return inRange (t, 495, 534) || inRange (t, 904, 911);
}

// Returns the slot from 1 to 16, or 0 for a target outside the effect slots. The slot within a
// half comes from the folded id, and the half from the original one. Target 1353 folds to 546,
// which gives (546 - 535) / 9 + 1 = 2, and the offset of 8 makes it slot 10.
int getFxSlotIdForTarget (TargetID target) noexcept
{
    if (! isFxSlotTarget (target))
        return 0;

    const auto t = static_cast<int> (folded (target));
    // Read from the original index, as folding has removed the difference. Fixed targets from 1718
    // up would pass this comparison too, but the early return has already dealt with them.
    const int offset = target.index() >= 918 ? 8 : 0;

    // Each divisor is the number of parameters per slot in that block, and integer division drops
    // the position inside the slot. One-parameter blocks need no division: 399 - 398 is slot 1.
    // The ranges do not overlap, so the order of the tests does not affect the result.
    auto slot = [&]() -> int
    {
        if (inRange (static_cast<std::uint32_t> (t), 904, 911)) return t - 903;
        if (inRange (static_cast<std::uint32_t> (t), 535, 606)) return (t - 535) / 9 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 607, 798)) return (t - 607) / 24 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 799, 814)) return (t - 799) / 2 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 815, 838)) return (t - 815) / 3 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 839, 902)) return (t - 839) / 8 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 495, 534)) return (t - 495) / 5 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 407, 494)) return (t - 407) / 11 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 399, 406)) return t - 398;
        if (inRange (static_cast<std::uint32_t> (t), 327, 398)) return (t - 327) / 9 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 239, 318)) return (t - 239) / 10 + 1;
        if (inRange (static_cast<std::uint32_t> (t), 319, 326)) return t - 318;
        if (inRange (static_cast<std::uint32_t> (t), 164, 235)) return (t - 164) / 9 + 1;
        // Only shimmer, 108 to 163, is left at this point, because isFxSlotTarget has excluded
        // everything that is not a slot target.
        return (t - 108) / 7 + 1;
    }();

    return slot + offset;
}

// Gives the position in pingPongParameters, 0 to 8. Target 1353 folds to 546, and (546 - 535) % 9
// = 2 is the cross feedback. Other targets also produce a number in that range, so the result has
// meaning only where isPingPongDelaySlotTarget holds.
int getPingPongDelayTargetParameter (TargetID target) noexcept
{
    const auto t = static_cast<int> (folded (target));
    // In C++ the remainder of a negative number is negative or zero; adding 9 and reducing again
    // keeps ids below 535 within 0 to 8.
    return ((t - 535) % 9 + 9) % 9;
}

// Works like the ping-pong version with 11 entries per slot: target 430 gives (430 - 407) % 11 =
// 1, the repeats of slot 3. The result is meaningful only for targets that pass
// isMicroGrainSlotTarget.
int getMicroGrainTargetParameter (TargetID target) noexcept
{
    const auto t = static_cast<int> (folded (target));
    return ((t - 407) % 11 + 11) % 11;
}

// Null means that the target has no alias, not that it is invalid; getEngineParameterId then falls
// back to the table row.
const char* findHostParameterAlias (TargetID target) noexcept
{
    for (const auto& alias : hostParameterAliases)
        if (alias.target == target.index())
            return alias.parameterId;

    return nullptr;
}

// Returns the id for the target's own slot, without folding: target 1342 gives
// "fx_slot_09_ping_pong_mix". The string is constant data that the caller must not free.
const char* getEngineParameterId (TargetID target) noexcept
{
    if (! target.isValid())
        return nullptr;

    // The alias has to win over the row: target 93 is "nuvra_arp_octave" in the table, but
    // "nuvra_arp_octave_range" is returned.
    if (const auto* alias = findHostParameterAlias (target))
        return alias;

    return targetTable[target.index()].parameterId;
}

} // namespace marlume::modulation
