#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::parameters
{
/** Builds every host parameter of the synthesiser edition, in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace marlume::parameters
