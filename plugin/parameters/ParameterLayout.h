#pragma once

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
} // namespace marlume::parameters
