/*
 * Shows a two-way parameter as a glyph and flips it on a click. The parameter stays the one source
 * of the routing: clicking, polling and painting each ask isSeries, and paintedSeries merely
 * remembers what was last drawn so that a frame without a change costs no repaint.
 */
#include "ui/sections/FilterRoutingButton.h"

#include "ui/look/EditorPalette.h"
#include "ui/modulation/PopupDrawing.h"

namespace marlume::ui
{
FilterRoutingButton::FilterRoutingButton (juce::AudioProcessorValueTreeState& state, ControlHost& host)
    : PopupMenuClickButton<juce::Button> (juce::String()), parameter (state.getParameter ("filter_routing"))
{
    setComponentID ("filter_routing");
    setTooltip ("Filter routing: series or parallel");
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    onClick = [this] { toggleRouting(); };
    onPopupMenuClick = [this, &host] (const juce::MouseEvent&) { host.showMidiLearnMenu ("filter_routing", this); };
}

bool FilterRoutingButton::isSeries() const
{
    if (parameter == nullptr)
        return true;
    // Rounding splits the range in the middle: a converted value of 0.4 counts as series, 0.6 as
    // parallel.
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter->getValue());
    return juce::roundToInt (parameter->convertFrom0to1 (normalised)) == 0;
}

void FilterRoutingButton::toggleRouting()
{
    if (parameter != nullptr)
    {
        parameter->beginChangeGesture();
        // The target is in the parameter's own units, 1 from series and 0 from parallel, while the
        // call takes a normalised value.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (isSeries() ? 1.0f : 0.0f));
        parameter->endChangeGesture();
    }
    repaint();
}

void FilterRoutingButton::refreshUiFrame (double)
{
    if (isSeries() != paintedSeries)
        repaint();
}

void FilterRoutingButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintedSeries = isSeries();
    const auto colour = textColour.withAlpha (down ? 0.72f : highlighted ? 0.98f : 0.92f);
    drawRoutingIcon (g, getLocalBounds().toFloat(), paintedSeries, colour, juce::Colour (0xffcacaca));
}
} // namespace marlume::ui
