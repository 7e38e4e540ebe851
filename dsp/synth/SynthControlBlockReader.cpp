/*
 * Turns host parameter values into the fields of a SynthControlBlock. Three small readers turn a
 * parameter into a number, a rounded choice or a switch, and the group readers for oscillators,
 * sub, noise, mixer and filters apply them to tables of ids. These functions keep nothing between
 * calls: results go into the caller's block or are returned. Order counts within the second part,
 * as later groups take values from earlier ones: the oscillators add the master tuning, the mixer
 * copies the oscillator levels, and filter 2 may take filter 1's output level. The warm-up runs
 * the same readers on a throwaway block.
 */
#include "dsp/synth/SynthControlBlockReader.h"

#include "arp/transport/ArpTransportClock.h"
#include "modulation/TargetModulation.h"
#include "parameters/FilterExpansionState.h"
#include "parameters/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
namespace
{
using modulation::TargetID;

// What every block starts from; also the source of the fallbacks that equal a default.
constexpr synth::SynthControlBlock blockDefaults {};

// Picks the entry of the target values that moves the glide time; renumbering it here alone would
// make glide follow another target.
constexpr TargetID glideTimeTarget { 3 };

float readValue (const ParameterReader& reader, const char* id, float fallback) noexcept
{
    return reader.readClamped (id, fallback);
}

// The fallback passes through float as well, which is exact for the small whole numbers used here.
// A held value of 2.5 gives 3.
int readChoice (const ParameterReader& reader, const char* id, int fallback) noexcept
{
    return ParameterReader::nearest (reader.readClamped (id, static_cast<float> (fallback)));
}

// The fallback becomes 1 or 0 first, so one threshold decides both cases: 0.5 is on, 0.49 is off.
bool readSwitch (const ParameterReader& reader, const char* id, bool fallback) noexcept
{
    return reader.readClamped (id, fallback ? 1.0f : 0.0f) >= 0.5f;
}

// For the choices whose conversion maps out-of-range indices itself: the
// rounded value before it is held to the parameter's range.
int readUnheldChoice (const ParameterReader& reader, const char* id, int fallback) noexcept
{
    // readFloat does not hold the value to a range, so the finite test is made here, before the
    // rounding to an int.
    const auto value = reader.readFloat (id, static_cast<float> (fallback));
    return std::isfinite (value) ? ParameterReader::nearest (value) : fallback;
}

// Voice mode and note priority: entries 1 and 2 keep their index, anything else is entry 0.
std::int32_t readModeChoice (const ParameterReader& reader, const char* id) noexcept
{
    // The unheld read matters: an index of 3 held to a range of 0..2 would come out as 2, a real
    // entry, while here it falls to 0. Rounding comes first, so 1.4 still counts as 1.
    const auto index = readUnheldChoice (reader, id, 0);
    return index == 1 || index == 2 ? index : 0;
}

// Adds a target's block value to a knob value that has already been held to its range. The limits
// come from the call, not from the parameter, so a changed parameter range has to be carried over
// to the call as well.
float modulated (TargetID target, float base, BlockTargetValues targetValues, float minimum, float maximum,
                 const modulation::KnobRangeRegistry& knobRanges) noexcept
{
    return modulation::target_modulation::applyTargetModulation (target, base, targetValues[target.index()],
                                                                 minimum, maximum, knobRanges);
}

// One oscillator's ids, so that readVco can serve both. The tables below fill the fields by
// position, and since nearly all are plain text pointers, two swapped entries would still compile
// and read the wrong parameter.
struct VcoIds
{
    const char* wavetable;
    const char* discreteSource;
    const char* wavePosition;
    const char* coarse;
    const char* fine;
    const char* level;
    const char* pan;
    const char* phase;
    const char* drift;
    const char* unisonVoices;
    const char* unisonDetune;
    const char* unisonSpread;
    const char* unisonBlend;
    const char* sampleSource;
    // Kept beside the ids because the oscillators differ in this too; the other oscillator fields
    // take no target here.
    TargetID unisonVoicesTarget;
};

// Entry 0 is oscillator 1. The texts are literals, so their addresses stay the same for the whole
// run, as a cache keyed by address needs.
constexpr std::array<VcoIds, 2> vcoIds { {
    { "osc1_wavetable", "osc1_discrete_source", "osc1_wave_position", "osc1_coarse", "osc1_fine", "osc1_level",
      "osc1_pan", "osc1_phase", "osc1_drift", "osc1_unison_voices", "osc1_unison_detune", "osc1_unison_spread",
      "osc1_unison_blend", "osc1_sample_source", TargetID { 98 } },
    { "osc2_wavetable", "osc2_discrete_source", "osc2_wave_position", "osc2_coarse", "osc2_fine", "osc2_level",
      "osc2_pan", "osc2_phase", "osc2_drift", "osc2_unison_voices", "osc2_unison_detune", "osc2_unison_spread",
      "osc2_unison_blend", "osc2_sample_source", TargetID { 99 } },
} };

// Builds one oscillator's record from its row of ids. Of the block it reads just the master
// tuning, which must already be filled in. The index has to be 0 or 1, since the table lookup does
// not check it.
synth::VcoParameters readVco (const ParameterReader& reader, int index, bool randomPhase, BlockTargetValues targetValues,
                              const modulation::KnobRangeRegistry& knobRanges, const synth::SynthControlBlock& block) noexcept
{
    const auto& ids = vcoIds[(std::size_t) index];
    // The default block has a record for each oscillator, so a missing parameter may fall back to
    // a different value on oscillator 2 than on oscillator 1.
    const auto& fallback = index == 0 ? blockDefaults.vco1 : blockDefaults.vco2;

    synth::VcoParameters vco;
    vco.wavetableIndex = readChoice (reader, ids.wavetable, fallback.wavetableIndex);
    vco.discreteSource = readChoice (reader, ids.discreteSource, 0);
    vco.wavePosition = readValue (reader, ids.wavePosition, fallback.wavePosition);
    // Each term was held to its own range, but the sum is not held again: coarse 7 with master -12
    // gives -5, and two large values may exceed either range.
    vco.coarseSemitones = readValue (reader, ids.coarse, 0.0f) + block.masterCoarse;
    vco.fineCents = readValue (reader, ids.fine, 0.0f) + block.masterFine;
    vco.level = readValue (reader, ids.level, fallback.level);
    vco.pan = readValue (reader, ids.pan, 0.0f);
    vco.phaseDegrees = readValue (reader, ids.phase, 0.0f);
    vco.randomPhase = randomPhase;
    vco.drift = readValue (reader, ids.drift, fallback.drift);
    // No parameter feeds this field here; it is put to zero for each block.
    vco.tuningOffsetCents = 0.0f;

    // The count goes to float so that modulation can move it by fractions and is rounded only
    // afterwards. The rounding takes halves to even: 4.5 gives 4 voices and 5.5 gives 6.
    const auto unisonBase = static_cast<float> (readChoice (reader, ids.unisonVoices, 1));
    vco.unisonVoices = ParameterReader::nearestEven (modulated (ids.unisonVoicesTarget, unisonBase, targetValues,
                                                                1.0f, 8.0f, knobRanges));

    vco.unisonDetuneCents = readValue (reader, ids.unisonDetune, fallback.unisonDetuneCents);
    vco.unisonSpread = readValue (reader, ids.unisonSpread, fallback.unisonSpread);
    vco.unisonBlend = readValue (reader, ids.unisonBlend, fallback.unisonBlend);
    vco.sampleSource = readChoice (reader, ids.sampleSource, 0);
    return vco;
}

// Must run after both oscillators and the master tuning have been written to the block, since it
// copies from them and does not read those parameters again.
void readSubNoiseAndMixer (const ParameterReader& reader, synth::SynthControlBlock& block) noexcept
{
    block.sub.enabled = readSwitch (reader, "sub_enabled", false);
    // The rounded value is used as it stands, and the fallback of -1 shows that negative numbers
    // are expected; do not treat it as a list index.
    block.sub.octave = readChoice (reader, "sub_octave", -1);
    // Held a second time to the four shapes 0..3, so a wider parameter range could not push the
    // shape past them.
    block.sub.shape = std::clamp (readChoice (reader, "sub_waveform", 0), 0, 3);
    block.sub.phaseDegrees = readValue (reader, "sub_phase", 0.0f);
    block.sub.level = readValue (reader, "sub_level", 1.0f);
    // The sub reads no tuning knobs of its own, so the master tuning is its whole offset and the
    // oscillators' coarse and fine settings leave it alone.
    block.sub.semitoneOffset = block.masterCoarse;
    block.sub.centOffset = block.masterFine;

    // "noise_model" entry 0 ("Legacy") defers to the three colours of "noise_type".
    const auto model = readChoice (reader, "noise_model", 0);
    // Read even when a model overrides it, so the warm-up pass meets this id whichever model is
    // chosen.
    const auto legacyType = readChoice (reader, "noise_type", 0);
    // Two menus share one numbering. Model 1 gives type 0, model 7 gives 6, and anything above 7
    // also gives 6; with model 0, a legacy type of 2 stays 2. Models 1..3 therefore land on the
    // same types as the three legacy colours.
    block.noise.type = model > 0 ? std::min (model, 7) - 1 : std::clamp (legacyType, 0, 2);
    block.noise.level = readValue (reader, "noise_level", 0.0f);
    block.noise.toneHz = readValue (reader, "noise_tone", 8000.0f);
    block.noise.pan = readValue (reader, "noise_pan", 0.0f);
    block.noise.pitchKeyTracking = readSwitch (reader, "noise_pitch_key_tracking", false);

    // Copies of the levels already read into the oscillator records, so both places agree within
    // the block. Called before readVco, this would pick up the block's earlier levels.
    block.mixer.vco1Level = block.vco1.level;
    block.mixer.vco2Level = block.vco2.level;
    block.mixer.balance = readValue (reader, "vco_balance", 0.0f);
    block.mixer.driveDb = readValue (reader, "mixer_drive", 0.0f);
    block.mixer.outputLevel = readValue (reader, "mixer_output", 0.85f);
}

// Just the ids that both filters have and that are read in the same way. Type, output, mix and the
// analog switch differ between them and are handled in readFilters.
struct FilterIds
{
    const char* cutoff;
    const char* resonance;
    const char* drive;
    const char* keyTracking;
    const char* vowel;
    const char* inputSub;
    const char* inputVco1;
    const char* inputVco2;
    const char* inputNoise;
};

constexpr FilterIds filter1Ids { "filter_cutoff", "filter_resonance", "filter_drive", "filter_key_tracking", "filter_vowel",
                                 "filter_input_sub", "filter_input_vco1", "filter_input_vco2", "filter_input_noise" };

constexpr FilterIds filter2Ids { "filter2_cutoff", "filter2_resonance", "filter2_drive", "filter2_key_tracking", "filter2_vowel",
                                 "filter2_input_sub", "filter2_input_vco1", "filter2_input_vco2", "filter2_input_noise" };

// Cutoff, resonance, drive and key tracking, in that reading order.
void readFilterCore (const ParameterReader& reader, const FilterIds& ids, synth::FilterParameters& filter) noexcept
{
    // The fallbacks are the same for both filters: cutoff at 20000 Hz and the other three at zero.
    filter.cutoffHz = readValue (reader, ids.cutoff, 20000.0f);
    filter.resonance = readValue (reader, ids.resonance, 0.0f);
    filter.driveDb = readValue (reader, ids.drive, 0.0f);
    filter.keyTracking = readValue (reader, ids.keyTracking, 0.0f);
}

// Inputs fall back to on, so a missing parameter leaves its source connected. The braces fill the
// result by position, so the order sub, oscillator 1, oscillator 2, noise has to match the fields
// of the struct.
synth::FilterInputRoutingParameters readFilterInputs (const ParameterReader& reader, const FilterIds& ids) noexcept
{
    return { readSwitch (reader, ids.inputSub, true), readSwitch (reader, ids.inputVco1, true),
             readSwitch (reader, ids.inputVco2, true), readSwitch (reader, ids.inputNoise, true) };
}

// Turns a place in the menu into the type number the synth works with; the two numberings are kept
// apart by the table. The clamp keeps the lookup within nine places: -1 reads place 0 and 12 reads
// place 8.
std::int32_t filterTypeAtMenuPosition (int position) noexcept
{
    return synth::filterTypesInProductOrder[(std::size_t) std::clamp (position, 0, 8)];
}

// Fills both filters, their input switches and the section. Filter 1 comes first because filter 2
// may take over its output level.
void readFilters (const ParameterReader& reader, synth::SynthControlBlock& block) noexcept
{
    // "filter_model" entry 0 ("Legacy") defers to the five entries of "filter_type".
    const auto legacyType = readChoice (reader, "filter_type", 1);
    const auto model = readChoice (reader, "filter_model", 0);
    // The resolved kind is still a menu position, so it goes through the table like filter 2's
    // choice does.
    block.filter1.type = filterTypeAtMenuPosition (
        parameters::filter_expansion::FilterExpansionState::resolveSynthFilterKind (model, legacyType));

    readFilterCore (reader, filter1Ids, block.filter1);
    block.filter1.output = readValue (reader, "filter_output", 0.85f);
    block.filter1.vowel = readValue (reader, filter1Ids.vowel, 0.0f);
    block.filter1.analog = readSwitch (reader, "filter_analog", false);
    block.filter1Input = readFilterInputs (reader, filter1Ids);

    // "filter2_type" entry 0 is "OFF"; entries 1..9 are the menu positions 0..8.
    const auto filter2Choice = readChoice (reader, "filter2_type", 0);
    block.filterSection.filter2Enabled = filter2Choice > 0;
    // Entry 0 is series and any other entry is parallel; a missing parameter therefore gives
    // series.
    block.filterSection.serial = readChoice (reader, "filter_routing", 0) == 0;
    // Both mixes are read before the early return below, so they are up to date even while filter
    // 2 is off.
    block.filterSection.filter1Mix = readValue (reader, "filter_mix", 1.0f);
    block.filterSection.filter2Mix = readValue (reader, "filter2_mix", 1.0f);

    // With filter 2 off its two records are put back to the defaults, so nothing from an earlier
    // fill stays in them, and its nine remaining reads are skipped. That skip is why the warm-up
    // has to read those ids itself.
    if (! block.filterSection.filter2Enabled)
    {
        block.filter2 = blockDefaults.filter2;
        block.filter2Input = blockDefaults.filter2Input;
        return;
    }

    // Takes off the "OFF" entry: choice 1 becomes position 0, choice 9 becomes 8, and a higher
    // choice is held at 8.
    block.filter2.type = filterTypeAtMenuPosition (std::min (filter2Choice - 1, 8));
    readFilterCore (reader, filter2Ids, block.filter2);
    // In series filter 2 follows filter 1's output stage; in parallel it takes the same output level.
    block.filter2.output = block.filterSection.serial ? 1.0f : block.filter1.output;
    block.filter2.vowel = readValue (reader, filter2Ids.vowel, 0.0f);
    // No parameter is read for this; the analog switch belongs to filter 1 alone.
    block.filter2.analog = false;
    block.filter2Input = readFilterInputs (reader, filter2Ids);
}
} // namespace

