// The effect edition's shell: the host's factory makes the one processor
// class with the effect edition's description, and its editor is the one
// editor class with the effect edition's composition. Nothing here links
// the synthesiser's voices or its editor's synthesiser parts.

#include "editions/effect/EffectBackgroundPainter.h"
#include "editions/effect/EffectEditionDescription.h"
#include "editions/effect/EffectEditorComposition.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/RotaryStripSelection.h"

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    // No control of this edition draws the output-level knob: its strip is
    // never decoded (a later call, once the look exists, changes nothing).
    marlume::ui::RotaryStripSelection::omitBeforeFirstUse (1u << marlume::ui::MarlumeRotaryLookAndFeel::outputLevel);

    // The edition's own picture: its lower area's sockets are composed once,
    // here, for the window's lifetime.
    auto painter = std::make_shared<const marlume::product::EffectBackgroundPainter> (
        marlume::product::EffectBackgroundPainter::withEmbeddedArtwork());
    auto background = std::make_unique<marlume::ui::BackgroundComponent> (juce::Image(), juce::Image(), juce::Image());
    background->setEditionPainter ([painter] (juce::Graphics& g, int page) { painter->paint (g, page); });

    return new MARLUMEAudioProcessorEditor (*this, marlume::product::effectEditorComposition(), std::move (background));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MARLUMEAudioProcessor (marlume::product::makeEffectEditionDescription());
}
