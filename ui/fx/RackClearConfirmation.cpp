/*
 * Draws a modal-looking question in the middle of its own area and wires its two buttons.
 * getPanelBounds is the one source of the panel's position, so paint and resized stay aligned when
 * the size changes. The component hides itself but is not deleted, so the same instance can be
 * shown again.
 */
#include "ui/fx/RackClearConfirmation.h"

#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
RackClearConfirmation::RackClearConfirmation()
{
    setComponentID ("fx_rack_clear_confirmation");
    cancelButton.setComponentID ("fx_rack_clear_cancel");
    confirmButton.setComponentID ("fx_rack_clear_confirm");
    // Key presses reach keyPressed while this component or one of its children holds the keyboard
    // focus.
    setWantsKeyboardFocus (true);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (confirmButton);
    cancelButton.onClick = [this] { setVisible (false); };
    confirmButton.onClick = [this] {
        // Hiding comes first, so onConfirm runs with the question already gone; an empty onConfirm
        // is skipped.
        setVisible (false);
        if (onConfirm)
            onConfirm();
    };
}

juce::Rectangle<int> RackClearConfirmation::getPanelBounds() const
{
    // In an area narrower than the panel the offset turns negative, which makes it overhang both
    // sides equally: width 300 gives x = -39.
    return { (getWidth() - panelWidth) / 2, (getHeight() - panelHeight) / 2, panelWidth, panelHeight };
}

void RackClearConfirmation::resized()
{
    const auto panel = getPanelBounds();
    cancelButton.setBounds (panel.getX() + 191, panel.getY() + 120, 72, 30);
    confirmButton.setBounds (panel.getX() + 273, panel.getY() + 120, 81, 30);
}

bool RackClearConfirmation::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    setVisible (false);
    return true;
}

void RackClearConfirmation::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff191b1a).withAlpha (0.36f));

    const auto panel = getPanelBounds();
    const auto px = panel.getX(), py = panel.getY();
    g.setColour (juce::Colour (0xffcacaca));
    g.fillRoundedRectangle (panel.toFloat(), 5.0f);
    g.setColour (juce::Colour (0xff535653));
    // The half-pixel inset and 377 x 173 size keep the 1 px stroke inside the 378 x 174 panel.
    g.drawRoundedRectangle ((float) px + 0.5f, (float) py + 0.5f, 377.0f, 173.0f, 5.0f, 1.0f);

    g.setColour (juce::Colour (0xff242625));
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 22.0f));
    g.drawText ("Clear all effects?", px + 24, py + 20, 330, 24, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff545754));
    g.setFont (MarlumeFonts::interRegular (15.5f));
    g.drawText ("All effects and their settings will be removed", px + 24, py + 54, 330, 19, juce::Justification::centredLeft, true);
    g.drawText ("from this rack.", px + 24, py + 73, 330, 19, juce::Justification::centredLeft, true);
}
} // namespace marlume::ui