// Row i serves envelope i of the block and of the defaults. If numEnvelopes grows, add a row here:
// the compiler accepts too few rows and leaves null pointers in the rest.
const std::array<EnvelopeParameterIds, synth::SynthControlBlock::numEnvelopes> envelopeParameterIds { {
    { "env1_attack", "env1_hold", "env1_decay", "env1_sustain", "env1_release", "env1_velocity", "env1_depth",
      "env1_attack_curve", "env1_decay_curve", "env1_release_curve" },
    { "env2_attack", "env2_hold", "env2_decay", "env2_sustain", "env2_release", "env2_velocity", "env2_depth",
      "env2_attack_curve", "env2_decay_curve", "env2_release_curve" },
    { "env3_attack", "env3_hold", "env3_decay", "env3_sustain", "env3_release", "env3_velocity", "env3_depth",
      "env3_attack_curve", "env3_decay_curve", "env3_release_curve" },
    { "env4_attack", "env4_hold", "env4_decay", "env4_sustain", "env4_release", "env4_velocity", "env4_depth",
      "env4_attack_curve", "env4_decay_curve", "env4_release_curve" },
} };

// Paired by index with the block's LFOs, and with the same need for one full row per LFO. Within a
// row the order is that of LfoParameterIds.
const std::array<LfoParameterIds, synth::SynthControlBlock::numLfos> lfoParameterIds { {
    { "lfo1_rate", "lfo1_depth", "lfo1_waveform", "lfo1_sync", "lfo1_sync_rate", "lfo1_mode", "lfo1_phase",
      "lfo1_lr_phase", "lfo1_fade", "lfo1_delay", "lfo1_retrigger", "lfo1_smooth", "lfo1_one_shot" },
    { "lfo2_rate", "lfo2_depth", "lfo2_waveform", "lfo2_sync", "lfo2_sync_rate", "lfo2_mode", "lfo2_phase",
      "lfo2_lr_phase", "lfo2_fade", "lfo2_delay", "lfo2_retrigger", "lfo2_smooth", "lfo2_one_shot" },
    { "lfo3_rate", "lfo3_depth", "lfo3_waveform", "lfo3_sync", "lfo3_sync_rate", "lfo3_mode", "lfo3_phase",
      "lfo3_lr_phase", "lfo3_fade", "lfo3_delay", "lfo3_retrigger", "lfo3_smooth", "lfo3_one_shot" },
    { "lfo4_rate", "lfo4_depth", "lfo4_waveform", "lfo4_sync", "lfo4_sync_rate", "lfo4_mode", "lfo4_phase",
      "lfo4_lr_phase", "lfo4_fade", "lfo4_delay", "lfo4_retrigger", "lfo4_smooth", "lfo4_one_shot" },
} };

