#pragma once

#include "parameters/Layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::parameters
{
/**
    Builds every host parameter of the synthesiser edition (2,798), in host order: the 1,477
    parameters of the frozen main run (version hints 1 to 1477), FX slots 09 to 16 (hint 1478),
    "arp_mode" and the classic arpeggiator (hint 1479), then the 16 slot output gains (hint 1480).
    Message thread, once per processor, before the parameter state exists.
*/
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The same builder, call for call, under an edition's rules (see building::LayoutRules): the
    effect edition keeps its subset this way. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const building::LayoutRules& rules);
} // namespace marlume::parameters
