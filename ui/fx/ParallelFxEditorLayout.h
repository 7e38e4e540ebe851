#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::ui
{
/**
    The rectangles of the routing editor's two views, for a panel of
    w x h (790 x 356 for the full view, 422 x 211 for the mix view as the
    FX page shows them). The layout code and the tests both read them.
*/
struct ParallelFxEditorLayout
{
    static constexpr int fullWidth = 790, fullHeight = 356;
    static constexpr int mixWidth = 422, mixHeight = 211;

    // Chain nodes: 88 px for short names, else the text plus 30, up to 170.
    static constexpr int nodeMinimumWidth = 88;
    static constexpr int nodeShortText = 58;
    static constexpr int nodeLongestText = 140;
    static constexpr int nodeTextPadding = 30;
    static constexpr int nodeGap = 12;
    static constexpr int nodeY = 2, nodeHeight = 32, chainHeight = 36;
    static constexpr int chainLineY = 18;

    /** The width of a node whose text is textWidth px wide (rounded). */
    static constexpr int nodeWidth (int textWidth) noexcept
    {
        return textWidth < nodeShortText ? nodeMinimumWidth : (textWidth < nodeLongestText ? textWidth : nodeLongestText) + nodeTextPadding;
    }

    // Full view.
    static juce::Rectangle<int> serialButton() noexcept { return { 190, 14, 78, 29 }; }
    static juce::Rectangle<int> parallelButton() noexcept { return { 270, 14, 90, 29 }; }
    static juce::Rectangle<int> closeButton (int w, bool mix) noexcept { return { w - 48, mix ? 9 : 14, 28, 28 }; }
    static juce::Rectangle<int> laneButton (bool laneB) noexcept { return { 120, laneB ? 152 : 88, 26, 26 }; }
    static juce::Rectangle<int> laneViewport (int w, bool laneB, bool parallel) noexcept
    {
        return parallel ? juce::Rectangle<int> { 158, laneB ? 148 : 84, w - 276, 43 } : juce::Rectangle<int> { 120, 99, w - 238, 43 };
    }
    static constexpr int sliderColumn (int w) noexcept { return (w - 96) / 3; }
    static juce::Rectangle<int> levelSlider (int w, int h, bool laneB) noexcept
    {
        const auto c = sliderColumn (w);
        return { laneB ? w - c - 24 : 24, h - 104, c, 26 };
    }
    static juce::Rectangle<int> panSlider (int w, int h, bool laneB) noexcept
    {
        const auto c = sliderColumn (w);
        return { laneB ? w - c - 24 : 24, h - 45, c, 26 };
    }
    static juce::Rectangle<int> blendSlider (int w, int h) noexcept
    {
        const auto c = sliderColumn (w);
        return { c + 48, h - 104, c, 26 };
    }
    /** The y of INPUT, OUTPUT and the lines that join them to the chains. */
    static constexpr int inputY (bool parallel) noexcept { return parallel ? 130 : 117; }

    // Mix view.
    static constexpr int mixSliderWidth (int w) noexcept { return w / 2 - 35 > 0 ? w / 2 - 35 : 0; }
    static juce::Rectangle<int> mixLevelSlider (int w, bool laneB) noexcept
    {
        return { laneB ? w / 2 + 17 : 18, 84, mixSliderWidth (w), 25 };
    }
    static juce::Rectangle<int> mixPanSlider (int w, bool laneB) noexcept
    {
        return { laneB ? w / 2 + 17 : 18, 145, mixSliderWidth (w), 25 };
    }
};
} // namespace marlume::ui