// None of these fields takes a modulation target, which is what lets this part run before the
// targets have been worked out.
void readSynthControlBlockFirstPart (const ParameterReader& reader, double transportTempoBpm,
                                     synth::SynthControlBlock& block) noexcept
{
    // The finite test has to come before the clamp: a NaN fails both of the clamp's comparisons
    // and would pass through unchanged. An infinite tempo takes the default as well, not the
    // nearest limit.
    block.tempoBpm = std::isfinite (transportTempoBpm)
                         ? std::clamp (transportTempoBpm, arp::ArpTransportClock::minimumTempo, arp::ArpTransportClock::maximumTempo)
                         : blockDefaults.tempoBpm;

    block.voiceMode = readModeChoice (reader, "voice_mode");
    block.notePriority = readModeChoice (reader, "note_priority");
    block.voiceCount = readChoice (reader, "polyphony", 16);
    block.mpeEnabled = readSwitch (reader, "mpe_enabled", false);
    block.pitchBendUpSemitones = readChoice (reader, "pitch_bend_range", 2);
    block.pitchBendDownSemitones = readChoice (reader, "pitch_bend_down_range", 2);

    // The macro ids are walked by the block's own count, so that table needs at least as many
    // entries. The extra clamp keeps macros within 0..1 whatever range the parameters declare.
    for (std::size_t i = 0; i < block.macros.size(); ++i)
        block.macros[i] = std::clamp (readValue (reader, parameters::ids::macro[i], 0.0f), 0.0f, 1.0f);

    // A missing pad axis reads as 0.5, the middle of a 0..1 range, and not as an edge.
    block.xyPad[0] = readValue (reader, "xy_pad_x", 0.5f);
    block.xyPad[1] = readValue (reader, "xy_pad_y", 0.5f);
}

