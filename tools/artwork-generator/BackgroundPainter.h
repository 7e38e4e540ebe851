#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    Draws the editor's backgrounds at twice the design size from the layout
    tables of resources::EditorArtworkLayout: the whole synthesiser page (header
    with the product and maker names, titled panels, a well under every knob of
    the page and of the macros, the footer) and the two page bands of the
    arpeggiator and FX pages.

    The editor samples some of these pixels: the LFO area's flat colour and its
    two knob wells, the arpeggiator band's flat colour and its two wells. Those
    places are drawn flat or filled exactly by their wells.

    The typefaces are the editor's embedded faces, handed in from their font
    files so that the names look as they do in the editor's own text.
*/
class BackgroundPainter
{
public:
    BackgroundPainter (juce::Typeface::Ptr semiboldFace, juce::Typeface::Ptr mediumFace);

    juce::Image synthBackground() const;
    juce::Image arpBand() const;
    juce::Image fxBand() const;

    /** A round knob well whose outer edge fills bounds: a soft dish sunk into
        the panel of the given colour, shaded from above, with a lit lower lip. */
    static void paintWell (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour panel);

private:
    void paintHeader (juce::Graphics& g) const;
    void paintPanel (juce::Graphics& g, juce::Rectangle<float> r, const char* title, juce::Colour top, juce::Colour bottom) const;
    void paintTitle (juce::Graphics& g, juce::Rectangle<float> r, const char* title) const;
    void paintTrackedText (juce::Graphics& g, const juce::String& text, juce::Font font, float x, float y, float height, float tracking) const;

    juce::Typeface::Ptr semibold, medium;
};
} // namespace marlume::tools
