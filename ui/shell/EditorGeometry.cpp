/*
 * Turns a stored or current window size into a valid window size or canvas placement by arithmetic
 * alone, keeping no state between calls.
 */
#include "ui/shell/EditorGeometry.h"

#include <cmath>

namespace marlume::ui::EditorGeometry
{
juce::Point<int> restoredSize (int storedWidth, int storedHeight) noexcept
{
    if (storedWidth <= 0 || storedHeight <= 0)
        return { designWidth, designHeight };

    const auto width = juce::jlimit (minimumWidth, maximumWidth, storedWidth);
    // The stored height only has to be positive; the result follows from the clamped width. Stored
    // 1000 x 900 gives 1000 x 640, rounded from 639.66.
    const auto height = (float) width * (float) designHeight / (float) designWidth;
    return { width, (int) std::nearbyint (height) };
}

CanvasPlacement placeCanvas (int width, int height) noexcept
{
    CanvasPlacement placement;
    placement.scale = juce::jlimit (0.5f, 2.0f, juce::jmin ((float) width / (float) designWidth, (float) height / (float) designHeight));
    placement.tx = ((float) width - (float) designWidth * placement.scale) * 0.5f;
    placement.ty = ((float) height - (float) designHeight * placement.scale) * 0.5f;
    return placement;
}
} // namespace marlume::ui::EditorGeometry
