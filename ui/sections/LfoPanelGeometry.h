#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace marlume::ui
{
/**
    Where the LFO panel and its pages put their parts, in the panel's
    coordinates: the synthesiser's page, or the effect edition's wider
    panel whose pages have neither the LR phase knob nor the Mono/Poly
    choice (that edition has no such parameters, so the page holds empty
    spacers in their places and binds nothing to them).
*/
struct LfoPanelGeometry
{
    /** A knob (by its index in the page's list), its caption and its layout rectangle. */
    struct KnobPlace
    {
        int slot;
        const char* caption;
        juce::Point<int> captionAt;
        juce::Rectangle<int> knob;
    };

    juce::Rectangle<int> tabBar;
    juce::Point<int> waveCaption;
    float customCentreX = 0.0f;
    int customRowY = 0;
    juce::Rectangle<int> preview;

    /** The page's LR phase knob and Mono/Poly choice exist. */
    bool lrPhaseAndMode = true;
    int rateKnobSize = 44;
    juce::Rectangle<int> rate;
    std::vector<KnobPlace> knobs; ///< in caption order; "Rate" goes to the rate control
    /** The Sync toggle and the playback switch; empty: the synthesiser's
        row, centred from the texts' widths with the Mono/Poly choice. */
    juce::Rectangle<int> syncToggle, playbackButton;

    /** The tabs tile the bar: tab i spans floor(w i / 4) to floor(w (i + 1) / 4). */
    juce::Rectangle<int> tab (int index) const
    {
        const auto left = tabBar.getWidth() * index / 4, right = tabBar.getWidth() * (index + 1) / 4;
        return { tabBar.getX() + left, tabBar.getY(), right - left, tabBar.getHeight() };
    }

    static const LfoPanelGeometry& synthEdition();
    static const LfoPanelGeometry& effectEdition();
};
} // namespace marlume::ui
