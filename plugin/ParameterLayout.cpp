/*
 * Adds a voice mode choice, a volume and a mono switch to one layout, returned by value.
 */
#include "plugin/ParameterLayout.h"

namespace marlume::parameters
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The default 0 is an index into the list, so reordering the names changes what saved indices
    // select; Mono, index 1 of 0..2, normalises to 0.5.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "voice_mode", 1 }, "Voice Mode",
                                                              juce::StringArray { "Poly", "Mono", "Legato" }, 0));
    // With no skew or step, plain and normalised values coincide: 0.8 is 0.8 in both.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "master_volume", 1 }, "Master Volume",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.8f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mono_bass", 1 }, "Mono Bass", false));
    return layout;
}
} // namespace marlume::parameters
