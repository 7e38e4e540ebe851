// The synthesiser edition's shell: where the processor meets its editor and
// the host's factory meets the processor. The processor's layer sits below
// the editor's, so the one function that joins them lives here, above both.

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    return new MARLUMEAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MARLUMEAudioProcessor();
}
