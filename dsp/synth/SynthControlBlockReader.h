#pragma once

#include "dsp/ParameterReader.h"
#include "modulation/EnvelopeParameters.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/LfoParameters.h"
#include "modulation/ModulationTypes.h"
#include "synth/SynthControlBlock.h"

#include <array>
#include <span>

/*
    Filling the synth control block from the host parameters, once per block.

    The block path builds a default SynthControlBlock on its stack and fills it
    in three steps around the block-level modulation:

      1. readSynthControlBlockFirstPart: tempo, voice mode, note priority,
         polyphony, MPE, the bend ranges, the eight macros and the XY pad. The
         engine feeds the macro and XY values just read into the scope-0
         modulation sources.
      2. (the engine evaluates scope 0 into its 1,726 target values)
      3. readSynthControlBlockSecondPart: glide (modulated by target 3), master
         tuning, both VCOs (unison voice counts modulated by targets 98 and 99),
         phase modulation, sub, noise, mixer, both filters with their input
         routing and the filter section; then readEnvelopeAndLfoParameters for
         the four envelopes and four LFOs (their custom shapes are the engine's
         to fill afterwards).

    Every read goes through the engine's ParameterReader and is held to the
    parameter's range; a value that is missing or not finite reads as the
    field's fallback. Choices round halves away from zero, values that passed
    through modulation halves to even, switches are on at 0.5 or more. A few
    choices map out-of-range indices themselves (voice mode, note priority and
    the LFO waveform fall back to their first entry, the LFO mode takes any
    positive index as "Poly"); those conversions see the finite value before it
    is held to the range, so that 3 reads as "Poly", not as "Legato".

    Threads: audio thread only (the reader's cache belongs to it). Once the
    reader's cache holds the ids, nothing here allocates or locks.
*/
namespace marlume::dsp
{
/** The ten ids of one envelope, "envN_attack" ... "envN_release_curve". */
struct EnvelopeParameterIds
{
    const char* attack;
    const char* hold;
    const char* decay;
    const char* sustain;
    const char* release;
    const char* velocity;
    const char* depth;
    const char* attackCurve;
    const char* decayCurve;
    const char* releaseCurve;
};

/** The thirteen ids of one LFO, "lfoN_rate" ... "lfoN_one_shot". */
struct LfoParameterIds
{
    const char* rate;
    const char* depth;
    const char* waveform;
    const char* sync;
    const char* syncRate;
    const char* mode;
    const char* phase;
    const char* lrPhase;
    const char* fade;
    const char* delay;
    const char* retrigger;
    const char* smooth;
    const char* oneShot;
};

/** Ids of envelopes 1..4 and LFOs 1..4. Static texts: pass these pointers, the
    reader's cache is keyed by address. */
extern const std::array<EnvelopeParameterIds, synth::SynthControlBlock::numEnvelopes> envelopeParameterIds;
extern const std::array<LfoParameterIds, synth::SynthControlBlock::numLfos> lfoParameterIds;

/** The block's target values after the scope-0 evaluation, one per TargetID. */
using BlockTargetValues = std::span<const float, modulation::numTargets>;

/** Audio thread. Tempo (the transport snapshot's, 120 when not finite, held to
    1..999), voice mode, note priority, polyphony, MPE, bend ranges, macros and
    XY pad. */
void readSynthControlBlockFirstPart (const ParameterReader& reader, double transportTempoBpm,
                                     synth::SynthControlBlock& block) noexcept;

/** Audio thread. Glide and the unison voice counts through
    applyTargetModulation with the given targets and knob ranges; tuning, VCOs,
    PM, sub, noise, mixer, filters, filter routing and section. Filter 2's fields
    are read only while "filter2_type" turns it on; otherwise they keep the
    block's values. The master tuning is read here, before the VCO and sub fields
    that add it. */
void readSynthControlBlockSecondPart (const ParameterReader& reader, BlockTargetValues targetValues,
                                      const modulation::KnobRangeRegistry& knobRanges,
                                      synth::SynthControlBlock& block) noexcept;

/** Audio thread. The four envelope and four LFO records, each falling back to
    the block's own default set for that envelope or LFO. The LFOs' custom shape
    fields pass through from the block unchanged. */
void readEnvelopeAndLfoParameters (const ParameterReader& reader, synth::SynthControlBlock& block) noexcept;

/** Message thread, before the audio thread runs: resolves into the reader's
    cache every id the three readers above may read, filter 2's included
    whatever "filter2_type" says, so that the first block finds them all. */
void warmSynthControlBlockIds (const ParameterReader& reader) noexcept;

/** Audio thread. One envelope's ten fields in seconds, levels and curves; each
    field of `defaults` stands in for a missing or non-finite parameter. */
modulation::EnvelopeParameters getEnvelopeParameters (const ParameterReader& reader, const char* attackId,
                                                      const char* holdId, const char* decayId,
                                                      const char* sustainId, const char* releaseId,
                                                      const char* velocityId, const char* depthId,
                                                      const char* attackCurveId, const char* decayCurveId,
                                                      const char* releaseCurveId,
                                                      modulation::EnvelopeParameters defaults) noexcept;

/** Audio thread. One LFO's settings. Waveform: the rounded index when it is
    1..6, else 0; mode: 1 ("Poly") when the rounded value is above 0; both read 0
    when missing or not finite. The other fields fall back to `defaults`;
    customShape and customShapeGeneration pass through from it. */
modulation::LfoParameters getLfoParameters (const ParameterReader& reader, const char* rateId, const char* depthId,
                                            const char* waveformId, const char* syncId, const char* syncRateId,
                                            const char* modeId, const char* phaseId, const char* lrPhaseId,
                                            const char* fadeId, const char* delayId, const char* retriggerId,
                                            const char* smoothId, const char* oneShotId,
                                            modulation::LfoParameters defaults) noexcept;

/** Audio thread. The same, with the ids of one envelope or LFO from the tables above. */
modulation::EnvelopeParameters getEnvelopeParameters (const ParameterReader& reader, const EnvelopeParameterIds& ids,
                                                      modulation::EnvelopeParameters defaults) noexcept;
modulation::LfoParameters getLfoParameters (const ParameterReader& reader, const LfoParameterIds& ids,
                                            modulation::LfoParameters defaults) noexcept;
} // namespace marlume::dsp
