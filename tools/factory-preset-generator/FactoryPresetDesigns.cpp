/*
 * Describes the factory sounds as plain functions, one for each preset, and publishes them through
 * a table of packs and a table of presets. A design receives a PresetStateBuilder and writes its
 * settings into it, mostly through small helpers that turn an envelope, oscillator, filter or
 * effect into parameter names and values. Effect helpers also return the slot they filled, so an
 * effect has to be added before a design can trim it or aim modulation at it. Designs share no
 * state, only the helpers, so changing a value fixed inside a helper changes each sound that uses
 * it.
 */
#include "tools/factory-preset-generator/FactoryPresetDesigns.h"

#include "tools/factory-preset-generator/PresetStateBuilder.h"

/*
    The factory sound set.

    Three packs, each a tour of part of the instrument:

    - Foundations: playable everyday sounds (keys, basses, leads, pads,
      plucks, percussion) that between them use the wavetables, all five
      discrete banks, the sample layer, the sub and noise, and every filter
      model, with the two filters in series and in parallel.
    - Motion: sounds that move: both arpeggiators, custom LFO shapes, looping
      envelopes, named macros and XY pad routes, mono, legato and glide.
    - Spaces: the effects rack in front: every one of the eleven effects,
      serial chains and the two parallel lanes. Together the packs use
      every sample of the sample layer and every noise colour.

    Every design starts from the default state (a single saw-like wavetable
    through the 24 dB low-pass, ENV 1 on the amplifier) and changes only what
    the sound needs.

    Levels. Each preset is rendered with a C3-G3-C4-E4 chord at velocity 100
    held for 5 s, and the set is levelled on that render (the factory-preset
    test measures it): sustained sounds sit within 3 dB of the set's median
    RMS (about -21 dBFS), plucks and percussion peak between -12 and -3 dBFS,
    and nothing peaks above -1 dBFS. The master volume sets the level; where
    a sound needs more than its top (a mono lead plays one note of the chord,
    an arpeggio or a sequence is mostly gaps), its last effect's output trim,
    which acts after everything but the output stage, makes up the rest.
    There is no output limiter to lean on: the "Limiter On" parameter is kept
    for older sessions and read by nothing, so these levels are the output.
*/

