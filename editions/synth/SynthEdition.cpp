// The synthesiser edition's shell: where the processor meets its editor and
// the host's factory meets the processor. The processor's layer sits below
// the editor's, so the one function that joins them lives here, above both.

#include "editions/synth/SynthEditorComposition.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <BinaryData.h>

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    // The page backgrounds are embedded; ImageCache decodes each once per
    // process and a picture that fails to decode leaves the flat drawing.
    return new MARLUMEAudioProcessorEditor (
        *this, marlume::product::synthEditorComposition(),
        std::make_unique<marlume::ui::BackgroundComponent> (
            juce::ImageCache::getFromMemory (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize),
            juce::ImageCache::getFromMemory (BinaryData::nuvraArpBackgroundPng, BinaryData::nuvraArpBackgroundPngSize),
            juce::ImageCache::getFromMemory (BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize)));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MARLUMEAudioProcessor();
}