// Needs target values worked out from the macros and pad of this same block; older ones would make
// glide and unison lag behind the controls.
void readSynthControlBlockSecondPart (const ParameterReader& reader, BlockTargetValues targetValues,
                                      const modulation::KnobRangeRegistry& knobRanges,
                                      synth::SynthControlBlock& block) noexcept
{
    // The knob value is held to its range first and then modulated, with 0 and 2000 ms as the
    // limits for the result.
    block.glideTimeMs = modulated (glideTimeTarget, readValue (reader, "glide_time", 0.0f), targetValues, 0.0f, 2000.0f, knobRanges);
    block.glideLegatoOnly = readSwitch (reader, "glide_legato", false);
    block.masterCoarse = readValue (reader, "master_coarse", 0.0f);
    block.masterFine = readValue (reader, "master_fine", 0.0f);

    // Phase sync makes every note start at the VCOs' phase knobs; without it they start at random phases.
    const auto randomPhase = ! readSwitch (reader, "osc_phase_sync", false);

    // The block is passed in while one of its fields is being assigned. This works because readVco
    // completes a record of its own before the block changes.
    block.vco1 = readVco (reader, 0, randomPhase, targetValues, knobRanges, block);
    // Scales the knob to a fraction: 50 becomes 0.5.
    block.pmAmount = readValue (reader, "osc1_pm_amount", 0.0f) * 0.01f;
    block.vco2 = readVco (reader, 1, randomPhase, targetValues, knobRanges, block);

    readSubNoiseAndMixer (reader, block);
    readFilters (reader, block);
}

