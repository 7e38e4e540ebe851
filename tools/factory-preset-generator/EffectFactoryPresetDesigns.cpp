/*
 * Describes the effect edition's presets as small functions, each writing one chain into a
 * PresetStateBuilder, and lists them in a table with pack, name, category and tags. A design adds
 * its effects in chain order and keeps the slot that addEffect returns for its setSlot and
 * chooseSlot calls. Routes name their target by full text instead, fx_slot_01_ for the first
 * effect added and fx_slot_02_ for the second, so moving an addEffect call means changing those
 * texts too. Both tables are built on the first call and shared from then on.
 */
#include "tools/factory-preset-generator/FactoryPresetDesigns.h"

#include "tools/factory-preset-generator/PresetStateBuilder.h"

/*
    The effect edition's factory pack, "Workbench": a starting point for
    each of the eleven effects, and a few chains that show the rack on an
    input signal (a plate, a tape echo, a driven speaker, a moving filter, a
    lo-fi memory, a grain cloud into shimmer ...). Most put a macro or an LFO
    on their main control. Every design starts from the edition's default
    state (an empty rack at unity output) and sets only what the chain needs.

    Levels. Each preset is rendered on two generated inputs, a percussive
    pattern and a sustained chord (the effect edition's factory-pack test
    makes and measures them), and sits within 3 dB of the input's RMS on
    both: a musician switching presets hears the effect, not a jump in
    level. Where an effect changes the level (drive, compression, a wet
    mix that sums with the dry signal), its output trim makes up the
    difference, the last slot's trim when a chain adds up.
*/

