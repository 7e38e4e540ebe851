/*
 * Turns a slider into a text strip for one slot's output gain. The slider holds the value, an
 * attachment ties it to the parameter, and paint prints it in place of a knob. Changes of the
 * value repaint the strip, and refreshUiFrame applies whatever the attachment has pending.
 */
#include "ui/fx/FxOutputGainControl.h"

#include "parameters/ParameterIds.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/ParameterValueText.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
FxOutputGainControl::FxOutputGainControl (juce::AudioProcessorValueTreeState& state, int slotId)
{
    // Slot ids start at 1 and table rows at 0. Ids outside the range use the nearest slot's row,
    // so slot 0 shares row 0 with slot 1.
    const auto row = (size_t) juce::jlimit (1, parameters::ids::numFxSlots, slotId) - 1;
    const juce::String id (parameters::ids::fxRack::outputGain[row][0]);
    setName (id);
    setTitle ("Output gain");
    setTooltip ("Output gain (-24 to +24 dB)");
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setMouseDragSensitivity (420);
    ParameterSlider::configureInteraction (*this, state, id);
    textFromValueFunction = [] (double value) { return formatGain (value); };
    if (auto* parameter = state.getParameter (id))
        attachment = std::make_unique<FrameSliderAttachment> (*parameter, *this, state.undoManager);
    onValueChange = [this] { repaint(); };
}

juce::String FxOutputGainControl::formatGain (double decibels)
{
    return ParameterValueText::formatSigned (decibels, 1, "dB");
}

void FxOutputGainControl::refreshUiFrame (double)
{
    if (attachment != nullptr)
        attachment->applyPendingChange();
}

void FxOutputGainControl::setTextColour (juce::Colour colour)
{
    textColour = colour;
    repaint();
}

void FxOutputGainControl::paint (juce::Graphics& g)
{
    const auto small = MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.0f);
    // Rounded up so that the label is not cut. A label 20.3 px wide takes 21, and the gain then
    // starts at 25 and gets the rest of the width.
    const auto w = juce::roundToInt (std::ceil (small.getStringWidthFloat ("OUT")));
    g.setFont (small);
    g.setColour (textColour.withAlpha (0.72f));
    g.drawText ("OUT", 0, 0, w, 16, juce::Justification::centredLeft, true);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 11.0f));
    g.setColour (textColour.withAlpha (0.95f));
    g.drawText (formatGain (getValue()), 4 + w, 0, juce::jmax (0, getWidth() - w - 4), 16, juce::Justification::centredLeft, true);
}
} // namespace marlume::ui
