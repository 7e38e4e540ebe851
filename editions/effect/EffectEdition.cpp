// The effect edition's shell: the host's factory makes the one processor
// class with the effect edition's description, and its editor is a plain
// window. Nothing here links the synthesiser's voices or its editor.

#include "editions/effect/EffectEditionDescription.h"
#include "editions/effect/EffectEditorWindow.h"
#include "plugin/PluginProcessor.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/RotaryStripSelection.h"

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    // No control of this edition draws the output-level knob: its strip is
    // never decoded (a later call, once the look exists, changes nothing).
    marlume::ui::RotaryStripSelection::omitBeforeFirstUse (1u << marlume::ui::MarlumeRotaryLookAndFeel::outputLevel);
    return new marlume::product::EffectEditorWindow (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MARLUMEAudioProcessor (marlume::product::makeEffectEditionDescription());
}
