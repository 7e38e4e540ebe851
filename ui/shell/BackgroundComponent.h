#pragma once

#include "resources/CompactImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    Everything behind the controls of the 1160 x 742 canvas. It draws the
    artwork given to its constructor (drawn at twice the design resolution)
    or, while the synthesiser artwork is missing, a flat drawing of the same
    layout: header band with product and maker names, titled module panels
    of the current page and a footer band. Takes no mouse input. Message
    thread.
*/
class BackgroundComponent final : public juce::Component
{
public:
    /** Null images are allowed: a null synthesiser image selects the flat mode,
        the others are replaced by panel fills. */
    BackgroundComponent (juce::Image synthBackground, juce::Image arpBackground, juce::Image fxBackground);

    /** The NUVRA ARP and FX pages' pictures, made when their page is first drawn. */
    struct PagePictures
    {
        resources::CompactImage arp, fx;
    };
    BackgroundComponent (juce::Image synthBackground, PagePictures pagePictures);
    /** The synthesiser artwork as a picture that may still be decoding (see
        CompactImage::decodeInBackground): it is waited for when first drawn. */
    BackgroundComponent (resources::CompactImage synthBackground, PagePictures pagePictures);

    void paint (juce::Graphics& g) override;

    /** An edition that draws its own picture (in design units, given the
        page) sets it here; the synthesiser's artwork and flat drawing are
        then left out. */
    using EditionPainter = std::function<void (juce::Graphics&, int page)>;
    void setEditionPainter (EditionPainter painter) { editionPainter = std::move (painter); }

    bool isArtworkMode() const { return synthPicture().isValid() && page >= 0 && page <= 3; }
    const juce::Image& getLfoBackground() const { return lfoWells(); }

    int page = 0;
    bool classicArp = false;

private:
    /** The synthesiser artwork, taken from its source on first use. */
    const juce::Image& synthPicture() const;
    /** The LFO panel's wells cut from the artwork, made on first use. */
    const juce::Image& lfoWells() const;
    void cacheLfoBackground() const;
    /** A juce::ImageCache key for a picture made from the synthesiser artwork. */
    juce::int64 cacheKey (const juce::String& what) const;
    void paintArtwork (juce::Graphics& g);
    void paintFlat (juce::Graphics& g);
    void drawModule (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);
    void drawCommonLowerModules (juce::Graphics& g);

    EditionPainter editionPainter;
    mutable resources::CompactImage synthSource;
    mutable bool synthTaken = false;
    mutable juce::Image synthBackground, lfoBackground;
    resources::CompactImage arpBackground, fxBackground;
    juce::Image composed;
    int composedPage = -1;
    bool composedClassicArp = false;
};
} // namespace marlume::ui
