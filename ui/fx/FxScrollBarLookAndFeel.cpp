/*
 * Paints a scroll bar as one flat, square-cornered thumb across the bar's full thickness, with
 * nothing drawn behind it; the thumb gets more opaque under the mouse and fully opaque while
 * pressed.
 */
#include "ui/fx/FxScrollBarLookAndFeel.h"

namespace marlume::ui
{
void FxScrollBarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                            bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                            bool isMouseDown)
{
    const auto alpha = isMouseDown ? 1.0f : (isMouseOver ? 0.92f : 0.82f);
    g.setColour (juce::Colour (0xff3d3d3d).withAlpha (alpha));
    if (isScrollbarVertical)
        g.fillRect (x, thumbStartPosition, width, thumbSize);
    else
        g.fillRect (thumbStartPosition, y, thumbSize, height);
}
} // namespace marlume::ui
