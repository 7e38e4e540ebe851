#include "tools/artwork-generator/BackgroundPainter.h"

#include "resources/EditorArtworkLayout.h"
#include "resources/FilmstripGeometry.h"

#include <cmath>

namespace marlume::tools
{
namespace
{
using Layout = resources::EditorArtworkLayout;

namespace colours
{
// The editor's palette, so that the flat drawing and the artwork agree.
const juce::Colour background { 0xffc8c9c6 };
const juce::Colour panel { 0xffd0d1ce };
const juce::Colour lowerPanel { 0xffbfc1bf };
const juce::Colour editorPanel { 0xffd5d6d3 };
const juce::Colour panelOutline { 0xff8f9392 };
const juce::Colour text { 0xff25282a };
const juce::Colour header { 0xff2f3031 };
const juce::Colour headerLine { 0xff202122 };
const juce::Colour productName { 0xffe4e5e2 };
const juce::Colour makerName { 0xffaeb2b3 };
const juce::Colour footer { 0xffa7aaa8 };
const juce::Colour footerLine { 0xff777b7a };
const juce::Colour accent { 0xffc16f35 };
const juce::Colour meterWell { 0xff2b2d2e };
} // namespace colours

constexpr float scale = (float) Layout::artworkScale;

juce::Rectangle<float> toFloat (const Layout::Rect& r) noexcept
{
    return { (float) r.x, (float) r.y, (float) r.w, (float) r.h };
}

/** A rectangle of artwork pixels in design units. */
juce::Rectangle<float> fromPixels (const Layout::Rect& r) noexcept
{
    return toFloat (r) / scale;
}

juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

juce::Point<float> polar (juce::Point<float> c, float r, float a) noexcept
{
    return { c.x + r * std::sin (a), c.y - r * std::cos (a) };
}

/** A recess in the panel: a darker floor, shadowed under its upper edge and
    lit along its lower one. */
void paintRecess (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour floor)
{
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.fillRoundedRectangle (r.translated (0.0f, 0.6f), corner);
    g.setColour (juce::Colours::black.withAlpha (0.28f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (floor);
    g.fillRoundedRectangle (r.reduced (0.6f).withTrimmedTop (0.4f), corner);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.16f), 0.0f, r.getY(),
                                             juce::Colours::black.withAlpha (0.0f), 0.0f, r.getY() + juce::jmin (10.0f, 0.3f * r.getHeight()), false));
    g.fillRoundedRectangle (r.reduced (0.6f), corner);
}

/** The well margin around a knob face of the given size. */
float wellMargin (float faceSize) noexcept
{
    return juce::jlimit (4.0f, 7.0f, 0.14f * faceSize);
}

/** Short marks at both ends of a knob's travel, just outside its well. */
void paintEndStops (juce::Graphics& g, juce::Point<float> c, float wellRadius)
{
    for (const auto degrees : { resources::FilmstripGeometry::startAngleDegrees,
                                resources::FilmstripGeometry::startAngleDegrees + resources::FilmstripGeometry::sweepDegrees })
    {
        const auto a = (float) juce::degreesToRadians (degrees);
        juce::Path mark;
        mark.startNewSubPath (polar (c, wellRadius + 1.2f, a));
        mark.lineTo (polar (c, wellRadius + 3.6f, a));
        g.setColour (colours::text.withAlpha (0.42f));
        g.strokePath (mark, juce::PathStrokeType (0.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void paintKnobWell (juce::Graphics& g, const Layout::Rect& face, juce::Colour panel)
{
    const auto r = toFloat (face);

    if (face.h > face.w * 2)
    {
        // A level fader sits in a slot rather than a dish.
        paintRecess (g, r.expanded (3.0f), 4.0f, panel.darker (0.1f));
        return;
    }

    const auto well = r.expanded (wellMargin (r.getWidth()));
    BackgroundPainter::paintWell (g, well, panel);
    paintEndStops (g, r.getCentre(), 0.5f * well.getWidth());
}
} // namespace

BackgroundPainter::BackgroundPainter (juce::Typeface::Ptr semiboldFace, juce::Typeface::Ptr mediumFace)
    : semibold (std::move (semiboldFace))
    , medium (std::move (mediumFace))
{
}

void BackgroundPainter::paintWell (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour panel)
{
    const auto c = bounds.getCentre();
    const auto outer = 0.5f * juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto dish = 0.9f * outer;
    const auto ellipse = [c] (float radius) { return juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c); };

    // The bevel down into the well: darker than the panel towards its top.
    g.setGradientFill (juce::ColourGradient (panel.darker (0.16f), c.x, c.y - outer, panel.brighter (0.06f), c.x, c.y + outer, false));
    g.fillEllipse (ellipse (outer));

    // The floor: a shallow dish, lightest a little below its centre.
    const auto hot = c.translated (0.0f, 0.18f * dish);
    juce::ColourGradient floor (panel.darker (0.03f), hot, panel.darker (0.2f), hot.translated (1.15f * dish, 0.0f), true);
    g.setGradientFill (floor);
    g.fillEllipse (ellipse (dish));

    // Shadow cast by the upper lip onto the floor.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.24f), c.x, c.y - dish,
                                             juce::Colours::black.withAlpha (0.0f), c.x, c.y - 0.15f * dish, false));
    g.fillEllipse (ellipse (dish));

    // The lip's edge: a dark line above, a lit one below.
    const auto lip = juce::jmax (0.6f, 0.035f * outer);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.38f), c.x, c.y - dish,
                                             juce::Colours::black.withAlpha (0.0f), c.x, c.y + 0.2f * dish, false));
    g.drawEllipse (ellipse (dish), lip);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.0f), c.x, c.y - 0.1f * dish,
                                             juce::Colours::white.withAlpha (0.6f), c.x, c.y + dish, false));
    g.drawEllipse (ellipse (dish + 0.5f * lip), lip);
}

