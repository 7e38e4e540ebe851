#pragma once

#include "ui/fx/FxCardGeometry.h"

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    The effect cards' art at twice the card size (2 x width by 512), drawn
    from the cards' geometry table: the card body with its title, a well
    under every knob (no knob labels: the knobs draw their own), a box behind
    every text menu and switch, a backdrop under every display, panel and
    console, the power icon under the bypass hit area and the move and close
    icons under the header hit areas. The overlay is the same card bypassed:
    a veil over the body and the power icon lit.
*/
class FxCardArtPainter
{
public:
    static constexpr int scale = 2;

    FxCardArtPainter (juce::Typeface::Ptr semibold, juce::Typeface::Ptr medium);

    juce::Image background (const ui::fx_card_geometry::Card& card) const;
    juce::Image overlay (const ui::fx_card_geometry::Card& card) const;

    /** A knob's well in card pixels (the geometry's wellArea). */
    static juce::Rectangle<float> wellFor (const ui::fx_card_geometry::Knob& knob) noexcept;

private:
    static void drawPowerIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
    static void drawMoveIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
    static void drawCloseIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

    juce::Typeface::Ptr semibold, medium;
};
} // namespace marlume::tools
