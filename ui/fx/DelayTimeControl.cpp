/*
 * Shows one of two knobs that share the same bounds, the sync mode choosing which. Both exist from
 * construction, but only the shown one is ever laid out, either in the film strip areas once those
 * have been given or in a plain rectangle before that.
 */
#include "ui/fx/DelayTimeControl.h"

#include "ui/controls/FxFilmstripLayout.h"

namespace marlume::ui
{
DelayTimeControl::DelayTimeControl (juce::AudioProcessorValueTreeState& state, const char* freeTimeId, const char* syncedId,
                                    const juce::String& label, ControlHost& host, modulation::TargetID target)
    : freeTimeKnob (std::make_unique<KnobControl> (state, freeTimeId, label, host, true, target)),
      syncedKnob (std::make_unique<KnobControl> (state, syncedId, label, host, true, target))
{
    addAndMakeVisible (*freeTimeKnob);
    addChildComponent (*syncedKnob);
}

void DelayTimeControl::setSyncMode (bool synced)
{
    if (synced == syncMode)
        return;
    syncMode = synced;
    freeTimeKnob->setVisible (! syncMode);
    syncedKnob->setVisible (syncMode);
    // The knob just revealed missed layouts made while it was hidden, so it is placed now.
    layoutShownKnob();
}

void DelayTimeControl::setFxFilmstripLayoutBounds (juce::Rectangle<int> knobArea, juce::Rectangle<int> labelArea)
{
    const auto covered = FxFilmstripLayout::cover (knobArea, labelArea, 8);
    knobRect = knobArea - covered.getPosition();
    labelRect = labelArea - covered.getPosition();
    fxLayout = true;
    // Unchanged bounds would trigger no resized, so new inner areas are applied directly.
    if (getBounds() == covered)
        layoutShownKnob();
    else
        setBounds (covered); // lays the knob out through resized
}

void DelayTimeControl::resized()
{
    layoutShownKnob();
}

void DelayTimeControl::layoutShownKnob()
{
    auto& knob = getShownKnob();
    // Keeps 9 px free below the knob but never less than 1 px of height: 80 gives 71, 6 gives 1.
    if (fxLayout)
        knob.setFxFilmstripLayoutBounds (knobRect, labelRect);
    else
        knob.setLayoutBounds ({ 0, 0, getWidth(), getHeight() <= 10 ? 1 : getHeight() - 9 });
}
} // namespace marlume::ui