void BackgroundPainter::paintTrackedText (juce::Graphics& g, const juce::String& text, juce::Font font, float x, float y,
                                          float height, float tracking) const
{
    g.setFont (font);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const juce::String glyph = juce::String::charToString (p.getAndAdvance());
        const auto w = juce::jmax (1.0f, font.getStringWidthFloat (glyph));
        g.drawText (glyph, juce::Rectangle<float> (x, y, w + 2.0f, height), juce::Justification::centredLeft, false);
        x += w + tracking;
    }
}

void BackgroundPainter::paintHeader (juce::Graphics& g) const
{
    const auto band = juce::Rectangle<float> (0.0f, 0.0f, (float) Layout::designWidth, (float) Layout::headerHeight);
    g.setGradientFill (juce::ColourGradient (colours::header.brighter (0.12f), 0.0f, 0.0f, colours::header.darker (0.12f), 0.0f,
                                             band.getBottom(), false));
    g.fillRect (band);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (band.withHeight (0.5f));
    g.setColour (colours::headerLine);
    g.fillRect (band.withTop (band.getBottom() - 1.0f));

    g.setColour (colours::productName);
    paintTrackedText (g, "MARLUME", juce::Font (semibold).withHeight (18.5f), 17.0f, 5.0f, 24.0f, 8.5f);
    g.setColour (colours::makerName);
    paintTrackedText (g, "brasswillow", juce::Font (medium).withHeight (11.0f), 23.0f, 27.0f, 14.0f, 5.8f);

    // A short orange rule under the maker's name.
    g.setColour (colours::accent);
    g.fillRoundedRectangle (juce::Rectangle<float> (23.5f, 45.0f, 22.0f, 1.6f), 0.8f);
}

void BackgroundPainter::paintTitle (juce::Graphics& g, juce::Rectangle<float> r, const char* title) const
{
    g.setColour (colours::text.withAlpha (0.78f));
    paintTrackedText (g, title, juce::Font (semibold).withHeight (10.5f), r.getX() + 9.0f, r.getY() + 5.0f, 14.0f, 1.3f);
}

void BackgroundPainter::paintPanel (juce::Graphics& g, juce::Rectangle<float> r, const char* title, juce::Colour top,
                                    juce::Colour bottom) const
{
    if (top == bottom)
        g.setColour (top);
    else
        g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));

    g.fillRect (r);

    // A hairline between panels: dark on the right edge, light on the left.
    g.setColour (colours::panelOutline.withAlpha (0.34f));
    g.fillRect (r.withLeft (r.getRight() - 1.0f));
    g.setColour (juce::Colours::white.withAlpha (0.28f));
    g.fillRect (r.withWidth (0.5f));

    paintTitle (g, r, title);
}