void readEnvelopeAndLfoParameters (const ParameterReader& reader, synth::SynthControlBlock& block) noexcept
{
    for (std::size_t i = 0; i < block.envelopes.size(); ++i)
        block.envelopes[i] = getEnvelopeParameters (reader, envelopeParameterIds[i], blockDefaults.envelopes[i]);

    for (std::size_t i = 0; i < block.lfos.size(); ++i)
    {
        // The whole LFO record is replaced below, so the custom shape and its generation are first
        // carried from the block into the fallback set. Without these copies each call would put
        // the default shape back.
        auto defaults = blockDefaults.lfos[i];
        defaults.customShape = block.lfos[i].customShape;
        defaults.customShapeGeneration = block.lfos[i].customShapeGeneration;
        block.lfos[i] = getLfoParameters (reader, lfoParameterIds[i], defaults);
    }
}

// Runs the real readers instead of keeping a list of ids, so an id added to them is warmed too. An
// id that is read only under some condition needs its own read here, as filter 2's ids have.
void warmSynthControlBlockIds (const ParameterReader& reader) noexcept
{
    // The target values have no effect on which ids are read, so zeros will do.
    const modulation::TargetValueArray noModulation {};
    synth::SynthControlBlock block;
    readSynthControlBlockFirstPart (reader, block.tempoBpm, block);
    readSynthControlBlockSecondPart (reader, noModulation, modulation::KnobRangeRegistry::getInstance(), block);
    readEnvelopeAndLfoParameters (reader, block);

    // readFilters leaves early while filter 2 is off, so its ids are read here in any case. When
    // it is on, they are simply read twice.
    readFilterCore (reader, filter2Ids, block.filter2);
    // Only the lookups count here; the values are dropped.
    juce::ignoreUnused (readValue (reader, filter2Ids.vowel, 0.0f), readFilterInputs (reader, filter2Ids));
}