namespace marlume::tools
{
namespace
{
using B = PresetStateBuilder;
using fx::ParallelFxBranch;

// Modulation sources by row.
constexpr int env2 = 1, env3 = 2, env4 = 3;
// LFO n sits at row n + 3, so LFO 2 is row 5. The rows are for route only: setCustomLfoShape and
// setEnvelopeLoop count from 0, so LFO 1 is row 4 here and index 0 there.
constexpr int lfo1 = 4, lfo2 = 5, lfo3 = 6, lfo4 = 7;
// Macro n sits at row n + 7. Three numberings meet here: row 8 in route, index 0 in nameMacro and
// the parameter "macro1" all mean the same macro.
constexpr int macro1 = 8, macro2 = 9, macro3 = 10, macro4 = 11;
constexpr int velocity = 16, keyTrack = 17, modWheel = 18, aftertouch = 19;
// The rows are not continuous: 12 to 15 and 20 to 21 have no name here. A new constant has to take
// its row from the modulation source order, not from the constant before it.
constexpr int xyX = 22, xyY = 23, noteRandom = 24;

// Gives the full parameter name of a setting inside an effect slot. route needs it because its
// destination is a full name, while setSlot and chooseSlot take the slot and the suffix
// separately.
juce::String slotId (int slot, const char* suffix)
{
    // The slot number is padded to two digits: slot 3 with "rotary_mix" gives
    // "fx_slot_03_rotary_mix", and slot 12 is left as it is.
    return "fx_slot_" + juce::String (slot).paddedLeft ('0', 2) + "_" + suffix;
}

//==============================================================================
// Voice building blocks.

void amp (B& b, float attack, float decay, float sustain, float release)
{
    // ENV 1 already drives the amplifier in the default state, so it needs no route. A sustain of
    // 0 lets a held note die away, as in the plucks and the percussion; 1 holds it at full level,
    // as in the organs.
    b.set ("env1_attack", attack).set ("env1_decay", decay).set ("env1_sustain", sustain).set ("env1_release", release);
}

// For the envelopes that are heard only through modulation. Each design that shapes one here also
// routes it from the matching row: envelope number 2 goes with env2, which is row 1.
void envelope (B& b, int n, float attack, float decay, float sustain, float release)
{
    const auto p = "env" + juce::String (n) + "_";
    b.set (p + "attack", attack).set (p + "decay", decay).set (p + "sustain", sustain).set (p + "release", release);
}

// An oscillator gets one source per design: this, discrete or sample. All three write the same
// level parameter, so calling two of them for one oscillator would leave the later level in force.
void wavetable (B& b, int osc, const char* table, float position, float level)
{
    const auto p = "osc" + juce::String (osc) + "_";
    // choose picks an option by its text and set takes a number, so table names in the designs
    // have to be spelled exactly as the parameter's options are.
    b.choose (p + "wavetable", table).set (p + "wave_position", position).set (p + "level", level);
}

// Writes the same wave_position parameter as wavetable does. The Foundations pack promises every
// oscillator source, and "3340 POLY", "DDS CORE", "DDS ALT A" and "DDS ALT B" each appear in a
// single design there, so replacing one drops that bank from the pack.
void discrete (B& b, int osc, const char* bank, float position, float level)
{
    const auto p = "osc" + juce::String (osc) + "_";
    b.choose (p + "discrete_source", bank).set (p + "wave_position", position).set (p + "level", level);
}

// Sets no wave position, only the source and its level. The six samples are spread over the
// designs without a repeat, from "NUVRA ARP 1" in latticeArp to "NUVRA ARP 6" in pingPongBells, so
// replacing one leaves it unused by the whole set.
void sample (B& b, int osc, const char* sampleName, float level)
{
    const auto p = "osc" + juce::String (osc) + "_";
    b.choose (p + "sample_source", sampleName).set (p + "level", level);
}

void unison (B& b, int osc, int voices, float detuneCents, float spread)
{
    const auto p = "osc" + juce::String (osc) + "_";
    // The voice count is cast because the builder's set takes its values as floats, whole numbers
    // and switches included.
    b.set (p + "unison_voices", (float)voices).set (p + "unison_detune", detuneCents).set (p + "unison_spread", spread);
}

// The first filter's parameters carry no number, and its kind is "filter_model"; the second
// filter's start with "filter2_" and its kind is "filter2_type". Filter names such as "LP 24" and
// "Notch" are used with both.
void filterOne (B& b, const char* model, float cutoff, float resonance)
{
    b.choose ("filter_model", model).set ("filter_cutoff", cutoff).set ("filter_resonance", resonance);
}

// A design that calls this can also choose "filter_routing": "SER" for series or "PAR" for
// parallel. Those in parallel set "filter_mix" and "filter2_mix" as well, to balance the two
// paths.
void filterTwo (B& b, const char* type, float cutoff, float resonance)
{
    b.choose ("filter2_type", type).set ("filter2_cutoff", cutoff).set ("filter2_resonance", resonance);
}

void lfo (B& b, int n, const char* waveform, float rateHz)
{
    const auto p = "lfo" + juce::String (n) + "_";
    b.choose (p + "waveform", waveform).set (p + "rate", rateHz);
}

void syncedLfo (B& b, int n, const char* waveform, const char* division)
{
    const auto p = "lfo" + juce::String (n) + "_";
    // Turning sync on is what makes the division count; the rate in Hz is therefore not set.
    b.choose (p + "waveform", waveform).set (p + "sync", 1.0f).choose (p + "sync_rate", division);
}

// Each of the seven noise colours is used by exactly one design, for example "Pink" by
// dustyTapeKeys and "Brown" by crushedBass. Changing a colour therefore takes it out of the set
// unless another design picks it up.
void noise (B& b, const char* model, float level, float tone)
{
    b.choose ("noise_model", model).set ("noise_level", level).set ("noise_tone", tone);
}

// 1.0 is the top of the range. Raise the volume first and add an output trim only when that is not
// enough: each design that sets an "output_gain" has its volume at 1.0.
void output (B& b, float volume)
{
    b.set ("master_volume", volume);
}

//==============================================================================
// Effects, each with the settings its role in the sound needs.

int algorithmicReverb (B& b, const char* mode, float mix, float size, float decaySeconds,
                       ParallelFxBranch lane = ParallelFxBranch::A)
{
    // addEffect returns the number of the slot it filled, and the settings below are written to
    // that slot. Each effect helper hands the number on, so a design can add settings or routes of
    // its own; one that needs neither ignores it.
    const auto s = b.addEffect ("algorithmic_reverb", lane);
    b.chooseSlot (s, "reverb_mode", mode).setSlot (s, "reverb_mix", mix).setSlot (s, "reverb_size", size);
    // Damping is fixed here for every design that uses this reverb. The volumes were set with this
    // value, so changing it means levelling those designs again.
    b.setSlot (s, "reverb_decay", decaySeconds).setSlot (s, "reverb_damping", 0.45f);
    return s;
}

// Both designs that use it pass 12 semitones, which puts the shimmer an octave up.
int shimmerReverb (B& b, float mix, float shimmer, float decaySeconds, float shiftSemitones,
                   ParallelFxBranch lane = ParallelFxBranch::A)
{
    const auto s = b.addEffect ("shimmer_reverb", lane);
    b.setSlot (s, "shimmer_mix", mix).setSlot (s, "shimmer_shimmer", shimmer).setSlot (s, "shimmer_decay", decaySeconds);
    b.setSlot (s, "shimmer_shift_semitones", shiftSemitones);
    return s;
}

int stereoDelay (B& b, const char* left, const char* right, float mix, float feedback,
                 ParallelFxBranch lane = ParallelFxBranch::A)
{
    const auto s = b.addEffect ("stereo_delay", lane);
    // The time mode has to be "Sync" for the two divisions to set the echo times. Left and right
    // have their own, so pairs such as "1/8D" and "1/4" fall at different moments on each side.
    b.chooseSlot (s, "delay_time_mode", "Sync").chooseSlot (s, "delay_sync_division_left", left);
    b.chooseSlot (s, "delay_sync_division_right", right).setSlot (s, "delay_mix", mix).setSlot (s, "delay_feedback", feedback);
    // Both cuts are the same for every stereo delay in the set: they keep the repeats duller and
    // thinner than the dry sound, so feedback does not build up lows or harsh highs.
    b.setSlot (s, "delay_high_cut", 6500.0f).setSlot (s, "delay_low_cut", 160.0f);
    return s;
}

// Takes a single division, unlike stereoDelay. The high cut is fixed at 7000, and no low cut is
// set.
int pingPongDelay (B& b, const char* division, float mix, float feedback, ParallelFxBranch lane = ParallelFxBranch::A)
{
    const auto s = b.addEffect ("ping_pong_delay", lane);
    b.chooseSlot (s, "ping_pong_time_mode", "Sync").chooseSlot (s, "ping_pong_sync", division);
    b.setSlot (s, "ping_pong_mix", mix).setSlot (s, "ping_pong_feedback", feedback).setSlot (s, "ping_pong_high_cut", 7000.0f);
    return s;
}

// The two modes are separate switches, not one choice: velvetKeys turns on the first, gatedShapes
// the second and combStrings both.
int chorus (B& b, bool modeOne, bool modeTwo, float mix, ParallelFxBranch lane = ParallelFxBranch::A)
{
    const auto s = b.addEffect ("bbd_chorus", lane);
    b.setSlot (s, "bbd_mode_i", modeOne ? 1.0f : 0.0f).setSlot (s, "bbd_mode_ii", modeTwo ? 1.0f : 0.0f);
    b.setSlot (s, "bbd_mix", mix);
    return s;
}

// Has no lane argument. rotary, ott, cassette and microGrain leave the lane to addEffect's
// default, so placing one in lane B means adding the parameter the other effect helpers have.
int rotary (B& b, const char* speed, float mix)
{
    const auto s = b.addEffect ("rotary");
    b.chooseSlot (s, "rotary_speed", speed).setSlot (s, "rotary_mix", mix).setSlot (s, "rotary_width", 0.8f);
    return s;
}

int distortion (B& b, const char* mode, float drive, float mix, float tone, ParallelFxBranch lane = ParallelFxBranch::A)
{
    const auto s = b.addEffect ("flexible_distortion", lane);
    b.chooseSlot (s, "distortion_mode", mode).setSlot (s, "distortion_drive", drive).setSlot (s, "distortion_mix", mix);
    b.setSlot (s, "distortion_tone", tone);
    return s;
}

// The suffixes look like the voice filter's parameters but name other ones: setSlot with
// "filter_cutoff" moves this effect, while set with "filter_cutoff" moves the first voice filter.
int multimodeFilter (B& b, const char* model, float cutoff, float resonance, ParallelFxBranch lane = ParallelFxBranch::A)
{
    const auto s = b.addEffect ("multimode_filter", lane);
    b.chooseSlot (s, "filter_model", model).setSlot (s, "filter_cutoff", cutoff).setSlot (s, "filter_resonance", resonance);
    return s;
}

int ott (B& b, float depth, float mix)
{
    const auto s = b.addEffect ("ott");
    b.setSlot (s, "ott_depth", depth).setSlot (s, "ott_mix", mix);
    return s;
}

int cassette (B& b, float drive, float wow, float flutter, float noiseAmount, float mix)
{
    const auto s = b.addEffect ("cassette");
    b.setSlot (s, "cassette_drive", drive).setSlot (s, "cassette_wow", wow).setSlot (s, "cassette_flutter", flutter);
    b.setSlot (s, "cassette_noise", noiseAmount).setSlot (s, "cassette_mix", mix);
    return s;
}

int microGrain (B& b, const char* algorithm, const char* trigger, float activity, float mix, float space)
{
    const auto s = b.addEffect ("micro_grain");
    b.chooseSlot (s, "micro_grain_algorithm", algorithm).chooseSlot (s, "micro_grain_trigger_source", trigger);
    b.setSlot (s, "micro_grain_activity", activity).setSlot (s, "micro_grain_mix", mix).setSlot (s, "micro_grain_space", space);
    return s;
}

// Packs a list of points into the fixed form the builder takes. The list has to fit in the shape's
// points array, and pointCount tells how many entries of it are in use.
modulation::CustomLfoShape shape (std::initializer_list<modulation::CustomLfoPoint> points, bool linked)
{
    modulation::CustomLfoShape result;
    result.enabled = true;
    result.linked = linked;
    result.pointCount = (int)points.size();
    size_t i = 0;
    for (const auto& p : points)
        result.points[i++] = p;
    return result;
}

//==============================================================================
// Foundations

void velvetKeys (B& b)
{
    wavetable (b, 1, "Analog Basic 2", 0.32f, 0.8f);
    wavetable (b, 2, "Even Rise", 0.18f, 0.45f);
    b.set ("osc2_coarse", -12.0f).set ("osc2_fine", 4.0f).set ("osc1_drift", 0.12f);
    filterOne (b, "LP 12", 1900.0f, 0.18f);
    b.set ("filter_key_tracking", 0.45f);
    amp (b, 0.004f, 1.6f, 0.42f, 0.55f);
    envelope (b, 2, 0.002f, 0.9f, 0.15f, 0.5f);
    // Two sources add up on one cutoff: ENV 2 gives each note its bright start and its fall, and
    // velocity decides how bright a hard or soft note is.
    b.route (env2, "filter_cutoff", 0.22f).route (velocity, "filter_cutoff", 0.18f);
    chorus (b, true, false, 0.45f);
    algorithmicReverb (b, "Plate", 0.22f, 0.45f, 1.8f);
    output (b, 0.56f);
}

void brassSection (B& b)
{
    wavetable (b, 1, "Analog Basic 3", 0.55f, 0.75f);
    unison (b, 1, 3, 14.0f, 0.6f);
    discrete (b, 2, "921 VCO", 0.4f, 0.55f);
    b.set ("osc2_fine", -7.0f);
    filterOne (b, "LP 24", 900.0f, 0.22f);
    b.set ("filter_key_tracking", 0.35f);
    amp (b, 0.045f, 0.6f, 0.8f, 0.28f);
    // The attack is slower than the amplifier's, 0.07 against 0.045, so the filter is still
    // opening when the note has reached full level. That late brightening is the brassy part of
    // the attack.
    envelope (b, 2, 0.07f, 0.55f, 0.35f, 0.3f);
    b.route (env2, "filter_cutoff", 0.3f).route (velocity, "filter_cutoff", 0.12f);
    b.route (modWheel, "filter_cutoff", 0.2f);
    cassette (b, 0.25f, 0.12f, 0.15f, 0.03f, 0.6f);
    algorithmicReverb (b, "Hall", 0.2f, 0.6f, 2.4f);
    output (b, 0.605f);
}

void deepSubBass (B& b)
{
    b.choose ("voice_mode", "Mono").set ("glide_time", 55.0f);
    discrete (b, 1, "3340 POLY", 0.25f, 0.7f);
    b.set ("sub_enabled", 1.0f).set ("sub_octave", -1.0f).choose ("sub_waveform", "Sine").set ("sub_level", 0.8f);
    filterOne (b, "LP 36", 420.0f, 0.12f);
    amp (b, 0.002f, 0.4f, 0.85f, 0.12f);
    // Sustain is 0, so the cutoff jumps up for the start of the note and then settles back to its
    // own low setting, leaving mainly the sub and the low harmonics.
    envelope (b, 2, 0.001f, 0.22f, 0.0f, 0.15f);
    b.route (env2, "filter_cutoff", 0.25f).route (velocity, "filter_cutoff", 0.1f);
    b.set ("mono_bass", 1.0f);
    ott (b, 0.35f, 0.6f);
    output (b, 0.553f);
}

void formantChoir (B& b)
{
    wavetable (b, 1, "Open Vowels", 0.2f, 0.7f);
    wavetable (b, 2, "Closed Vowels", 0.6f, 0.55f);
    unison (b, 1, 4, 16.0f, 0.85f);
    unison (b, 2, 3, 11.0f, 0.9f);
    filterOne (b, "Formant", 2200.0f, 0.35f);
    b.set ("filter_vowel", 1.2f);
    // This is the only "LP 18" in Foundations, and it is on the second filter. The pack is
    // described as covering every filter model, so keep it or use that model in another of the
    // pack's designs.
    filterTwo (b, "LP 18", 5200.0f, 0.1f);
    b.choose ("filter_routing", "SER");
    lfo (b, 1, "Triangle", 0.11f);
    lfo (b, 2, "Sine", 0.23f);
    // The vowel moves at 0.11 Hz, about 9 s a cycle, and the wave position at 0.23 Hz, about 4.3
    // s. The two drift against each other, so a held chord does not fall into a short loop.
    b.route (lfo1, "filter_vowel", 0.3f, true).route (lfo2, "osc1_wave_position", 0.15f, true);
    amp (b, 0.9f, 1.5f, 0.85f, 2.2f);
    b.set ("filter_drive", 18.0f);
    shimmerReverb (b, 0.38f, 0.45f, 7.5f, 12.0f);
    output (b, 0.759f);
}

void glassHarbour (B& b)
{
    wavetable (b, 1, "Glass Ring", 0.45f, 0.7f);
    discrete (b, 2, "DDS CORE", 0.7f, 0.35f);
    b.set ("osc2_coarse", 12.0f);
    filterOne (b, "HP", 180.0f, 0.05f);
    filterTwo (b, "LP 12", 6200.0f, 0.15f);
    amp (b, 0.001f, 0.9f, 0.0f, 0.9f);
    envelope (b, 2, 0.001f, 0.35f, 0.0f, 0.4f);
    // The envelope and velocity go to the second filter because that one is the low-pass. Sent to
    // "filter_cutoff" they would raise the high-pass and thin each note instead of brightening it.
    b.route (env2, "filter2_cutoff", 0.25f).route (velocity, "filter2_cutoff", 0.15f);
    stereoDelay (b, "1/8D", "1/4", 0.28f, 0.38f);
    const auto air = algorithmicReverb (b, "Hall", 0.26f, 0.7f, 3.2f);
    // Set on the reverb because it is the last effect added. An effect added after this one would
    // have to take over the trim.
    b.setSlot (air, "output_gain", 1.5f);
    output (b, 1.0f);
}

void dustyTapeKeys (B& b)
{
    sample (b, 1, "NUVRA ARP 2", 0.52f);
    wavetable (b, 2, "Organ Stack", 0.15f, 0.55f);
    noise (b, "Pink", 0.05f, 5200.0f);
    filterOne (b, "LP 24", 3600.0f, 0.12f);
    amp (b, 0.002f, 2.4f, 0.5f, 0.6f);
    b.route (velocity, "filter_cutoff", 0.2f);
    cassette (b, 0.4f, 0.45f, 0.35f, 0.12f, 0.85f);
    algorithmicReverb (b, "Room", 0.18f, 0.35f, 1.1f);
    // The tape's wow and dropouts make the sampled attack's peaks wander by
    // several decibels from take to take: the organ carries the body and the
    // sample sits back, and the keys settle to half level rather than a third,
    // so the set's level comes from the body and the loudest attack stays
    // well under -1 dBFS.
    output (b, 0.68f);
}

void notchSweepLead (B& b)
{
    b.choose ("voice_mode", "Legato").set ("glide_time", 90.0f).set ("glide_legato", 1.0f);
    wavetable (b, 1, "Phase Teeth", 0.35f, 0.7f);
    discrete (b, 2, "DDS ALT A", 0.55f, 0.5f);
    b.set ("osc2_fine", 9.0f);
    filterOne (b, "Notch", 1400.0f, 0.4f);
    filterTwo (b, "LP 24", 4200.0f, 0.2f);
    b.choose ("filter_routing", "PAR").set ("filter_mix", 0.7f).set ("filter2_mix", 0.8f);
    lfo (b, 1, "Sine", 0.35f);
    // The wheel changes the speed of the notch sweep, not its depth, so the sound keeps moving
    // with the wheel at rest.
    b.route (lfo1, "filter_cutoff", 0.25f, true).route (modWheel, "lfo1_rate", 0.4f);
    amp (b, 0.008f, 0.5f, 0.85f, 0.25f);
    distortion (b, "Tube", 0.35f, 0.35f, -0.1f);
    pingPongDelay (b, "1/8", 0.2f, 0.35f);
    output (b, 0.444f);
}

void combStrings (B& b)
{
    wavetable (b, 1, "Hollow Stack", 0.4f, 0.7f);
    unison (b, 1, 5, 18.0f, 0.9f);
    noise (b, "Grey", 0.06f, 9000.0f);
    filterOne (b, "Comb", 880.0f, 0.45f);
    // Full key tracking moves the comb with the played note, so its teeth keep their place against
    // the harmonics and the notes of a chord are coloured alike.
    b.set ("filter_key_tracking", 1.0f);
    filterTwo (b, "LP 12", 3800.0f, 0.1f);
    b.choose ("filter_routing", "PAR").set ("filter_mix", 0.55f).set ("filter2_mix", 0.9f);
    amp (b, 0.35f, 1.0f, 0.8f, 1.4f);
    lfo (b, 1, "Triangle", 4.8f);
    // The delay and fade hold the vibrato back, so the slow attack comes in steady and only longer
    // notes waver.
    b.set ("lfo1_delay", 0.6f).set ("lfo1_fade", 0.8f);
    b.route (lfo1, "osc1_fine", 0.06f, true);
    chorus (b, true, true, 0.35f);
    algorithmicReverb (b, "Hall", 0.3f, 0.75f, 3.6f);
    output (b, 0.515f);
}

void drawbarOrgan (B& b)
{
    wavetable (b, 1, "Organ Stack", 0.5f, 0.7f);
    discrete (b, 2, "DDS ALT B", 0.3f, 0.4f);
    b.set ("osc2_coarse", 12.0f).set ("osc1_random_phase", 0.0f);
    filterOne (b, "LP 12", 8000.0f, 0.0f);
    amp (b, 0.003f, 0.2f, 1.0f, 0.06f);
    // The macro rests at 0, so the sound as loaded is the plain wave position of 0.5 and turning
    // the macro moves it from there.
    b.set ("macro1", 0.0f);
    b.nameMacro (0, "Drawbars");
    b.route (macro1, "osc1_wave_position", 0.4f);
    const auto speaker = rotary (b, "Slow", 0.9f);
    // The rotary's slot number is needed to name its mix as a destination, so the effect is added
    // before this route.
    b.route (modWheel, slotId (speaker, "rotary_mix"), 0.1f);
    algorithmicReverb (b, "Room", 0.15f, 0.3f, 0.9f);
    output (b, 0.416f);
}

void metalPercussion (B& b)
{
    wavetable (b, 1, "Metal Cut", 0.6f, 0.7f);
    noise (b, "Metallic", 0.6f, 9000.0f);
    filterOne (b, "BP", 3000.0f, 0.2f);
    b.set ("filter_key_tracking", 0.3f).set ("filter_drive", 12.0f);
    amp (b, 0.0005f, 0.35f, 0.0f, 0.35f);
    envelope (b, 2, 0.0005f, 0.08f, 0.0f, 0.1f);
    // The fast envelope falls to 0 almost at once, so only the strike is pitched up; the rest of
    // the hit stays at the oscillator's own pitch.
    b.route (env2, "osc1_coarse", 0.08f).route (velocity, "filter_cutoff", 0.15f);
    const auto air = algorithmicReverb (b, "Room", 0.2f, 0.3f, 0.8f);
    b.setSlot (air, "output_gain", 3.0f);
    output (b, 1.0f);
}

//==============================================================================
// Motion

void latticeArp (B& b)
{
    b.set ("nuvra_arp_power", 1.0f).choose ("arp_mode", "NUVRA ARP");
    b.choose ("nuvra_arp_rate", "1/16").set ("nuvra_arp_density", 70.0f).set ("nuvra_arp_octave_range", 2.0f);
    // The seed is part of the sound. Another one can give another pattern, and with it another
    // level, so the trim below would need checking.
    b.set ("nuvra_arp_gate", 60.0f).set ("nuvra_arp_seed", 40961.0f);
    wavetable (b, 1, "Dual Pulse", 0.3f, 0.65f);
    sample (b, 2, "NUVRA ARP 1", 0.4f);
    filterOne (b, "LP 24", 1500.0f, 0.3f);
    amp (b, 0.001f, 0.3f, 0.2f, 0.2f);
    envelope (b, 2, 0.001f, 0.18f, 0.0f, 0.12f);
    // The random source varies the wave position, so repeated steps of the pattern do not sound
    // identical.
    b.route (env2, "filter_cutoff", 0.3f).route (noteRandom, "osc1_wave_position", 0.25f);
    const auto echo = pingPongDelay (b, "1/8D", 0.25f, 0.4f);
    b.setSlot (echo, "output_gain", 4.3f);
    output (b, 1.0f);
}

void stepSequencer (B& b)
{
    b.set ("nuvra_arp_power", 1.0f).choose ("arp_mode", "CLASSIC ARP");
    b.choose ("classic_arp_order", "Up / Down").choose ("classic_arp_rate", "1/16").set ("classic_arp_octave", 2.0f);
    b.choose ("classic_arp_steps", "16 Steps").set ("classic_arp_length", 55.0f).set ("classic_arp_swing", 12.0f);
    // Step names use two digits, like the effect slots: this turns off "classic_arp_04_on" and
    // "classic_arp_11_on", which puts two gaps into the 16 steps.
    for (auto step : {4, 11})
        b.set ("classic_arp_" + juce::String (step).paddedLeft ('0', 2) + "_on", 0.0f);
    b.set ("classic_arp_07_tie", 1.0f);
    wavetable (b, 1, "Analog Basic 1", 0.0f, 0.7f);
    wavetable (b, 2, "Analog Basic 4", 0.6f, 0.4f);
    b.set ("osc2_fine", -6.0f);
    filterOne (b, "LP 24", 1100.0f, 0.35f);
    amp (b, 0.001f, 0.25f, 0.3f, 0.15f);
    envelope (b, 2, 0.001f, 0.16f, 0.0f, 0.1f);
    b.route (env2, "filter_cutoff", 0.32f).route (velocity, "filter_cutoff", 0.15f);
    const auto echo = stereoDelay (b, "1/8", "1/8D", 0.22f, 0.3f);
    // The gaps and short steps keep the average level low even at full volume, so the delay, as
    // the last effect, makes up the difference.
    b.setSlot (echo, "output_gain", 6.1f);
    output (b, 1.0f);
}

void gatedShapes (B& b)
{
    wavetable (b, 1, "Wide to Thin", 0.2f, 0.7f);
    wavetable (b, 2, "Offset Square", 0.4f, 0.45f);
    b.set ("osc2_coarse", 7.0f);
    filterOne (b, "LP 18", 2400.0f, 0.25f);
    amp (b, 0.05f, 1.0f, 0.9f, 0.8f);
    syncedLfo (b, 1, "Sine", "1 Bar");
    // Index 0 is LFO 1. High points at 0, 0.25, 0.5 and 0.75 with dips between them give four
    // pulses in each bar-long cycle; the dip to -0.4 near 0.62 is the deepest and accents the
    // second half. The last point repeats the value of the first, so the cycle closes without a
    // jump.
    b.setCustomLfoShape (0, shape ({{0.0f, 1.0f, 0.0f}, {0.12f, 0.2f, 0.6f}, {0.25f, 1.0f, 0.0f}, {0.37f, 0.2f, 0.6f}, {0.5f, 0.8f, 0.0f}, {0.62f, -0.4f, 0.5f}, {0.75f, 1.0f, 0.0f}, {0.87f, 0.0f, 0.6f}, {1.0f, 1.0f, 0.0f}},
                                   true));
    b.route (lfo1, "filter_cutoff", 0.3f, true).route (lfo1, "osc1_wave_position", 0.2f, true);
    chorus (b, false, true, 0.3f);
    algorithmicReverb (b, "Plate", 0.25f, 0.5f, 2.0f);
    output (b, 0.689f);
}

void loopingSwell (B& b)
{
    wavetable (b, 1, "Cross Morph", 0.1f, 0.7f);
    wavetable (b, 2, "Breath Tone", 0.5f, 0.4f);
    unison (b, 1, 3, 9.0f, 0.8f);
    filterOne (b, "LP 24", 1800.0f, 0.2f);
    amp (b, 0.6f, 2.0f, 0.9f, 2.5f);
    envelope (b, 2, 0.8f, 1.2f, 0.3f, 1.5f);
    // Index 1 is ENV 2, counted from 0, the envelope shaped just above. The loop makes it rise and
    // fall again while a note is held, and the two routes below carry that into the wave position
    // and the cutoff.
    b.setEnvelopeLoop (1, {true, 0, 2, 1, 0});
    b.route (env2, "osc1_wave_position", 0.6f).route (env2, "filter_cutoff", 0.2f);
    const auto air = algorithmicReverb (b, "Bloom", 0.35f, 0.8f, 5.0f);
    b.setSlot (air, "output_gain", 2.2f);
    output (b, 1.0f);
}

void macroMorphPad (B& b)
{
    wavetable (b, 1, "Split Spectrum", 0.3f, 0.65f);
    wavetable (b, 2, "Air Layer", 0.5f, 0.45f);
    unison (b, 1, 4, 12.0f, 0.85f);
    filterOne (b, "LP 24", 2600.0f, 0.2f);
    amp (b, 0.7f, 1.5f, 0.9f, 2.0f);
    lfo (b, 1, "Smooth Random", 0.3f);
    b.nameMacro (0, "Brightness").nameMacro (1, "Motion").nameMacro (2, "Space").nameMacro (3, "Grit");
    b.set ("macro1", 0.4f).set ("macro2", 0.3f).set ("macro3", 0.5f);
    // The second macro works through LFO 1's depth, so what it has to act on is the LFO's route to
    // the second oscillator's wave position just below.
    b.route (macro1, "filter_cutoff", 0.35f).route (macro2, "lfo1_depth", 0.8f);
    b.route (lfo1, "osc2_wave_position", 0.3f, true);
    b.route (xyX, "osc1_wave_position", 0.5f, true).route (xyY, "filter_resonance", 0.4f);
    // Added with a mix of 0, so the distortion is silent until the fourth macro raises the mix.
    // The slot has to exist from the start, because a macro can move a setting but not add an
    // effect.
    const auto grit = distortion (b, "Soft Clip", 0.2f, 0.0f, 0.0f);
    b.route (macro4, slotId (grit, "distortion_mix"), 0.6f);
    const auto space = algorithmicReverb (b, "Hall", 0.15f, 0.75f, 4.0f);
    // The reverb keeps a mix of 0.15 of its own, so some space remains with the third macro at 0.
    b.route (macro3, slotId (space, "reverb_mix"), 0.4f);
    b.set ("filter_drive", 6.0f);
    output (b, 0.767f);
}

void xyVowelLead (B& b)
{
    b.choose ("voice_mode", "Mono").set ("glide_time", 40.0f);
    wavetable (b, 1, "Nasal Shift", 0.4f, 0.75f);
    unison (b, 1, 2, 8.0f, 0.5f);
    filterOne (b, "Formant", 1600.0f, 0.4f);
    b.set ("filter_vowel", 2.0f);
    amp (b, 0.01f, 0.4f, 0.85f, 0.25f);
    // The pad drives both axes of the voice: across for the vowel, up and down for the wave
    // position. Each moves around the value set above it, so the centre of the pad is the sound as
    // designed.
    b.route (xyX, "filter_vowel", 0.5f, true).route (xyY, "osc1_wave_position", 0.45f, true);
    b.route (aftertouch, "filter_cutoff", 0.2f);
    lfo (b, 1, "Sine", 5.2f);
    b.set ("lfo1_delay", 0.4f).set ("lfo1_fade", 0.5f);
    b.route (lfo1, "osc1_fine", 0.08f, true);
    b.set ("filter_drive", 9.0f);
    const auto echo = stereoDelay (b, "1/4", "1/4D", 0.2f, 0.3f);
    // By far the largest trim of the set. Mono mode plays one note of the levelling chord and the
    // formant filter passes narrow bands, so full volume alone leaves the sound too quiet.
    b.setSlot (echo, "output_gain", 17.8f);
    output (b, 1.0f);
}

void wobbleBass (B& b)
{
    b.choose ("voice_mode", "Mono").set ("glide_time", 30.0f);
    wavetable (b, 1, "Fold Sweep", 0.2f, 0.7f);
    b.set ("sub_enabled", 1.0f).choose ("sub_waveform", "Triangle").set ("sub_level", 0.6f);
    filterOne (b, "LP 18", 520.0f, 0.45f);
    amp (b, 0.002f, 0.5f, 0.9f, 0.12f);
    syncedLfo (b, 1, "Sine", "1/8");
    // The depth starts low to leave the wheel room: 0.3 here plus the wheel's 0.7 makes 1.0.
    // Raising one of them means lowering the other to keep the wheel useful over its whole travel.
    b.set ("lfo1_depth", 0.3f);
    b.route (lfo1, "filter_cutoff", 0.35f).route (modWheel, "lfo1_depth", 0.7f);
    b.route (lfo1, "osc1_wave_position", 0.2f);
    distortion (b, "Asymmetric", 0.45f, 0.4f, -0.2f);
    output (b, 1.0f);
}

void sampleHoldBleeps (B& b)
{
    wavetable (b, 1, "Phase Teeth", 0.6f, 0.55f);
    noise (b, "Blue", 0.08f, 12000.0f);
    filterOne (b, "LP 12", 1800.0f, 0.55f);
    amp (b, 0.001f, 0.3f, 0.6f, 0.3f);
    syncedLfo (b, 1, "Sample & Hold", "1/16");
    // One LFO feeds both destinations, so cutoff and wave position jump together on the same
    // sixteenth and each step sounds like a new note.
    b.route (lfo1, "filter_cutoff", 0.3f, true).route (lfo1, "osc1_wave_position", 0.3f, true);
    pingPongDelay (b, "1/8", 0.25f, 0.45f);
    output (b, 0.738f);
}

void glideLead (B& b)
{
    b.choose ("voice_mode", "Legato").set ("glide_time", 140.0f).set ("glide_legato", 1.0f);
    discrete (b, 1, "921 VCO", 0.8f, 0.7f);
    discrete (b, 2, "921 VCO", 0.5f, 0.5f);
    b.set ("osc2_fine", 11.0f).set ("osc1_drift", 0.25f).set ("osc2_drift", 0.25f);
    filterOne (b, "LP 24", 2000.0f, 0.3f);
    b.set ("filter_key_tracking", 0.5f).set ("filter_analog", 1.0f);
    amp (b, 0.005f, 0.4f, 0.9f, 0.2f);
    lfo (b, 2, "Triangle", 5.5f);
    b.set ("lfo2_delay", 0.5f).set ("lfo2_fade", 0.7f);
    // Vibrato reaches the first oscillator only. The second stays at its own tuning, so the
    // beating between them changes along with the vibrato.
    b.route (lfo2, "osc1_fine", 0.1f, true).route (modWheel, "filter_cutoff", 0.25f);
    stereoDelay (b, "1/4D", "1/4", 0.2f, 0.25f);
    algorithmicReverb (b, "Plate", 0.18f, 0.5f, 1.6f);
    output (b, 1.0f);
}

void cloudSamples (B& b)
{
    sample (b, 1, "NUVRA ARP 3", 0.6f);
    sample (b, 2, "NUVRA ARP 4", 0.45f);
    b.set ("osc2_coarse", 12.0f);
    filterOne (b, "LP 24", 5000.0f, 0.1f);
    amp (b, 0.02f, 2.0f, 0.6f, 1.2f);
    lfo (b, 3, "Smooth Random", 0.6f);
    // Panning and cutoff follow the same slow random curve, so the sound darkens and brightens as
    // it moves across the stereo field.
    b.route (lfo3, "osc1_pan", 0.6f, true).route (lfo3, "filter_cutoff", 0.1f, true);
    microGrain (b, "Cloud Veil", "MIDI", 0.6f, 0.45f, 0.6f);
    const auto air = algorithmicReverb (b, "Bloom", 0.25f, 0.7f, 4.0f);
    b.setSlot (air, "output_gain", 4.6f);
    output (b, 1.0f);
}

//==============================================================================
// Spaces

void shimmerCathedral (B& b)
{
    wavetable (b, 1, "Analog Basic 1", 0.55f, 0.6f);
    wavetable (b, 2, "Even Rise", 0.5f, 0.5f);
    unison (b, 1, 6, 15.0f, 1.0f);
    b.set ("osc2_coarse", 12.0f);
    filterOne (b, "LP 12", 3200.0f, 0.1f);
    amp (b, 1.2f, 2.0f, 0.9f, 3.5f);
    lfo (b, 4, "Sine", 0.07f);
    b.route (lfo4, "filter_cutoff", 0.15f, true);
    // Turns on the parallel lanes; the lane argument of each effect below then decides its path.
    // The two reverbs sit side by side, so neither one is fed with the other's long tail.
    b.setParallelRouting ({true, 1.0f, 0.9f, -0.2f, 0.2f, 0.5f});
    shimmerReverb (b, 0.5f, 0.6f, 10.0f, 12.0f, ParallelFxBranch::A);
    algorithmicReverb (b, "Infinite", 0.4f, 0.9f, 12.0f, ParallelFxBranch::B);
    output (b, 0.738f);
}

void parallelLanesPluck (B& b)
{
    wavetable (b, 1, "Analog Basic 4", 0.3f, 0.7f);
    noise (b, "Violet", 0.04f, 14000.0f);
    filterOne (b, "LP 24", 2200.0f, 0.2f);
    amp (b, 0.001f, 0.6f, 0.0f, 0.5f);
    envelope (b, 2, 0.001f, 0.25f, 0.0f, 0.3f);
    b.route (env2, "filter_cutoff", 0.3f);
    b.setParallelRouting ({true, 1.5f, 1.2f, -0.35f, 0.35f, 0.45f});
    stereoDelay (b, "1/8D", "1/4", 0.3f, 0.4f, ParallelFxBranch::A);
    chorus (b, true, false, 0.5f, ParallelFxBranch::A);
    distortion (b, "Fold", 0.4f, 0.6f, 0.1f, ParallelFxBranch::B);
    // Lane B is a chain of its own: the folded signal goes on into this band-pass, while the delay
    // and chorus in lane A stay free of distortion. The slot is kept for the slow cutoff sweep
    // routed below.
    const auto band = multimodeFilter (b, "BP", 1400.0f, 0.45f, ParallelFxBranch::B);
    lfo (b, 2, "Triangle", 0.5f);
    b.route (lfo2, slotId (band, "filter_cutoff"), 0.25f, true);
    output (b, 1.0f);
}

void ottSupersaw (B& b)
{
    wavetable (b, 1, "Analog Basic 1", 0.0f, 0.6f);
    unison (b, 1, 7, 22.0f, 1.0f);
    // Uses the same table at the same position as the first oscillator but without unison, which
    // gives the wide stack a steady low voice in the middle.
    wavetable (b, 2, "Analog Basic 1", 0.0f, 0.35f);
    b.set ("osc2_coarse", -12.0f);
    filterOne (b, "LP 24", 7000.0f, 0.1f);
    amp (b, 0.005f, 0.5f, 0.9f, 0.4f);
    ott (b, 0.5f, 0.7f);
    algorithmicReverb (b, "Hall", 0.22f, 0.6f, 2.5f);
    output (b, 0.784f);
}

void cassetteMemories (B& b)
{
    sample (b, 1, "NUVRA ARP 5", 0.7f);
    wavetable (b, 2, "Even Rise", 0.3f, 0.3f);
    filterOne (b, "LP 12", 4200.0f, 0.1f);
    amp (b, 0.005f, 1.8f, 0.5f, 0.9f);
    cassette (b, 0.45f, 0.7f, 0.5f, 0.18f, 1.0f);
    algorithmicReverb (b, "Plate", 0.22f, 0.5f, 2.2f);
    output (b, 0.713f);
}

void microGrainGlitch (B& b)
{
    wavetable (b, 1, "Noise Harmonics", 0.4f, 0.6f);
    wavetable (b, 2, "Dual Pulse", 0.2f, 0.4f);
    filterOne (b, "LP 24", 3800.0f, 0.25f);
    amp (b, 0.002f, 0.6f, 0.7f, 0.4f);
    const auto grains = microGrain (b, "Slice Chain", "Hybrid", 0.85f, 0.6f, 0.4f);
    b.chooseSlot (grains, "micro_grain_variation", "B").setSlot (grains, "micro_grain_mod_depth", 0.3f);
    // Grain activity already starts at 0.85, so the macro has little room above it and mostly
    // takes the sound from busy to full.
    b.route (macro1, slotId (grains, "micro_grain_activity"), 0.3f);
    b.nameMacro (0, "Glitch");
    const auto echo = stereoDelay (b, "1/16", "1/8", 0.15f, 0.25f);
    b.setSlot (echo, "output_gain", 3.3f);
    output (b, 1.0f);
}

void leslieKeys (B& b)
{
    wavetable (b, 1, "Organ Stack", 0.3f, 0.7f);
    wavetable (b, 2, "Odd Rise", 0.45f, 0.35f);
    b.set ("osc2_coarse", 19.0f);
    filterOne (b, "LP 12", 6000.0f, 0.0f);
    amp (b, 0.004f, 0.3f, 1.0f, 0.08f);
    // The tube drive comes before the rotary, so the speaker turns an already driven signal, as an
    // organ amplifier and its cabinet do.
    distortion (b, "Tube", 0.3f, 0.25f, -0.2f);
    rotary (b, "Fast", 1.0f);
    output (b, 0.314f);
}

void filterFxSweep (B& b)
{
    wavetable (b, 1, "Hollow Width", 0.5f, 0.65f);
    unison (b, 1, 3, 10.0f, 0.8f);
    noise (b, "White", 0.04f, 10000.0f);
    filterOne (b, "LP 24", 9000.0f, 0.1f);
    amp (b, 0.3f, 1.0f, 0.85f, 1.2f);
    // Two filters of the same kind run one after the other, the comb into the formant. Each has
    // its own slot number, which is what keeps the settings and routes below from landing on the
    // wrong one.
    const auto comb = multimodeFilter (b, "Comb", 700.0f, 0.4f);
    b.setSlot (comb, "filter_mix", 0.6f);
    const auto vowel = multimodeFilter (b, "Formant", 1000.0f, 0.3f);
    b.setSlot (vowel, "filter_mix", 0.5f);
    syncedLfo (b, 1, "Triangle", "2 Bar");
    // A single LFO moves the comb's cutoff and the formant's vowel, so the two effects sweep in
    // step over two bars.
    b.route (lfo1, slotId (comb, "filter_cutoff"), 0.3f, true).route (lfo1, slotId (vowel, "filter_vowel"), 0.4f, true);
    algorithmicReverb (b, "Hall", 0.25f, 0.6f, 3.0f);
    b.set ("filter_drive", 6.0f);
    output (b, 0.977f);
}

void crushedBass (B& b)
{
    b.choose ("voice_mode", "Mono");
    wavetable (b, 1, "Analog Basic 3", 0.3f, 0.7f);
    noise (b, "Brown", 0.06f, 2000.0f);
    b.set ("sub_enabled", 1.0f).choose ("sub_waveform", "Square").set ("sub_level", 0.35f);
    filterOne (b, "LP 24", 700.0f, 0.3f);
    amp (b, 0.002f, 0.5f, 0.8f, 0.15f);
    envelope (b, 2, 0.001f, 0.3f, 0.1f, 0.2f);
    b.route (env2, "filter_cutoff", 0.3f);
    distortion (b, "Bit Crush", 0.5f, 0.45f, -0.3f);
    output (b, 1.0f);
}

void pingPongBells (B& b)
{
    wavetable (b, 1, "Metal Cut", 0.3f, 0.55f);
    sample (b, 2, "NUVRA ARP 6", 0.45f);
    filterOne (b, "HP", 220.0f, 0.1f);
    filterTwo (b, "LP 36", 7500.0f, 0.1f);
    // Sustain is 0, so the bells ring out even while a key is held. That places them with the
    // plucks, which are levelled by their peak and not by their RMS.
    amp (b, 0.001f, 1.4f, 0.0f, 1.2f);
    pingPongDelay (b, "1/8D", 0.32f, 0.5f);
    const auto air = algorithmicReverb (b, "Plate", 0.22f, 0.6f, 2.6f);
    b.setSlot (air, "output_gain", 3.0f);
    output (b, 1.0f);
}

void darkMatterDrone (B& b)
{
    wavetable (b, 1, "Noise Harmonics", 0.6f, 0.55f);
    wavetable (b, 2, "Split Spectrum", 0.2f, 0.5f);
    b.set ("osc2_coarse", -12.0f);
    filterOne (b, "LP 36", 900.0f, 0.35f);
    filterTwo (b, "Notch", 2400.0f, 0.3f);
    amp (b, 2.0f, 3.0f, 0.9f, 4.0f);
    lfo (b, 1, "Smooth Random", 0.08f);
    lfo (b, 2, "Sine", 0.05f);
    // At 0.08 Hz and 0.05 Hz both LFOs are much slower than the 5 s levelling render, so it hears
    // only a part of this movement.
    b.route (lfo1, "filter_cutoff", 0.2f, true).route (lfo2, "filter2_cutoff", 0.3f, true);
    b.route (lfo2, "osc1_wave_position", 0.3f, true);
    algorithmicReverb (b, "Infinite", 0.35f, 0.9f, 15.0f);
    b.set ("filter_drive", 6.0f);
    // The random sweep of the cutoff moves this chord's level by a dB or two
    // from one render to the next: the volume centres it on the set's median.
    output (b, 0.78f);
}
} // namespace

// The list is built on the first call and the same object is returned afterwards, so references to
// it stay valid for the life of the program.
const std::vector<FactoryPackDesign>& factoryPacks()
{
    static const std::vector<FactoryPackDesign> packs{
        {"Foundations", "Foundations", 1, "Playable everyday sounds built on every oscillator source and filter model",
         juce::Colour (0xffe0a040), juce::Colour (0xff3a2a60)},
        {"Motion", "Motion", 2, "Arpeggiators, custom shapes, looping envelopes, macros and the XY pad",
         juce::Colour (0xff40c8d0), juce::Colour (0xff182848)},
        {"Spaces", "Spaces", 3, "The effects rack in front: every effect, serial chains and parallel lanes",
         juce::Colour (0xffd060a0), juce::Colour (0xff20203a)},
    };
    return packs;
}

// The only way to reach the designs, which are private to this file's unnamed namespace: a new
// function becomes a preset only when it gets a row here. The first text of a row repeats the name
// of its pack and has to be spelled the same. Reading the table runs no design; its last field is
// the function a caller invokes with a builder.
const std::vector<FactoryPresetDesign>& factoryPresets()
{
    static const std::vector<FactoryPresetDesign> presets{
        {"Foundations", "Velvet Keys", "Keys", {"Electric Piano", "Soft"}, velvetKeys},
        {"Foundations", "Brass Section", "Brass", {"Analog", "Ensemble"}, brassSection},
        {"Foundations", "Deep Sub Bass", "Bass", {"Mono", "Sub"}, deepSubBass},
        {"Foundations", "Formant Choir", "Pads", {"Vocal", "Evolving"}, formantChoir},
        {"Foundations", "Glass Harbour", "Plucks", {"Bright", "Delay"}, glassHarbour},
        {"Foundations", "Dusty Tape Keys", "Keys", {"Sample", "Lo-Fi"}, dustyTapeKeys},
        {"Foundations", "Notch Sweep Lead", "Leads", {"Legato", "Glide"}, notchSweepLead},
        {"Foundations", "Comb Strings", "Pads", {"Strings", "Wide"}, combStrings},
        {"Foundations", "Drawbar Organ", "Keys", {"Organ", "Rotary"}, drawbarOrgan},
        {"Foundations", "Metal Percussion", "Drums", {"Percussion", "Noise"}, metalPercussion},

        {"Motion", "Lattice Arp", "Arps", {"Generative", "Rhythmic"}, latticeArp},
        {"Motion", "Step Sequencer", "Arps", {"Classic", "Rhythmic"}, stepSequencer},
        {"Motion", "Gated Shapes", "Pads", {"Rhythmic", "Custom LFO"}, gatedShapes},
        {"Motion", "Looping Swell", "Textures", {"Evolving", "Envelope Loop"}, loopingSwell},
        {"Motion", "Macro Morph Pad", "Pads", {"Macro", "XY Pad"}, macroMorphPad},
        {"Motion", "XY Vowel Lead", "Leads", {"Mono", "XY Pad"}, xyVowelLead},
        {"Motion", "Wobble Bass", "Bass", {"Mono", "Mod Wheel"}, wobbleBass},
        {"Motion", "Sample Hold Bleeps", "Sequences", {"Random", "Delay"}, sampleHoldBleeps},
        {"Motion", "Glide Lead", "Leads", {"Legato", "Glide"}, glideLead},
        {"Motion", "Cloud Samples", "Textures", {"Sample", "Granular"}, cloudSamples},

        {"Spaces", "Shimmer Cathedral", "Pads", {"Ambient", "Parallel"}, shimmerCathedral},
        {"Spaces", "Parallel Lanes Pluck", "Plucks", {"Parallel", "Delay"}, parallelLanesPluck},
        {"Spaces", "OTT Supersaw", "Leads", {"Wide", "Compressed"}, ottSupersaw},
        {"Spaces", "Cassette Memories", "Keys", {"Lo-Fi", "Sample"}, cassetteMemories},
        {"Spaces", "Micro Grain Glitch", "Textures", {"Granular", "Glitch"}, microGrainGlitch},
        {"Spaces", "Leslie Keys", "Keys", {"Organ", "Rotary"}, leslieKeys},
        {"Spaces", "Filter FX Sweep", "Pads", {"Filter", "Evolving"}, filterFxSweep},
        {"Spaces", "Crushed Bass", "Bass", {"Distorted", "Mono"}, crushedBass},
        {"Spaces", "Ping Pong Bells", "Plucks", {"Bells", "Delay"}, pingPongBells},
        {"Spaces", "Dark Matter Drone", "Textures", {"Drone", "Dark"}, darkMatterDrone},
    };
    return presets;
}
} // namespace marlume::tools