juce::Image BackgroundPainter::synthBackground() const
{
    auto image = blankImage (Layout::designWidth * Layout::artworkScale, Layout::designHeight * Layout::artworkScale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    g.fillAll (colours::background);
    paintHeader (g);

    for (const auto& panel : Layout::synthPanels)
    {
        const auto base = juce::String (panel.title) == "FILTER" ? colours::editorPanel : colours::panel;
        paintPanel (g, toFloat (panel.r), panel.title, base.brighter (0.04f), base.darker (0.035f));
    }

    // The lower panels are flat: the editor fills its recomposed LFO area
    // with one colour sampled from them.
    for (const auto& panel : Layout::lowerPanels)
        paintPanel (g, toFloat (panel.r), panel.title, colours::lowerPanel, colours::lowerPanel);

    // Panels stacked in one column (voice over XY pad) get a seam between them.
    for (const auto& panel : Layout::lowerPanels)
        if (panel.r.y > 375)
        {
            g.setColour (colours::panelOutline.withAlpha (0.45f));
            g.fillRect ((float) panel.r.x, (float) panel.r.y - 1.0f, (float) panel.r.w - 1.0f, 1.0f);
            g.setColour (juce::Colours::white.withAlpha (0.3f));
            g.fillRect ((float) panel.r.x, (float) panel.r.y, (float) panel.r.w - 1.0f, 0.5f);
        }

    // The seam between the upper and the lower panels.
    g.setColour (colours::panelOutline.withAlpha (0.55f));
    g.fillRect (0.0f, 374.0f, (float) Layout::designWidth, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.3f));
    g.fillRect (0.0f, 375.0f, (float) Layout::designWidth, 0.5f);

    // A quiet rule under the filter display, between it and the filter knobs.
    g.setColour (colours::panelOutline.withAlpha (0.42f));
    g.fillRect (742.0f, 272.0f, 296.0f, 1.0f);

    paintRecess (g, toFloat (Layout::filterDisplay).expanded (3.0f), 5.0f, colours::editorPanel.darker (0.05f));

    for (const auto& knob : Layout::synthKnobs)
    {
        // The phase-modulation knob brings its own well (it hides with a
        // sample source): an empty well there would read as a broken knob.
        if (juce::String (knob.id) == "osc1_pm_amount")
            continue;
        const auto inFilter = juce::String (knob.id).startsWith ("filter_");
        paintKnobWell (g, knob.r, inFilter ? colours::editorPanel : colours::panel);
    }
    for (const auto& knob : Layout::envelopeSmallKnobs)
        paintKnobWell (g, knob, colours::lowerPanel);

    for (int i = 0; i < Layout::macroCount; ++i)
        paintKnobWell (g, Layout::macroKnob (i), colours::lowerPanel);

    // The LFO area's two wells, from which the editor cuts the wells of the
    // LFO knobs it lays out there.
    paintWell (g, fromPixels (Layout::lfoLargeWellPixels), colours::lowerPanel);
    paintWell (g, fromPixels (Layout::lfoSmallWellPixels), colours::lowerPanel);

    // Footer band, with a recess for the output meter.
    const auto footer = juce::Rectangle<float> (0.0f, (float) Layout::footerTop, (float) Layout::designWidth,
                                                (float) (Layout::designHeight - Layout::footerTop));
    g.setGradientFill (juce::ColourGradient (colours::footer.brighter (0.05f), 0.0f, footer.getY(), colours::footer.darker (0.06f), 0.0f,
                                             footer.getBottom(), false));
    g.fillRect (footer);
    g.setColour (colours::footerLine.withAlpha (0.62f));
    g.fillRect (footer.withHeight (1.0f));
    // The meter draws light lettering and lamps: its recess is dark.
    paintRecess (g, juce::Rectangle<float> (874.0f, 707.0f, 246.0f, 28.0f).expanded (2.0f), 4.0f, colours::meterWell);

    return image;
}

juce::Image BackgroundPainter::arpBand() const
{
    const auto band = Layout::pageBand;
    auto image = blankImage (band.w * Layout::artworkScale, band.h * Layout::artworkScale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    // Flat: the editor fills the whole band with the colour of its corner.
    g.fillAll (colours::panel);
    paintWell (g, fromPixels (Layout::arpRateWellPixels), colours::panel);
    paintWell (g, fromPixels (Layout::arpKnobWellPixels), colours::panel);
    return image;
}

juce::Image BackgroundPainter::fxBand() const
{
    const auto band = Layout::pageBand;
    auto image = blankImage (band.w * Layout::artworkScale, band.h * Layout::artworkScale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    const auto area = juce::Rectangle<float> ((float) band.w, (float) band.h);
    g.setGradientFill (juce::ColourGradient (colours::panel.brighter (0.04f), 0.0f, 0.0f, colours::panel.darker (0.04f), 0.0f,
                                             area.getBottom(), false));
    g.fillRect (area);

    // Bays for the browser's list and the rack, which the page fills; the
    // recess frames them, and a rule separates the routing line below.
    paintRecess (g, juce::Rectangle<float> (10.0f, 26.0f, 166.0f, 260.0f).expanded (3.0f), 5.0f, colours::panel.darker (0.3f));
    paintRecess (g, juce::Rectangle<float> (192.0f, 26.0f, 958.0f, 260.0f).expanded (3.0f), 5.0f, colours::panel.darker (0.3f));

    g.setColour (colours::panelOutline.withAlpha (0.4f));
    g.fillRect (184.0f, 10.0f, 1.0f, 291.0f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillRect (185.0f, 10.0f, 0.5f, 291.0f);
    return image;
}
} // namespace marlume::tools
