// The effect edition's shell: the host's factory makes the one processor
// class with the effect edition's description, and its editor is a plain
// window. Nothing here links the synthesiser's voices or its editor.

#include "editions/effect/EffectEditionDescription.h"
#include "editions/effect/EffectEditorWindow.h"
#include "plugin/PluginProcessor.h"

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    return new marlume::product::EffectEditorWindow (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MARLUMEAudioProcessor (marlume::product::makeEffectEditionDescription());
}
