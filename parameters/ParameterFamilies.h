#pragma once

#include "parameters/Layout.h"

/*
    One function per creation step of createParameterLayout, grouped by the area whose parameters
    they create. Each creates its parameters in the frozen order; createParameterLayout calls them
    in step order, which is what fixes the host order. Message thread, construction only.
*/
namespace marlume::parameters::building
{
// Voice, performance, tuning and output (VoiceParameters.cpp)
void addVoiceAndPitchParameters (Layout&);
void addXyPadParameters (Layout&);
void addOutputAndMasterTuningParameters (Layout&);
void addMacroParameters (Layout&);
void addGlideLegatoParameter (Layout&);

// Oscillators (OscillatorParameters.cpp)
void addOscillatorParameters (Layout&);
void addOscillatorCoarseParameters (Layout&);
void addOscillatorUnisonParameters (Layout&);
void addOscillatorWavetableAndPanParameters (Layout&);
void addOscillatorDiscreteSourceParameters (Layout&);
void addOscillatorPhaseSyncParameter (Layout&);
void addOscillatorSampleSourceAndPhaseModulationParameters (Layout&);

// Sub oscillator, noise and mixer (SourceParameters.cpp)
void addNoiseParameters (Layout&);
void addMixerParameters (Layout&);
void addSubOscillatorParameters (Layout&);
void addNoiseModelParameter (Layout&);
void addNoisePitchKeyTrackingParameter (Layout&);

// Voice filters (VoiceFilterParameters.cpp)
void addFilterOneParameters (Layout&);
void addFilterOneInputParameters (Layout&);
void addFilterModelParameter (Layout&);
void addFilterVowelParameter (Layout&);
void addFilterAnalogParameter (Layout&);
void addFilterTwoAndRoutingParameters (Layout&);

// Envelopes and LFOs (ModulatorParameters.cpp)
void addLfoParameterGroups (Layout&);
void addEnvelopeParameterGroups (Layout&);
void addLfoOneShotParameters (Layout&);

// Legacy global effects, envelopes and matrix (LegacyParameters.cpp)
void addLegacyGlobalEffectParameters (Layout&);
void addLegacyEnvelopeParameters (Layout&);
void addLegacyMatrixParameters (Layout&);

// Arpeggiators (NuvraArpParameters.cpp, ClassicArpParameters.cpp)
void addNuvraArpParameters (Layout&);
void addArpeggiatorChoiceAndClassicArpParameters (Layout&);

// FX slots, each over slots 1 to 16 (FxSlotParameters.cpp and the effect files)
void addShimmerSlotParameters (Layout&);
void addAlgorithmicReverbSlotParameters (Layout&);
void addStereoDelaySlotParameters (Layout&);
void addShimmerShiftSlotParameters (Layout&);
void addFlexibleDistortionSlotParameters (Layout&);
void addStereoDelayCharacterSlotParameters (Layout&);
void addReverbCharacterSlotParameters (Layout&);
void addShimmerCharacterSlotParameters (Layout&);
void addCharacterAmountAndNoisePolicySlotParameters (Layout&);
void addMicroGrainSlotParameters (Layout&);
void addMultimodeFilterSlotParameters (Layout&);
void addPingPongDelaySlotParameters (Layout&);
void addOttSlotParameters (Layout&);
void addBbdChorusSlotParameters (Layout&);
void addRotarySlotParameters (Layout&);
void addCassetteSlotParameters (Layout&);
void addFilterModelSlotParameters (Layout&);
void addOutputGainSlotParameters (Layout&);
} // namespace marlume::parameters::building
