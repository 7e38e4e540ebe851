/*
 * Opens a fixed 580 by 371 window that paints the processor's name, read afresh on each repaint,
 * and has no child components or state of its own.
 */
#include "editions/effect/EffectEditorWindow.h"

namespace marlume::product
{
EffectEditorWindow::EffectEditorWindow (juce::AudioProcessor& processorToShow)
    : juce::AudioProcessorEditor (processorToShow)
{
    setSize (580, 371);
}

void EffectEditorWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (juce::Font (22.0f));
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}
} // namespace marlume::product
