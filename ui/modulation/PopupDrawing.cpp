/*
 * Draws the shared parts of the popup editors straight into the caller's Graphics: the panel
 * frame, the routing glyph and the edit pencil. The functions keep no state and work out their
 * coordinates from the area or origin passed in, but they leave the colour and font of the context
 * changed, so a caller sets its own before drawing on.
 */
#include "ui/modulation/PopupDrawing.h"

#include "ui/modulation/ExpansionLookAndFeel.h"

namespace marlume::ui
{
void drawUsabilityPanel (juce::Graphics& g, juce::Rectangle<int> area, juce::Font bodyFont, juce::Font strongFont,
                         const juce::String& title, const juce::String& subtitle)
{
    const auto bounds = area.toFloat();
    g.setColour (ExpansionLookAndFeel::background);
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (juce::Colour (0xff929793));
    // The half pixel inset puts the 1 px stroke on whole pixels inside the area. Its width and
    // height stop at zero for an area smaller than one pixel.
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                            juce::jmax (0.0f, bounds.getHeight() - 1.0f), 5.0f, 1.0f);

    g.setColour (ExpansionLookAndFeel::ink);
    g.setFont (strongFont.withHeight (14.0f));
    g.drawText (title, area.getX() + 18, area.getY() + 9, area.getWidth() - 60, 26, juce::Justification::centredLeft, false);

    if (subtitle.isNotEmpty())
    {
        g.setColour (ExpansionLookAndFeel::muted);
        g.setFont (bodyFont.withHeight (11.5f));
        g.drawText (subtitle, area.getRight() - 185, area.getY() + 10, 128, 25, juce::Justification::centredRight, false);
    }

    g.setColour (ExpansionLookAndFeel::line);
    g.fillRect ((float) area.getX() + 1.0f, (float) area.getY() + 45.0f, juce::jmax (0.0f, (float) area.getWidth() - 2.0f), 1.0f);
}

void drawRoutingIcon (juce::Graphics& g, juce::Rectangle<float> area, bool series, juce::Colour lineColour, juce::Colour nodeFill)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto cy = y + h * 0.5f - 1.0f;
    const auto xl = x + 1.5f, xr = x + w - 1.5f;

    juce::Path path;
    juce::Point<float> nodes[2];
    if (series)
    {
        path.startNewSubPath (xl, cy);
        path.lineTo (xr, cy);
        nodes[0] = { x + w * 0.5f - 4.5f, cy };
        nodes[1] = { x + w * 0.5f + 4.5f, cy };
    }
    else
    {
        // The branch height keeps a node's 2.5 px radius and half its stroke inside the area. A
        // height of 20 puts cy 9 below the top, so d is 5.5 and the nodes sit 5.06 above and below
        // cy. The floor of 2 keeps the branches apart in a very flat area.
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
        nodes[0] = { x + w * 0.5f, cy - 0.92f * d };
        nodes[1] = { x + w * 0.5f, cy + 0.92f * d };
    }

    g.setColour (lineColour);
    g.strokePath (path, juce::PathStrokeType (1.0f));
    // The nodes come after the path so that their fill hides the line running through them.
    for (const auto& node : nodes)
    {
        const juce::Rectangle<float> circle (node.x - 2.5f, node.y - 2.5f, 5.0f, 5.0f);
        g.setColour (nodeFill);
        g.fillEllipse (circle);
        g.setColour (lineColour);
        g.drawEllipse (circle, 1.0f);
    }
}

void drawEditPencil (juce::Graphics& g, juce::Point<float> origin, juce::Colour colour)
{
    juce::Path pencil;
    pencil.startNewSubPath (0.0f, 10.0f);
    pencil.lineTo (1.0f, 6.5f);
    pencil.lineTo (7.5f, 0.0f);
    pencil.lineTo (10.0f, 2.5f);
    pencil.lineTo (3.5f, 9.0f);
    pencil.closeSubPath();
    // A second, open subpath draws the short stroke across the upper end of the shaft.
    pencil.startNewSubPath (5.5f, 2.0f);
    pencil.lineTo (8.0f, 4.5f);
    pencil.applyTransform (juce::AffineTransform::translation (origin));
    g.setColour (colour);
    g.strokePath (pencil, juce::PathStrokeType (1.0f));
}
} // namespace marlume::ui