namespace marlume::tools
{
namespace
{
using B = PresetStateBuilder;

// Source numbers for route. nameMacro counts from zero instead, so macro1 (8) goes with nameMacro
// (0) and macro2 (9) with nameMacro (1).
constexpr int lfo1 = 4, lfo2 = 5, macro1 = 8, macro2 = 9;

//==============================================================================
// The first four: chains of two effects with a macro or an LFO.

void quietPlate (B& b)
{
    const auto s = b.addEffect ("algorithmic_reverb");
    b.chooseSlot (s, "reverb_mode", "Plate").setSlot (s, "reverb_mix", 0.28f).setSlot (s, "reverb_size", 0.5f);
    b.setSlot (s, "reverb_decay", 2.1f).setSlot (s, "reverb_damping", 0.5f);
    b.setSlot (s, "output_gain", 0.4f);
    // The route ends on the same reverb_mix that is set above: the slot value is the starting
    // point and the macro moves it from there.
    b.route (macro1, "fx_slot_01_reverb_mix", 0.5f).nameMacro (0, "Wet");
}

void copperEcho (B& b)
{
    const auto echo = b.addEffect ("stereo_delay");
    // The two sides repeat at different times. At 120 BPM a dotted eighth is 375 ms on the left
    // and a quarter is 500 ms on the right.
    b.chooseSlot (echo, "delay_time_mode", "Sync").chooseSlot (echo, "delay_sync_division_left", "1/8D");
    b.chooseSlot (echo, "delay_sync_division_right", "1/4").setSlot (echo, "delay_mix", 0.3f);
    b.setSlot (echo, "delay_feedback", 0.42f).setSlot (echo, "delay_high_cut", 5200.0f).setSlot (echo, "delay_low_cut", 180.0f);

    // The tape follows the echo, so the dry signal and the repeats both get its drive and wow. As
    // the last slot it also carries the trim for the whole chain.
    const auto tape = b.addEffect ("cassette");
    b.setSlot (tape, "cassette_drive", 0.3f).setSlot (tape, "cassette_wow", 0.25f).setSlot (tape, "cassette_flutter", 0.2f);
    b.setSlot (tape, "cassette_noise", 0.04f).setSlot (tape, "cassette_mix", 0.7f);
    b.setSlot (tape, "output_gain", -1.8f);
    // This goes back to slot 01, the echo, although the lines above it set the tape in slot 02.
    b.route (macro1, "fx_slot_01_delay_feedback", 0.35f).nameMacro (0, "Repeats");
}

void rustedCone (B& b)
{
    const auto drive = b.addEffect ("flexible_distortion");
    b.chooseSlot (drive, "distortion_mode", "Tube").setSlot (drive, "distortion_drive", 0.45f);
    b.setSlot (drive, "distortion_mix", 0.8f).setSlot (drive, "distortion_tone", -0.2f);

    // The band-pass sits after the drive and so also shapes the harmonics the tube adds. Its mix
    // of 0.5 lets part of the unfiltered drive through.
    const auto band = b.addEffect ("multimode_filter");
    b.chooseSlot (band, "filter_model", "BP").setSlot (band, "filter_cutoff", 1600.0f).setSlot (band, "filter_resonance", 0.3f);
    b.setSlot (band, "filter_mix", 0.5f);
    b.setSlot (band, "output_gain", -2.8f);
    // One macro for each slot: the first moves the distortion, the second the filter's cutoff.
    b.route (macro1, "fx_slot_01_distortion_drive", 0.4f).route (macro2, "fx_slot_02_filter_cutoff", 0.3f, true);
    b.nameMacro (0, "Drive").nameMacro (1, "Tone");
}

void tidalSweep (B& b)
{
    const auto sweep = b.addEffect ("multimode_filter");
    b.chooseSlot (sweep, "filter_model", "Formant").setSlot (sweep, "filter_cutoff", 900.0f);
    b.setSlot (sweep, "filter_resonance", 0.35f);
    // set takes a whole parameter id, as the LFO belongs to no slot. This is the LFO's own depth;
    // the 0.45 below is the depth of its route to the cutoff.
    b.set ("lfo1_depth", 0.6f);
    b.route (lfo1, "fx_slot_01_filter_cutoff", 0.45f, true);

    const auto wide = b.addEffect ("bbd_chorus");
    b.setSlot (wide, "bbd_mode_i", 1.0f).setSlot (wide, "bbd_mode_ii", 0.0f).setSlot (wide, "bbd_mix", 0.35f);
    // By far the largest trim here, making up for what the chain takes away. A change to the
    // filter or the chorus mix calls for measuring the level again.
    b.setSlot (wide, "output_gain", 14.2f);
}

//==============================================================================
// One effect each.

void sliceStutter (B& b)
{
    const auto g = b.addEffect ("micro_grain");
    b.chooseSlot (g, "micro_grain_algorithm", "Slice Chain").chooseSlot (g, "micro_grain_variation", "B");
    // The three micro grain designs all choose the Audio trigger, which suits a rack that is fed
    // by an input signal.
    b.chooseSlot (g, "micro_grain_trigger_source", "Audio").chooseSlot (g, "micro_grain_time_mode", "Sync");
    b.setSlot (g, "micro_grain_time", 0.5f).setSlot (g, "micro_grain_activity", 0.7f).setSlot (g, "micro_grain_repeats", 0.55f);
    b.setSlot (g, "micro_grain_mix", 0.5f).setSlot (g, "micro_grain_space", 0.15f);
    b.setSlot (g, "output_gain", 2.9f);
    b.route (macro1, "fx_slot_01_micro_grain_activity", 0.3f).nameMacro (0, "Activity");
}

void cloudVeil (B& b)
{
    const auto g = b.addEffect ("micro_grain");
    b.chooseSlot (g, "micro_grain_algorithm", "Cloud Veil").chooseSlot (g, "micro_grain_variation", "A");
    // The grains bring a hall of their own, so the preset needs no reverb in a second slot.
    b.chooseSlot (g, "micro_grain_trigger_source", "Audio").chooseSlot (g, "micro_grain_space_mode", "Large Hall");
    b.setSlot (g, "micro_grain_activity", 0.8f).setSlot (g, "micro_grain_shape", 0.7f).setSlot (g, "micro_grain_mix", 0.55f);
    b.setSlot (g, "micro_grain_space", 0.5f).setSlot (g, "micro_grain_mod_depth", 0.25f).setSlot (g, "micro_grain_mod_rate", 0.4f);
    b.setSlot (g, "micro_grain_filter_cutoff", 9000.0f);
    b.setSlot (g, "output_gain", 3.4f);
    b.route (macro1, "fx_slot_01_micro_grain_mix", 0.4f).nameMacro (0, "Cloud");
}

void haloBloom (B& b)
{
    const auto s = b.addEffect ("shimmer_reverb");
    b.setSlot (s, "shimmer_mix", 0.3f).setSlot (s, "shimmer_size", 0.75f).setSlot (s, "shimmer_decay", 6.0f);
    b.setSlot (s, "shimmer_shimmer", 0.45f).setSlot (s, "shimmer_tone", 0.45f).setSlot (s, "shimmer_motion", 0.3f);
    b.setSlot (s, "output_gain", 0.7f);
    // The ids are the effect's prefix and then the parameter, hence the doubled word. The macro
    // raises the shimmer inside the reverb and leaves the balance with the dry signal,
    // shimmer_mix, alone.
    b.route (macro1, "fx_slot_01_shimmer_shimmer", 0.4f).nameMacro (0, "Shimmer");
}

void glueSqueeze (B& b)
{
    const auto o = b.addEffect ("ott");
    // Downward compression is set stronger than upward, 0.8 against 0.5. The mix below 1 keeps
    // some of the uncompressed signal.
    b.setSlot (o, "ott_depth", 0.35f).setSlot (o, "ott_time", 1.2f).setSlot (o, "ott_upwd", 0.5f).setSlot (o, "ott_dnwd", 0.8f);
    // OTT trims with its own output gain; the slot's trim does not reach it.
    b.setSlot (o, "ott_mix", 0.8f).setSlot (o, "ott_out_gain", 2.2f);
    b.route (macro1, "fx_slot_01_ott_depth", 0.5f).nameMacro (0, "Depth");
}

void silverChorus (B& b)
{
    const auto c = b.addEffect ("bbd_chorus");
    // The two modes are switches written as 0 or 1. Both are on here, where Tidal Sweep and Lo-Fi
    // Memory use the first alone.
    b.setSlot (c, "bbd_mode_i", 1.0f).setSlot (c, "bbd_mode_ii", 1.0f).setSlot (c, "bbd_width", 0.9f).setSlot (c, "bbd_mix", 0.5f);
    // Zero is unity for the trim, which takes negative and positive values.
    b.setSlot (c, "output_gain", 0.0f);
    b.route (macro1, "fx_slot_01_bbd_mix", 0.5f).nameMacro (0, "Depth");
}

void nightLowPass (B& b)
{
    const auto f = b.addEffect ("multimode_filter");
    b.chooseSlot (f, "filter_model", "LP 24").setSlot (f, "filter_cutoff", 1400.0f).setSlot (f, "filter_resonance", 0.45f);
    b.setSlot (f, "filter_drive", 0.15f);
    b.set ("lfo2_depth", 0.5f);
    // Two sources share one cutoff: the LFO sways it around its place, and the macro below opens
    // it from the low 1400 set above.
    b.route (lfo2, "fx_slot_01_filter_cutoff", 0.25f, true);
    b.route (macro1, "fx_slot_01_filter_cutoff", 0.6f).nameMacro (0, "Open");
    b.setSlot (f, "output_gain", 0.7f);
}

void wideHall (B& b)
{
    const auto r = b.addEffect ("algorithmic_reverb");
    b.chooseSlot (r, "reverb_mode", "Hall").setSlot (r, "reverb_mix", 0.3f).setSlot (r, "reverb_size", 0.85f);
    // The pre-delay sets the tail back from the dry sound, which keeps attacks clear in a long
    // hall.
    b.setSlot (r, "reverb_decay", 3.6f).setSlot (r, "reverb_pre_delay", 35.0f).setSlot (r, "reverb_high_cut", 9000.0f);
    b.setSlot (r, "output_gain", 0.0f);
    b.route (macro1, "fx_slot_01_reverb_decay", 0.4f).nameMacro (0, "Length");
}

void dottedLines (B& b)
{
    const auto d = b.addEffect ("stereo_delay");
    // With the link on, left, right and common all hold the same division, so the echo is a dotted
    // eighth (375 ms at 120 BPM) whichever of them is read. Change the three together.
    b.chooseSlot (d, "delay_time_mode", "Sync").chooseSlot (d, "delay_sync_division_left", "1/8D");
    b.chooseSlot (d, "delay_sync_division_right", "1/8D").setSlot (d, "delay_link", 1.0f);
    b.chooseSlot (d, "delay_sync_division_common", "1/8D").setSlot (d, "delay_mix", 0.28f);
    b.setSlot (d, "delay_feedback", 0.38f).setSlot (d, "delay_ducking", 0.35f).setSlot (d, "delay_high_cut", 7000.0f);
    b.setSlot (d, "output_gain", 0.0f);
    b.route (macro1, "fx_slot_01_delay_mix", 0.4f).nameMacro (0, "Echo");
}

void bounceRoom (B& b)
{
    const auto p = b.addEffect ("ping_pong_delay");
    // An eighth is 250 ms at 120 BPM.
    b.chooseSlot (p, "ping_pong_time_mode", "Sync").chooseSlot (p, "ping_pong_sync", "1/8");
    b.setSlot (p, "ping_pong_mix", 0.28f).setSlot (p, "ping_pong_feedback", 0.4f).setSlot (p, "ping_pong_width", 1.4f);
    b.chooseSlot (p, "ping_pong_character", "BBD").setSlot (p, "ping_pong_char_amt", 0.6f);
    b.setSlot (p, "output_gain", 0.8f);
    b.route (macro1, "fx_slot_01_ping_pong_feedback", 0.35f).nameMacro (0, "Repeats");
}

void warmTube (B& b)
{
    const auto d = b.addEffect ("flexible_distortion");
    b.chooseSlot (d, "distortion_mode", "Tube").setSlot (d, "distortion_drive", 0.3f).setSlot (d, "distortion_mix", 0.6f);
    // The distortion's own post filter takes the top off the added harmonics, so one slot is
    // enough. Drive and mix are both lower than in Rusted Cone, which uses the same mode.
    b.setSlot (d, "distortion_tone", 0.1f).chooseSlot (d, "distortion_post_type", "LP").setSlot (d, "distortion_post_cutoff", 9000.0f);
    b.setSlot (d, "output_gain", -1.7f);
    b.route (macro1, "fx_slot_01_distortion_drive", 0.5f).nameMacro (0, "Heat");
}

void spinningCabinet (B& b)
{
    const auto r = b.addEffect ("rotary");
    // The slow speed here has its counterpart in Organ Room, which runs the same effect fast.
    b.chooseSlot (r, "rotary_speed", "Slow").setSlot (r, "rotary_width", 0.8f).setSlot (r, "rotary_mix", 0.85f);
    b.setSlot (r, "output_gain", -0.4f);
    b.route (macro1, "fx_slot_01_rotary_width", 0.2f).nameMacro (0, "Width");
}

void wornTape (B& b)
{
    const auto t = b.addEffect ("cassette");
    b.setSlot (t, "cassette_drive", 0.4f).setSlot (t, "cassette_wow", 0.45f).setSlot (t, "cassette_flutter", 0.35f);
    // A mix of 1 leaves no dry signal, so the pitch wobble does not beat against a steady copy of
    // the input as it would in a partial mix.
    b.setSlot (t, "cassette_age", 0.7f).setSlot (t, "cassette_noise", 0.06f).setSlot (t, "cassette_mix", 1.0f);
    b.setSlot (t, "output_gain", -1.4f);
    b.route (macro1, "fx_slot_01_cassette_wow", 0.4f).nameMacro (0, "Wobble");
}

//==============================================================================
// Chains.

void loFiMemory (B& b)
{
    const auto t = b.addEffect ("cassette");
    b.setSlot (t, "cassette_drive", 0.35f).setSlot (t, "cassette_wow", 0.5f).setSlot (t, "cassette_age", 0.9f);
    b.setSlot (t, "cassette_noise", 0.08f);

    // The chorus and then the room follow the tape, so both work on a signal that is already worn.
    const auto c = b.addEffect ("bbd_chorus");
    b.setSlot (c, "bbd_mode_i", 1.0f).setSlot (c, "bbd_mode_ii", 0.0f).setSlot (c, "bbd_mix", 0.4f);

    const auto r = b.addEffect ("algorithmic_reverb");
    b.chooseSlot (r, "reverb_mode", "Room").setSlot (r, "reverb_mix", 0.22f).setSlot (r, "reverb_decay", 1.6f);
    b.chooseSlot (r, "reverb_character", "Vintage").setSlot (r, "reverb_high_cut", 6000.0f);
    b.setSlot (r, "output_gain", -1.4f);
    // One macro drives two slots, the tape's age and the chorus mix, under a single name. The
    // reverb in slot 03 is not routed.
    b.route (macro1, "fx_slot_01_cassette_age", 0.3f).route (macro1, "fx_slot_02_bbd_mix", 0.3f).nameMacro (0, "Memory");
}

void crushedGroove (B& b)
{
    const auto d = b.addEffect ("flexible_distortion");
    b.chooseSlot (d, "distortion_mode", "Bit Crush").setSlot (d, "distortion_drive", 0.35f).setSlot (d, "distortion_mix", 0.5f);

    // The compressor comes after the crusher and so also lifts the quiet crushed detail.
    const auto o = b.addEffect ("ott");
    b.setSlot (o, "ott_depth", 0.3f).setSlot (o, "ott_mix", 0.7f);

    const auto f = b.addEffect ("multimode_filter");
    // At 35 Hz the high-pass clears rumble and leaves most of the bass. Being last, it also gives
    // the chain a slot trim that works, which OTT in that place would not.
    b.chooseSlot (f, "filter_model", "HP 12").setSlot (f, "filter_cutoff", 35.0f).setSlot (f, "filter_resonance", 0.1f);
    b.setSlot (f, "output_gain", 0.0f);
    b.route (macro1, "fx_slot_01_distortion_mix", 0.4f).nameMacro (0, "Crush");
}

void frozenSpire (B& b)
{
    const auto g = b.addEffect ("micro_grain");
    b.chooseSlot (g, "micro_grain_algorithm", "Layer Weave").chooseSlot (g, "micro_grain_trigger_source", "Audio");
    b.setSlot (g, "micro_grain_activity", 0.6f).setSlot (g, "micro_grain_mix", 0.4f).setSlot (g, "micro_grain_space", 0.3f);

    // The shimmer takes in the grains along with the dry signal. The macro below moves this second
    // slot's mix, not that of the grains.
    const auto s = b.addEffect ("shimmer_reverb");
    b.setSlot (s, "shimmer_mix", 0.3f).setSlot (s, "shimmer_decay", 8.0f).setSlot (s, "shimmer_shimmer", 0.6f);
    b.setSlot (s, "output_gain", 2.7f);
    b.route (macro1, "fx_slot_02_shimmer_mix", 0.35f).nameMacro (0, "Spire");
}

void organRoom (B& b)
{
    const auto r = b.addEffect ("rotary");
    b.chooseSlot (r, "rotary_speed", "Fast").setSlot (r, "rotary_mix", 0.9f);

    // The room comes after the rotary, as it would around a real speaker cabinet. The macro
    // changes the room and leaves the rotary as it is.
    const auto room = b.addEffect ("algorithmic_reverb");
    b.chooseSlot (room, "reverb_mode", "Room").setSlot (room, "reverb_mix", 0.2f).setSlot (room, "reverb_decay", 1.2f);
    b.setSlot (room, "output_gain", 0.0f);
    b.route (macro1, "fx_slot_02_reverb_mix", 0.3f).nameMacro (0, "Room");
}

void dubThrow (B& b)
{
    const auto p = b.addEffect ("ping_pong_delay");
    // A dotted quarter is one and a half beats, 750 ms at 120 BPM. The feedback of 0.55 is the
    // highest of the delays here.
    b.chooseSlot (p, "ping_pong_time_mode", "Sync").chooseSlot (p, "ping_pong_sync", "1/4D");
    b.setSlot (p, "ping_pong_mix", 0.3f).setSlot (p, "ping_pong_feedback", 0.55f).chooseSlot (p, "ping_pong_character", "Tape");
    // The two cuts hold the repeats to a middle band between 300 and 3500, which leaves room for
    // the dry signal below and above them.
    b.setSlot (p, "ping_pong_low_cut", 300.0f).setSlot (p, "ping_pong_high_cut", 3500.0f);

    // The plate follows the delay, so each repeat gets a tail of its own.
    const auto r = b.addEffect ("algorithmic_reverb");
    b.chooseSlot (r, "reverb_mode", "Plate").setSlot (r, "reverb_mix", 0.18f).setSlot (r, "reverb_decay", 2.4f);
    b.setSlot (r, "output_gain", 1.1f);
    b.route (macro1, "fx_slot_01_ping_pong_feedback", 0.3f).nameMacro (0, "Throw");
}
} // namespace

const std::vector<FactoryPackDesign>& effectFactoryPacks()
{
    // The preset rows name their pack by the same word, Workbench, so a rename here has to reach
    // every row below.
    static const std::vector<FactoryPackDesign> packs{
        {"Workbench", "Workbench", 1, "A starting point for every effect, and chains of plates, tape echoes, driven speakers, grains and moving filters for any input",
         juce::Colour (0xff8fb070), juce::Colour (0xff2a3026)},
    };
    return packs;
}

const std::vector<FactoryPresetDesign>& effectFactoryPresets()
{
    // Each row ends in its design function, which is stored and not run here; a new design needs a
    // row to become a preset. Copper Echo, Rusted Cone and Tidal Sweep hold two effects but are
    // filed under their main one, while the last five rows use the category Chain.
    static const std::vector<FactoryPresetDesign> presets{
        {"Workbench", "Quiet Plate", "Reverb", {"Plate", "Subtle"}, quietPlate},
        {"Workbench", "Copper Echo", "Delay", {"Tape", "Sync"}, copperEcho},
        {"Workbench", "Rusted Cone", "Distortion", {"Drive", "Lo-Fi"}, rustedCone},
        {"Workbench", "Tidal Sweep", "Filter", {"Moving", "Wide"}, tidalSweep},
        {"Workbench", "Slice Stutter", "Micro Grain", {"Glitch", "Rhythmic"}, sliceStutter},
        {"Workbench", "Cloud Veil", "Micro Grain", {"Granular", "Ambient"}, cloudVeil},
        {"Workbench", "Halo Bloom", "Reverb", {"Shimmer", "Ethereal"}, haloBloom},
        {"Workbench", "Glue Squeeze", "Dynamics", {"Compression", "Punchy"}, glueSqueeze},
        {"Workbench", "Silver Chorus", "Modulation", {"Chorus", "Wide"}, silverChorus},
        {"Workbench", "Night Low-Pass", "Filter", {"Moving", "Dark"}, nightLowPass},
        {"Workbench", "Wide Hall", "Reverb", {"Hall", "Lush"}, wideHall},
        {"Workbench", "Dotted Lines", "Delay", {"Sync", "Clean"}, dottedLines},
        {"Workbench", "Bounce Room", "Delay", {"Ping Pong", "Wide"}, bounceRoom},
        {"Workbench", "Warm Tube", "Distortion", {"Drive", "Warm"}, warmTube},
        {"Workbench", "Spinning Cabinet", "Modulation", {"Rotary", "Vintage"}, spinningCabinet},
        {"Workbench", "Worn Tape", "Distortion", {"Tape", "Lo-Fi"}, wornTape},
        {"Workbench", "Lo-Fi Memory", "Chain", {"Tape", "Lo-Fi", "Vintage"}, loFiMemory},
        {"Workbench", "Crushed Groove", "Chain", {"Drive", "Gritty", "Punchy"}, crushedGroove},
        {"Workbench", "Frozen Spire", "Chain", {"Granular", "Shimmer", "Ambient"}, frozenSpire},
        {"Workbench", "Organ Room", "Chain", {"Rotary", "Vintage", "Warm"}, organRoom},
        {"Workbench", "Dub Throw", "Chain", {"Ping Pong", "Tape", "Dark"}, dubThrow},
    };
    return presets;
}
} // namespace marlume::tools
