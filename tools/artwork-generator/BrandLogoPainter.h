#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/** The effect edition's two brand images, light on transparent: the
    edition's name "MARLUME FX" (607 x 72, the 151.6875 : 18 header box at
    four times its size) and the maker's name "brasswillow" with a short
    accent rule (340 x 62, fitted into the footer's 170 x 31 box). */
class BrandLogoPainter
{
public:
    static constexpr int effectLogoWidth = 607;
    static constexpr int effectLogoHeight = 72;
    static constexpr int makerLogoWidth = 340;
    static constexpr int makerLogoHeight = 62;

    BrandLogoPainter (juce::Typeface::Ptr semibold, juce::Typeface::Ptr medium);

    juce::Image effectLogo() const;
    juce::Image makerLogo() const;

private:
    /** Letter-spaced text, scaled so that it spans `width` at most. */
    static void drawSpaced (juce::Graphics& g, const juce::String& text, juce::Font font, float tracking, juce::Rectangle<float> box);

    juce::Typeface::Ptr semibold, medium;
};
} // namespace marlume::tools
