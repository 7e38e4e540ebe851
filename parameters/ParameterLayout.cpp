/*
 * Assembles the complete host parameter list by passing one Layout through a fixed sequence of
 * builder functions and returning what it has collected. The overload without arguments only
 * supplies default rules, so both entry points run the same sequence. No call is conditional: an
 * edition can differ only through the rules held by the Layout. The builders share no state here
 * except that Layout, which is why their order is the one thing to protect.
 */
#include "parameters/ParameterLayout.h"

#include "parameters/Layout.h"
#include "parameters/ParameterFamilies.h"

namespace marlume::parameters
{
// Delegates with default-constructed rules, so a step added to the other overload reaches this one
// without further work.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    return createParameterLayout (building::LayoutRules {});
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const building::LayoutRules& rules)
{
    using namespace building;

    // The order of these calls is the creation order, and with it the host order and the version
    // hints of the main run: append new parameters at the end, never in between.
    Layout layout (rules);

    // The steps follow creation order, not subject, so one area's parameters can be far apart: the
    // first filter starts at step 6, gets its input switches at step 21 and its vowel at step 38.
    // Gathering them would move everything in between.
    addVoiceAndPitchParameters (layout);                              // 1
    addXyPadParameters (layout);                                      // 2
    addOscillatorParameters (layout);                                 // 3
    addNoiseParameters (layout);                                      // 4
    addMixerParameters (layout);                                      // 5
    addFilterOneParameters (layout);                                  // 6
    addLfoParameterGroups (layout);                                   // 7
    addLegacyGlobalEffectParameters (layout);                         // 8
    addOutputAndMasterTuningParameters (layout);                      // 9
    addOscillatorCoarseParameters (layout);                           // 10
    addMacroParameters (layout);                                      // 11
    addEnvelopeParameterGroups (layout);                              // 12
    addLegacyEnvelopeParameters (layout);                             // 13
    addLegacyMatrixParameters (layout);                               // 14
    addOscillatorUnisonParameters (layout);                           // 15
    addNuvraArpParameters (layout);                                   // 16
    addShimmerSlotParameters (layout);                                // 17
    addOscillatorWavetableAndPanParameters (layout);                  // 18
    addAlgorithmicReverbSlotParameters (layout);                      // 19
    // Kept apart from the noise and mixer steps, although the three are defined together. Placed
    // beside them, its five parameters would push back all those created from step 6 to step 19.
    addSubOscillatorParameters (layout);                              // 20
    addFilterOneInputParameters (layout);                             // 21
    addStereoDelaySlotParameters (layout);                            // 22
    addShimmerShiftSlotParameters (layout);                           // 23
    addFlexibleDistortionSlotParameters (layout);                     // 24
    addStereoDelayCharacterSlotParameters (layout);                   // 25
    addReverbCharacterSlotParameters (layout);                        // 26
    addShimmerCharacterSlotParameters (layout);                       // 27
    addCharacterAmountAndNoisePolicySlotParameters (layout);          // 28
    addMicroGrainSlotParameters (layout);                             // 29
    addMultimodeFilterSlotParameters (layout);                        // 30
    addPingPongDelaySlotParameters (layout);                          // 31
    addOttSlotParameters (layout);                                    // 32
    addBbdChorusSlotParameters (layout);                              // 33
    addRotarySlotParameters (layout);                                 // 34
    addCassetteSlotParameters (layout);                               // 35
    addOscillatorDiscreteSourceParameters (layout);                   // 36
    // A call without a step number holds its place as firmly as a numbered one, since it too
    // creates parameters: this one adds "noise_model" between the discrete oscillator sources and
    // the filter model.
    addNoiseModelParameter (layout);
    addFilterModelParameter (layout);
    addFilterModelSlotParameters (layout);                            // 37
    addFilterVowelParameter (layout);                                 // 38
    addGlideLegatoParameter (layout);
    addOscillatorPhaseSyncParameter (layout);
    addFilterAnalogParameter (layout);
    addFilterTwoAndRoutingParameters (layout);                        // 39
    addNoisePitchKeyTrackingParameter (layout);
    addLfoOneShotParameters (layout);
    addOscillatorSampleSourceAndPhaseModulationParameters (layout);   // 40
    addArpeggiatorChoiceAndClassicArpParameters (layout);             // 41
    // Covers one gain for each of the 16 FX slots, separate from the slot steps above so that
    // those keep their positions.
    addOutputGainSlotParameters (layout);                             // 42

    // Has to stay last, because the value returned here is the whole result and cannot include
    // anything added to the layout afterwards.
    return layout.finish();
}
} // namespace marlume::parameters
