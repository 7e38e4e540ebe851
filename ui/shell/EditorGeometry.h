#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The size rules of the editor window: one fixed 1160 x 742 design canvas,
    scaled by 0.5 to 2 and centred in a window of fixed aspect ratio.
*/
namespace marlume::ui::EditorGeometry
{
inline constexpr int designWidth = 1160;
inline constexpr int designHeight = 742;
inline constexpr int minimumWidth = 580;
inline constexpr int minimumHeight = 371;
inline constexpr int maximumWidth = 2320;
inline constexpr int maximumHeight = 1484;
inline constexpr double aspectRatio = 1.5633423180592991;
inline constexpr juce::uint32 windowBackground = 0xff080b0f;

/** The window size to open with: the stored width clamped to 580..2320 and
    its height at the design's ratio (rounded to nearest, ties to even), when
    both stored values are positive; 1160 x 742 otherwise. */
juce::Point<int> restoredSize (int storedWidth, int storedHeight) noexcept;

/** Scale and offsets of the canvas in a window of the given size: the scale
    is min(w / 1160, h / 742) limited to 0.5..2; the canvas is centred
    (offsets may be negative). */
struct CanvasPlacement
{
    float scale = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    juce::AffineTransform transform() const noexcept { return juce::AffineTransform::scale (scale).translated (tx, ty); }
};

CanvasPlacement placeCanvas (int width, int height) noexcept;
} // namespace marlume::ui::EditorGeometry
