#include "ui/sections/FilterRoutingButton.h"

#include "ui/look/EditorPalette.h"

namespace marlume::ui
{
namespace
{
/** The routing glyph: a line with two nodes (series), or two branches
    between two stubs with a node on each (parallel). */
void drawRoutingGlyph (juce::Graphics& g, juce::Rectangle<float> area, bool series, juce::Colour line, juce::Colour nodeFill)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto cy = y + h / 2.0f - 1.0f;
    const auto xl = x + 1.5f, xr = x + w - 1.5f;
    const auto node = [&] (float cx, float ny) {
        const auto r = juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ cx, ny });
        g.setColour (nodeFill);
        g.fillEllipse (r);
        g.setColour (line);
        g.drawEllipse (r, 1.0f);
    };

    juce::Path path;
    if (series)
    {
        path.startNewSubPath (xl, cy);
        path.lineTo (xr, cy);
        g.setColour (line);
        g.strokePath (path, juce::PathStrokeType (1.0f));
        node (x + w / 2.0f - 4.5f, cy);
        node (x + w / 2.0f + 4.5f, cy);
        return;
    }

    const auto d = juce::jmax (juce::jmin (y + h - cy, cy - y) - 3.5f, 2.0f);
    path.startNewSubPath (xl, cy);
    path.lineTo (xl + 3.0f, cy);
    path.startNewSubPath (xr - 3.0f, cy);
    path.lineTo (xr, cy);
    for (const auto side : { -1.0f, 1.0f })
    {
        path.startNewSubPath (xl + 3.0f, cy);
        path.cubicTo (xl + 3.0f, cy + side * d, xr - 3.0f, cy + side * d, xr - 3.0f, cy);
    }
    g.setColour (line);
    g.strokePath (path, juce::PathStrokeType (1.0f));
    node (x + w / 2.0f, cy - 0.92f * d);
    node (x + w / 2.0f, cy + 0.92f * d);
}
} // namespace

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
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter->getValue());
    return juce::roundToInt (parameter->convertFrom0to1 (normalised)) == 0;
}

void FilterRoutingButton::toggleRouting()
{
    if (parameter != nullptr)
    {
        parameter->beginChangeGesture();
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
    drawRoutingGlyph (g, getLocalBounds().toFloat(), paintedSeries, colour, juce::Colour (0xffcacaca));
}
} // namespace marlume::ui
