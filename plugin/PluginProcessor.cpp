#include "plugin/PluginProcessor.h"
#include "plugin/ParameterLayout.h"

MARLUMEAudioProcessor::MARLUMEAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "MARLUME", marlume::parameters::createParameterLayout())
{
}

MARLUMEAudioProcessor::~MARLUMEAudioProcessor() = default;

bool MARLUMEAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MARLUMEAudioProcessor();
}
