/*
 * Paints the backdrop by one of three routes, tried in order: a painter set by the edition, the
 * artwork, or flat panels drawn from rectangles. The artwork route composes its picture through
 * paintArtwork() into `composed`, which is kept until the page, arp mode or pixel size changes.
 * The synthesiser picture and the LFO wells are made lazily inside const getters, hence the
 * mutable fields. paintArtwork() and cacheLfoBackground() read synthBackground directly, so
 * synthPicture() must have run before them.
 */
#include "ui/shell/BackgroundComponent.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

#include <atomic>
#include <cmath>

namespace marlume::ui
{
namespace
{
struct Module
{
    const char* title;
    juce::Rectangle<int> area;
};

// Upper row, from the header's lower edge at y 63 down to 374 (63 + 311). drawModule() tells the
// rows apart by y alone, so a panel moved to 375 or below takes the lower row's colour.
const Module synthModules[] {
    { "PITCH", { 0, 63, 98, 311 } },   { "OSC 1", { 100, 63, 225, 311 } }, { "OSC 2", { 325, 63, 225, 311 } },
    { "SUB", { 550, 63, 90, 311 } },   { "NOISE", { 640, 63, 90, 311 } },  { "FILTER", { 730, 63, 320, 311 } },
    { "OUTPUT", { 1050, 63, 108, 311 } },
};

const Module lowerModules[] {
    { "VOICE", { 2, 375, 153, 140 } }, { "XY PAD", { 2, 515, 153, 180 } },    { "MACROS", { 155, 375, 175, 320 } },
    { "LFO", { 330, 375, 404, 320 } }, { "ENVELOPE", { 734, 375, 424, 320 } },
};

juce::Colour pixelOr (const juce::Image& image, int x, int y, juce::Colour fallback)
{
    return image.isValid() && x < image.getWidth() && y < image.getHeight() ? image.getPixelAt (x, y) : fallback;
}
} // namespace

BackgroundComponent::BackgroundComponent (juce::Image synth, juce::Image arp, juce::Image fx)
    : BackgroundComponent (std::move (synth), PagePictures { resources::CompactImage (std::move (arp)), resources::CompactImage (std::move (fx)) })
{
}

BackgroundComponent::BackgroundComponent (juce::Image synth, PagePictures pagePictures)
    : BackgroundComponent (resources::CompactImage (std::move (synth)), std::move (pagePictures))
{
}

BackgroundComponent::BackgroundComponent (resources::CompactImage synth, PagePictures pagePictures)
    : synthSource (std::move (synth)), arpBackground (std::move (pagePictures.arp)), fxBackground (std::move (pagePictures.fx))
{
    // JUCE paints nothing behind an opaque component, so each route through paint() has to cover
    // the whole bounds. The artwork and flat routes start with fillAll; an edition's painter must
    // do the same for itself.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

const juce::Image& BackgroundComponent::synthPicture() const
{
    if (! synthTaken)
    {
        // A flag instead of a validity test, because a null picture is a legitimate result:
        // without it, missing artwork would be asked for again at every call. Emptying the source
        // lets go of its copy once the image is taken.
        synthTaken = true;
        synthBackground = synthSource.toImage();
        synthSource = {};
    }
    return synthBackground;
}

juce::int64 BackgroundComponent::cacheKey (const juce::String& what) const
{
    // Pictures made from the synthesiser artwork are shared through
    // juce::ImageCache (kept like the decoded artwork, a few seconds past
    // their last use), so a reopened window or a second instance's makes
    // none of them again. The artwork's own pixel data carries the number
    // that names it: a picture decoded anew, or another picture that comes
    // to the same address, is never taken for it.
    static std::atomic<juce::int64> lastNumber { 0 };
    auto* properties = synthPicture().getProperties();
    if (properties == nullptr)
        return 0;
    // The properties belong to the pixel data, so copies of the image share one number. With
    // number 1, page 0 at scale 2 hashes the text "marlume.background.1.0.1160x742.2320x1484".
    if (! properties->contains ("marlume_cache_number"))
        properties->set ("marlume_cache_number", ++lastNumber);
    const auto number = (juce::int64) properties->getWithDefault ("marlume_cache_number", 0);
    return (juce::String ("marlume.background.") + juce::String (number) + "." + what).hashCode64();
}

const juce::Image& BackgroundComponent::lfoWells() const
{
    // synthPicture() is called here for its effect too: cacheLfoBackground() needs synthBackground
    // filled. Without artwork the wells stay a null image.
    if (! lfoBackground.isValid() && synthPicture().isValid())
    {
        const auto key = cacheKey ("lfo");
        lfoBackground = juce::ImageCache::getFromHashCode (key);
        if (! lfoBackground.isValid())
        {
            cacheLfoBackground();
            juce::ImageCache::addImageToCache (lfoBackground, key);
        }
    }
    return lfoBackground;
}

void BackgroundComponent::cacheLfoBackground() const
{
    // Cleared first: the fill colour is a sampled pixel that need not be opaque.
    lfoBackground = juce::Image (juce::Image::ARGB, 802, 522, true);
    juce::Graphics g (lfoBackground);
    g.fillAll (pixelOr (synthBackground, 680, 870, panelColour));
    // Lets the drawing below use canvas units at two pixels each: (334, 433) lands on pixel (0, 0)
    // and (735, 694) on (802, 522), the image's far corner.
    g.addTransform (juce::AffineTransform::translation (-334.0f, -433.0f).scaled (2.0f));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto drawCrop = [this, &g] (juce::Rectangle<int> source, juce::Rectangle<float> destination) {
        const auto crop = synthBackground.getClippedImage (source);
        g.drawImage (crop, destination, juce::RectanglePlacement::stretchToFit);
    };

    {
        // The crop is a square of 127.8 units and the well a circle of 104 around the same centre,
        // (398, 510), so the clip drops the surplus. The scope ends that clip before the small
        // wells, which lie outside the circle and would otherwise vanish.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path well;
        well.addEllipse (346.0f, 458.0f, 104.0f, 104.0f);
        g.reduceClipRegion (well);
        drawCrop ({ 692, 902, 184, 184 }, { 334.1111f, 446.1111f, 127.77777f, 127.77777f });
    }

    // Top-left corners of seven copies of one 100-pixel crop, each a centre less half of 61.1111:
    // 483.4444 + 30.5556 = 514.
    const juce::Point<float> smallWells[] { { 483.4444f, 467.4444f }, { 571.4444f, 467.4444f }, { 659.4444f, 467.4444f },
                                            { 367.4444f, 611.4444f }, { 483.4444f, 611.4444f }, { 571.4444f, 611.4444f },
                                            { 659.4444f, 611.4444f } };
    for (const auto& origin : smallWells)
        drawCrop ({ 900, 984, 100, 100 }, { origin.x, origin.y, 61.11111f, 61.11111f });
}

void BackgroundComponent::paint (juce::Graphics& g)
{
    if (editionPainter != nullptr)
    {
        editionPainter (g, page);
        return;
    }

    // This test also loads the synthesiser picture that paintArtwork() reads. A page outside 0 to
    // 3 takes the flat route as well, and gets only the header and footer bands.
    if (! isArtworkMode())
    {
        paintFlat (g);
        return;
    }

    // The artwork is composed once per page, arp mode and pixel scale into
    // an image of the window's own pixels; a repaint then copies pixels
    // instead of resampling the 2x artwork.
    const auto scale = (float) g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::roundToInt ((float) getWidth() * scale), height = juce::roundToInt ((float) getHeight() * scale);
    // Sizes unfit for a cached image are drawn straight to the target. Past this test width and
    // height are positive, so the divisions by getWidth() and getHeight() below never meet a 0.
    if (! std::isfinite (scale) || scale <= 0.0f || width <= 0 || height <= 0 || width > 8192 || height > 8192)
    {
        paintArtwork (g);
        return;
    }

    // One composed picture is held at a time: going from page 1 to 2 and back composes page 1
    // again, while pages 0 and 3 may return from the image cache.
    if (composed.getWidth() != width || composed.getHeight() != height || composedPage != page || composedClassicArp != classicArp)
    {
        // The SYNTH and MATRIX pages are the synthesiser artwork's alone; the
        // other pages draw pictures of their own and are composed here.
        const auto shared = page == 0 || page == 3;
        // Both sizes belong in the key, because the artwork stretches with the bounds but the
        // panels over it have fixed places: 1160 x 742 at scale 2 and 2320 x 1484 at scale 1 have
        // equal pixel sizes yet different pictures.
        const auto key = shared ? cacheKey (juce::String (page) + "." + juce::String (getWidth()) + "x" + juce::String (getHeight()) + "."
                                            + juce::String (width) + "x" + juce::String (height))
                                : 0;
        composed = shared ? juce::ImageCache::getFromHashCode (key) : juce::Image();
        // A cache miss gives a null image of width 0, so this one test covers a miss as well as a
        // wrong size.
        if (composed.getWidth() != width || composed.getHeight() != height)
        {
            composed = juce::Image (juce::Image::RGB, width, height, false);
            juce::Graphics cg (composed);
            // The ratio of the rounded sizes, not the raw scale, makes the drawing end exactly at
            // the image's edge: 742 at 1.25 is 927.5, rounded to 928, a ratio of about 1.2507.
            cg.addTransform (juce::AffineTransform::scale ((float) width / (float) getWidth(), (float) height / (float) getHeight()));
            paintArtwork (cg);
            if (shared)
                juce::ImageCache::addImageToCache (composed, key);
        }
        composedPage = page;
        composedClassicArp = classicArp;
    }

    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (composed, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

// Works from back to front: synthesiser picture, LFO wells, then the page's own layer. Page 0 adds
// nothing, page 3 covers y 63 to 695 with the wells included, and pages 1 and 2 replace only the
// upper 311 units. The opening fillAll is what allows paint() to pass an uncleared image.
void BackgroundComponent::paintArtwork (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (synthBackground, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    if (lfoWells().isValid())
        g.drawImage (lfoBackground, { 334.0f, 433.0f, 401.0f, 261.0f }, juce::RectanglePlacement::stretchToFit);

    if (page == 3)
    {
        g.setColour (panelColour);
        g.fillRect (0, 63, 1160, 632);
    }
    else if (page == 2)
    {
        if (fxBackground.isValid())
            g.drawImage (fxBackground.toImage(), { 0.0f, 63.0f, 1160.0f, 311.0f }, juce::RectanglePlacement::stretchToFit);
        else
        {
            g.setColour (panelColour);
            g.fillRect (0, 63, 1160, 311);
        }
    }
    else if (page == 1)
    {
        const auto arp = arpBackground.toImage();
        g.setColour (pixelOr (arp, 4, 4, panelColour));
        g.fillRect (0, 63, 1160, 311);
        g.setColour (juce::Colour (0xff454a49).withAlpha (0.18f));
        g.fillRect (182, 99, 1, 257);
        g.fillRect (898, 99, 1, 257);

        g.setColour (juce::Colour (0xff303434));
        g.setFont (MarlumeFonts::interRegular (12.5f));
        g.drawText (classicArp ? "ARP" : "NUVRA ARP", juce::Rectangle<int> (18, 72, 90, 20), juce::Justification::centredLeft, true);
        g.setFont (MarlumeFonts::interRegular (11.5f));
        g.drawText ("Pattern Length", juce::Rectangle<int> (26, 263, 128, 16), juce::Justification::centredLeft, true);
        g.drawText ("Pattern Start", juce::Rectangle<int> (26, 317, 128, 16), juce::Justification::centredLeft, true);
        g.drawText (classicArp ? "Note Order" : "Original Key Mode", juce::Rectangle<int> (922, 103, 220, 16),
                    juce::Justification::centredLeft, true);
        if (classicArp)
            g.drawText ("Play Mode", juce::Rectangle<int> (922, 342, 100, 24), juce::Justification::centredLeft, true);

        if (arp.isValid())
        {
            const auto copy = [&arp, &g] (juce::Rectangle<int> source, juce::Rectangle<float> destination) {
                g.drawImage (arp.getClippedImage (source), destination, juce::RectanglePlacement::stretchToFit);
            };
            copy ({ 78, 228, 168, 168 }, { 48.0f, 123.0f, 84.0f, 84.0f });
            // One crop serves all these places at half size, 152 pixels to 76 units. The five
            // copies start at x 249, 376, 503, 630 and 757, so the last ends at 833, left of the
            // divider at 898.
            for (int i = 0; i < 5; ++i)
                copy ({ 1546, 340, 152, 152 }, { 249.0f + 127.0f * (float) i, 269.0f, 76.0f, 76.0f });
            copy ({ 1546, 340, 152, 152 }, { 928.0f, 203.0f, 76.0f, 76.0f });
            copy ({ 1546, 340, 152, 152 }, { 1046.0f, 203.0f, 76.0f, 76.0f });
        }
    }
}

void BackgroundComponent::paintFlat (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.fillAll (backgroundColour);

    const auto header = juce::jmin (h, 63);
    g.setColour (juce::Colour (0xff2f3031));
    g.fillRect (x, y, w, header);
    g.setColour (juce::Colour (0xff202122));
    g.fillRect (0, y + header - 1, getWidth(), 1);

    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 18.5f));
    g.setColour (juce::Colour (0xffe4e5e2));
    drawTrackedText (g, "MARLUME", 17.0f, 5, 24, 8.5f);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::mediumTypeface(), 11.0f));
    g.setColour (juce::Colour (0xffaeb2b3));
    drawTrackedText (g, "brasswillow", 23.0f, 27, 14, 5.8f);

    if (page == 0)
    {
        for (const auto& module : synthModules)
            drawModule (g, module.area, module.title);
        g.setColour (panelOutlineColour.withAlpha (0.42f));
        g.fillRect (742, 189, 296, 1);
        drawCommonLowerModules (g);
    }
    else if (page == 1 || page == 2)
    {
        g.setColour (panelColour);
        g.fillRect (0, 63, 1190, 311);
        drawCommonLowerModules (g);
    }
    else if (page == 3)
    {
        drawModule (g, { 0, 63, 1190, 632 }, "MODULATION MATRIX");
    }

    g.setColour (juce::Colour (0xffa7aaa8));
    g.fillRect (0, 695, getWidth(), getHeight() - 695);
    g.setColour (juce::Colour (0xff777b7a).withAlpha (0.62f));
    g.fillRect (0, 695, getWidth(), 1);
}

// The title is compared before the position, so a panel called "FILTER" keeps its colour in either
// row and loses it when renamed. The jmax calls keep the title box from a negative size in a very
// small panel.
void BackgroundComponent::drawModule (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& title)
{
    g.setColour (title == "FILTER" ? editorPanelColour : r.getY() >= 375 ? lowerPanelColour : panelColour);
    g.fillRect (r);
    g.setColour (panelOutlineColour.withAlpha (0.34f));
    g.fillRect (r.getRight() - 1, r.getY(), 1, r.getHeight());
    g.setColour (textColour.withAlpha (0.88f));
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 18.5f));
    g.drawText (title, juce::Rectangle<int> (r.getX() + 9, r.getY(), juce::jmax (r.getWidth() - 18, 0), juce::jmin (juce::jmax (r.getHeight(), 0), 25)),
                juce::Justification::centredLeft, true);
}

void BackgroundComponent::drawCommonLowerModules (juce::Graphics& g)
{
    for (const auto& module : lowerModules)
        drawModule (g, module.area, module.title);
}
} // namespace marlume::ui
