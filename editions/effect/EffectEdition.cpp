// The effect edition's shell: the host's factory makes the one processor
// class with the effect edition's description, and its editor is the one
// editor class with the effect edition's composition. Nothing here links
// the synthesiser's voices or its editor's synthesiser parts.

#include "editions/effect/EffectBackgroundPainter.h"
#include "editions/effect/EffectEditionDescription.h"
#include "editions/effect/EffectEditorComposition.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/shell/DesktopWarmUp.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/RotaryStripSelection.h"

#include <future>
#include <system_error>

juce::AudioProcessorEditor* MARLUMEAudioProcessor::createEditor()
{
    marlume::ui::DesktopWarmUp::takeOver();

    // No control of this edition draws the output-level knob: its strip is
    // never decoded (a later call, once the look exists, changes nothing).
    marlume::ui::RotaryStripSelection::omitBeforeFirstUse (1u << marlume::ui::MarlumeRotaryLookAndFeel::outputLevel);

    // The edition's own picture: its lower area's sockets are composed once
    // for the window's lifetime. That, and the wave strip the LFO panel's
    // knob draws, is made on worker threads while the controls are built;
    // the first paint waits for what is not ready yet.
    using Painter = marlume::product::EffectBackgroundPainter;
    const auto make = [] { return std::make_shared<const Painter> (Painter::withEmbeddedArtwork()); };
    std::shared_future<std::shared_ptr<const Painter>> painter;
    try
    {
        painter = std::async (std::launch::async, make).share();
    }
    catch (const std::system_error&)
    {
        std::promise<std::shared_ptr<const Painter>> madeHere;
        madeHere.set_value (make());
        painter = madeHere.get_future().share();
    }
    marlume::ui::getMarlumeRotaryLookAndFeel().decodeStripInBackground (marlume::ui::MarlumeRotaryLookAndFeel::wave);

    auto background = std::make_unique<marlume::ui::BackgroundComponent> (juce::Image(), juce::Image(), juce::Image());
    background->setEditionPainter ([painter] (juce::Graphics& g, int page) { painter.get()->paint (g, page); });

    return new MARLUMEAudioProcessorEditor (*this, marlume::product::effectEditorComposition(), std::move (background));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The desktop the editor will need is made while the plug-in loads.
    marlume::ui::DesktopWarmUp::schedule();
    return new MARLUMEAudioProcessor (marlume::product::makeEffectEditionDescription());
}