// Starts from a new record and sets the ten fields one by one. A field added to EnvelopeParameters
// would not be taken from `defaults` until it gets a line here.
modulation::EnvelopeParameters getEnvelopeParameters (const ParameterReader& reader, const char* attackId,
                                                      const char* holdId, const char* decayId,
                                                      const char* sustainId, const char* releaseId,
                                                      const char* velocityId, const char* depthId,
                                                      const char* attackCurveId, const char* decayCurveId,
                                                      const char* releaseCurveId,
                                                      modulation::EnvelopeParameters defaults) noexcept
{
    modulation::EnvelopeParameters envelope;
    envelope.attack = readValue (reader, attackId, defaults.attack);
    envelope.hold = readValue (reader, holdId, defaults.hold);
    envelope.decay = readValue (reader, decayId, defaults.decay);
    envelope.sustain = readValue (reader, sustainId, defaults.sustain);
    envelope.release = readValue (reader, releaseId, defaults.release);
    envelope.velocity = readValue (reader, velocityId, defaults.velocity);
    envelope.depth = readValue (reader, depthId, defaults.depth);
    envelope.attackCurve = readValue (reader, attackCurveId, defaults.attackCurve);
    envelope.decayCurve = readValue (reader, decayCurveId, defaults.decayCurve);
    envelope.releaseCurve = readValue (reader, releaseCurveId, defaults.releaseCurve);
    return envelope;
}

