#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::product
{
/**
    The size rules of the effect edition's editor window: the 1160 x 742
    design canvas, resizable up to twice its size at a fixed aspect ratio and
    never smaller than the design (the synthesiser's window may halve).

    Plain functions, any thread.
*/
struct EffectWindowSize
{
    static constexpr int designWidth = 1160;
    static constexpr int designHeight = 742;
    static constexpr int minimumWidth = designWidth;
    static constexpr int minimumHeight = designHeight;
    static constexpr int maximumWidth = 2 * designWidth;
    static constexpr int maximumHeight = 2 * designHeight;
    static constexpr double aspectRatio = 1.5633423180592991;

    /** The size to open with: the saved width clamped to 1160..2320 and the
        height at the design's ratio (nearest integer) when both saved values
        are at least 1; the design size otherwise. Any int is accepted. */
    static juce::Point<int> openingSize (int savedWidth, int savedHeight) noexcept;

    /** Whether "Reset Window Size" has anything to do at this size. */
    static bool canReset (int width, int height) noexcept { return width != designWidth || height != designHeight; }
};
} // namespace marlume::product
