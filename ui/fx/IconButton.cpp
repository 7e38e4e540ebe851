/*
 * Draws a button that is nothing but one stroked glyph: paintButton picks the ink's strength from
 * the button's state and strokes the path that glyphFor builds around the centre of the bounds.
 */
#include "ui/fx/IconButton.h"

#include "ui/look/EditorPalette.h"

namespace marlume::ui
{
IconButton::IconButton (const juce::String& name, int iconKind) : juce::Button (name), kind (iconKind) {}

IconButton::~IconButton() = default;

juce::Path IconButton::glyphFor (int iconKind, juce::Rectangle<int> bounds)
{
    const auto centre = bounds.getCentre();
    const auto cx = (float) centre.x, cy = (float) centre.y;
    juce::Path path;
    if (iconKind == chevronDown)
    {
        path.startNewSubPath (cx - 5.0f, cy - 2.5f);
        path.lineTo (cx, cy + 2.5f);
        path.lineTo (cx + 5.0f, cy - 2.5f);
    }
    else if (iconKind == cross)
    {
        path.startNewSubPath (cx - 4.0f, cy - 4.0f);
        path.lineTo (cx + 4.0f, cy + 4.0f);
        path.startNewSubPath (cx + 4.0f, cy - 4.0f);
        path.lineTo (cx - 4.0f, cy + 4.0f);
    }
    else
    {
        // The sign mirrors one shape: the tip lies at cx + 3 for 1 and at cx - 3 for -1. A kind
        // with no case of its own also ends up here and points right.
        const auto d = iconKind == chevronLeft ? -1.0f : 1.0f;
        path.startNewSubPath (cx - 3.0f * d, cy - 5.0f);
        path.lineTo (cx + 3.0f * d, cy);
        path.lineTo (cx - 3.0f * d, cy + 5.0f);
    }
    return path;
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The order decides when states overlap: disabled beats everything, and pressed beats hovered.
    const auto alpha = ! isEnabled() ? 0.22f : down ? 1.0f : highlighted ? 0.86f : 0.62f;
    g.setColour (textColour.withAlpha (alpha));
    g.strokePath (glyphFor (kind, getLocalBounds()),
                  juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace marlume::ui