modulation::LfoParameters getLfoParameters (const ParameterReader& reader, const char* rateId, const char* depthId,
                                            const char* waveformId, const char* syncId, const char* syncRateId,
                                            const char* modeId, const char* phaseId, const char* lrPhaseId,
                                            const char* fadeId, const char* delayId, const char* retriggerId,
                                            const char* smoothId, const char* oneShotId,
                                            modulation::LfoParameters defaults) noexcept
{
    // Starts from a copy, unlike the envelope version, so fields without a parameter, such as the
    // custom shape, keep the caller's values.
    auto lfo = defaults;
    lfo.rate = readValue (reader, rateId, defaults.rate);
    lfo.depth = readValue (reader, depthId, defaults.depth);

    // Entry 0 ("Sine") stands in for anything that is not one of the other six.
    const auto waveform = readUnheldChoice (reader, waveformId, 0);
    // Out-of-range numbers go to 0 and not to the nearest entry: 7 and -2 both give 0, while 6.4
    // rounds to 6 and is kept.
    lfo.waveform = waveform >= 1 && waveform <= 6 ? waveform : 0;

    lfo.sync = readSwitch (reader, syncId, defaults.sync);
    // Unlike waveform and mode, this choice is held to the parameter's range, so a number past the
    // end gives the last entry.
    lfo.syncRate = readChoice (reader, syncRateId, defaults.syncRate);
    // Rounded before the test, so 0.4 gives 0 and 0.5 gives 1; a negative value gives 0.
    lfo.mode = readUnheldChoice (reader, modeId, 0) > 0 ? 1 : 0;
    lfo.phase = readValue (reader, phaseId, defaults.phase);
    lfo.lrPhase = readValue (reader, lrPhaseId, defaults.lrPhase);
    lfo.fade = readValue (reader, fadeId, defaults.fade);
    lfo.delay = readValue (reader, delayId, defaults.delay);
    lfo.retrigger = readSwitch (reader, retriggerId, defaults.retrigger);
    lfo.smooth = readValue (reader, smoothId, defaults.smooth);
    lfo.oneShot = readSwitch (reader, oneShotId, defaults.oneShot);
    return lfo;
}

// Spreads a row of ids over the long form above. The arguments are all of one type, so their order
// must be checked by eye when a field is added.
modulation::EnvelopeParameters getEnvelopeParameters (const ParameterReader& reader, const EnvelopeParameterIds& ids,
                                                      modulation::EnvelopeParameters defaults) noexcept
{
    return getEnvelopeParameters (reader, ids.attack, ids.hold, ids.decay, ids.sustain, ids.release, ids.velocity,
                                  ids.depth, ids.attackCurve, ids.decayCurve, ids.releaseCurve, defaults);
}

// The same spreading for an LFO row; the sync rate comes before the mode in both the row and the
// parameter list.
modulation::LfoParameters getLfoParameters (const ParameterReader& reader, const LfoParameterIds& ids,
                                            modulation::LfoParameters defaults) noexcept
{
    return getLfoParameters (reader, ids.rate, ids.depth, ids.waveform, ids.sync, ids.syncRate, ids.mode, ids.phase,
                             ids.lrPhase, ids.fade, ids.delay, ids.retrigger, ids.smooth, ids.oneShot, defaults);
}
} // namespace marlume::dsp
