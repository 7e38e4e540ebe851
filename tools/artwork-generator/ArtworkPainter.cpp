#include "tools/artwork-generator/ArtworkPainter.h"

namespace marlume::tools
{
namespace
{
namespace palette
{
const juce::Colour panelTop { 0xff1b1e25 };
const juce::Colour panelBottom { 0xff0e1014 };
const juce::Colour section { 0xff20242c };
const juce::Colour sectionEdge { 0xff2e343f };
const juce::Colour grid { 0x0affffff };
const juce::Colour accent { 0xff4fd1c5 };
const juce::Colour accentDim { 0xff1f3f40 };
const juce::Colour knobLight { 0xff3a404b };
const juce::Colour knobDark { 0xff15181d };
const juce::Colour pointer { 0xfff2f4f7 };
const juce::Colour shadow { 0x99000000 };
} // namespace palette

juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

void paintSection (juce::Graphics& g, juce::Rectangle<float> area, float scale)
{
    g.setColour (palette::shadow.withMultipliedAlpha (0.5f));
    g.fillRoundedRectangle (area.translated (0.0f, 3.0f * scale), 10.0f * scale);

    g.setGradientFill (juce::ColourGradient (palette::section.brighter (0.08f), area.getTopLeft(),
                                             palette::section.darker (0.25f), area.getBottomLeft(), false));
    g.fillRoundedRectangle (area, 10.0f * scale);

    g.setColour (palette::sectionEdge);
    g.drawRoundedRectangle (area.reduced (0.5f * scale), 10.0f * scale, 1.0f * scale);

    // Header strip along the top edge of each section.
    auto header = area.reduced (8.0f * scale).removeFromTop (22.0f * scale);
    g.setColour (palette::knobDark.withAlpha (0.6f));
    g.fillRoundedRectangle (header, 5.0f * scale);
    g.setColour (palette::accent.withAlpha (0.55f));
    g.fillRoundedRectangle (header.removeFromLeft (4.0f * scale), 2.0f * scale);
}
} // namespace

float ArtworkPainter::angleOfFrame (int index, int frameCount) noexcept
{
    const auto proportion = frameCount > 1 ? static_cast<float> (index) / static_cast<float> (frameCount - 1) : 0.0f;
    return startAngle + proportion * (endAngle - startAngle);
}

juce::Image ArtworkPainter::background (int width, int height)
{
    auto image = blankImage (width, height);
    juce::Graphics g (image);
    const auto bounds = image.getBounds().toFloat();
    const auto scale = static_cast<float> (width) / 1160.0f;

    g.setGradientFill (juce::ColourGradient (palette::panelTop, bounds.getTopLeft(), palette::panelBottom,
                                             bounds.getBottomLeft(), false));
    g.fillAll();

    // A faint engineering grid, 20 design units apart.
    g.setColour (palette::grid);

    for (auto x = 0.0f; x < bounds.getWidth(); x += 20.0f * scale)
        g.fillRect (x, 0.0f, 1.0f, bounds.getHeight());

    for (auto y = 0.0f; y < bounds.getHeight(); y += 20.0f * scale)
        g.fillRect (0.0f, y, bounds.getWidth(), 1.0f);

    // Header bar, preset bar and the page's section panels, in design units.
    const auto designRect = [scale] (float x, float y, float w, float h)
    { return juce::Rectangle<float> (x, y, w, h) * scale; };

    g.setColour (palette::knobDark.withAlpha (0.85f));
    g.fillRect (designRect (0.0f, 0.0f, 1160.0f, 48.0f));
    g.setColour (palette::accent.withAlpha (0.35f));
    g.fillRect (designRect (0.0f, 47.0f, 1160.0f, 1.0f));

    const juce::Rectangle<float> sections[] = {
        designRect (12.0f, 60.0f, 372.0f, 250.0f),  designRect (394.0f, 60.0f, 372.0f, 250.0f),
        designRect (776.0f, 60.0f, 372.0f, 250.0f), designRect (12.0f, 320.0f, 560.0f, 200.0f),
        designRect (582.0f, 320.0f, 566.0f, 200.0f), designRect (12.0f, 530.0f, 930.0f, 200.0f),
        designRect (952.0f, 530.0f, 196.0f, 200.0f),
    };

    for (const auto& area : sections)
        paintSection (g, area, scale);

    // Vignette towards the corners.
    juce::ColourGradient vignette (juce::Colours::transparentBlack, bounds.getCentre(),
                                   juce::Colours::black.withAlpha (0.35f), bounds.getTopLeft(), true);
    g.setGradientFill (vignette);
    g.fillAll();

    return image;
}

void ArtworkPainter::paintKnob (juce::Graphics& g, juce::Rectangle<float> area, float angle, bool large)
{
    const auto size = area.getWidth();
    const auto centre = area.getCentre();
    const auto arcThickness = size * (large ? 0.06f : 0.08f);
    const auto arcRadius = size * 0.5f - arcThickness;
    const auto bodyRadius = arcRadius - arcThickness * (large ? 1.6f : 1.3f);

    // Travel track and value arc.
    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (palette::accentDim);
    g.strokePath (track, juce::PathStrokeType (arcThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (angle > startAngle)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
        g.setColour (palette::accent);
        g.strokePath (value, juce::PathStrokeType (arcThickness, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
    }

    // Body: drop shadow, radial shading lit from the top left, rim.
    const auto body = juce::Rectangle<float> (bodyRadius * 2.0f, bodyRadius * 2.0f).withCentre (centre);
    g.setColour (palette::shadow);
    g.fillEllipse (body.translated (0.0f, size * 0.025f).expanded (size * 0.01f));

    juce::ColourGradient shading (palette::knobLight, body.getX() + body.getWidth() * 0.3f,
                                  body.getY() + body.getHeight() * 0.25f, palette::knobDark, body.getRight(),
                                  body.getBottom(), true);
    g.setGradientFill (shading);
    g.fillEllipse (body);

    g.setColour (palette::sectionEdge.brighter (0.3f));
    g.drawEllipse (body.reduced (size * 0.006f), juce::jmax (1.0f, size * 0.012f));

    if (large)
    {
        // Knurled skirt: fine radial ticks that turn with the knob.
        g.setColour (juce::Colours::white.withAlpha (0.07f));

        for (int i = 0; i < 48; ++i)
        {
            const auto a = angle + juce::MathConstants<float>::twoPi * static_cast<float> (i) / 48.0f;
            const auto inner = centre.getPointOnCircumference (bodyRadius * 0.86f, a);
            const auto outer = centre.getPointOnCircumference (bodyRadius * 0.97f, a);
            g.drawLine ({ inner, outer }, size * 0.008f);
        }
    }

    // Pointer from near the centre to near the rim.
    const auto from = centre.getPointOnCircumference (bodyRadius * 0.25f, angle);
    const auto to = centre.getPointOnCircumference (bodyRadius * 0.85f, angle);
    g.setColour (palette::pointer);
    g.drawLine ({ from, to }, juce::jmax (1.5f, size * 0.045f));
}

void ArtworkPainter::paintFader (juce::Graphics& g, juce::Rectangle<float> area, float proportion)
{
    const auto width = area.getWidth();
    const auto capHeight = width * 0.5f;
    const auto travel = area.reduced (0.0f, capHeight * 0.5f + 2.0f);

    // Slot, and the level it has reached lit in the accent colour.
    const auto slot = travel.withSizeKeepingCentre (width * 0.18f, travel.getHeight());
    g.setColour (palette::knobDark);
    g.fillRoundedRectangle (slot, slot.getWidth() * 0.5f);

    const auto capCentreY = travel.getBottom() - proportion * travel.getHeight();
    g.setColour (palette::accent);
    g.fillRoundedRectangle (slot.withTop (capCentreY), slot.getWidth() * 0.5f);

    // Scale ticks on both sides.
    g.setColour (juce::Colours::white.withAlpha (0.18f));

    for (int i = 0; i <= 10; ++i)
    {
        const auto y = travel.getBottom() - travel.getHeight() * static_cast<float> (i) / 10.0f;
        g.fillRect (area.getX() + 2.0f, y - 0.5f, width * 0.18f, 1.0f);
        g.fillRect (area.getRight() - 2.0f - width * 0.18f, y - 0.5f, width * 0.18f, 1.0f);
    }

    // Cap.
    const auto cap = juce::Rectangle<float> (width * 0.8f, capHeight).withCentre ({ area.getCentreX(), capCentreY });
    g.setColour (palette::shadow);
    g.fillRoundedRectangle (cap.translated (0.0f, 2.0f), 4.0f);
    g.setGradientFill (juce::ColourGradient (palette::knobLight, cap.getTopLeft(), palette::knobDark,
                                             cap.getBottomLeft(), false));
    g.fillRoundedRectangle (cap, 4.0f);
    g.setColour (palette::pointer);
    g.fillRect (cap.withSizeKeepingCentre (cap.getWidth() * 0.7f, 2.0f));
}

juce::Image ArtworkPainter::knobStrip (int frameSize, int frameCount, bool large)
{
    auto image = blankImage (frameSize, frameSize * frameCount);
    juce::Graphics g (image);

    for (int i = 0; i < frameCount; ++i)
        paintKnob (g, juce::Rectangle<int> (0, i * frameSize, frameSize, frameSize).toFloat(),
                   angleOfFrame (i, frameCount), large);

    return image;
}

juce::Image ArtworkPainter::faderStrip (int width, int frameHeight, int frameCount)
{
    auto image = blankImage (width, frameHeight * frameCount);
    juce::Graphics g (image);

    for (int i = 0; i < frameCount; ++i)
    {
        const auto proportion = frameCount > 1 ? static_cast<float> (i) / static_cast<float> (frameCount - 1) : 0.0f;
        paintFader (g, juce::Rectangle<int> (0, i * frameHeight, width, frameHeight).toFloat(), proportion);
    }

    return image;
}

juce::Image ArtworkPainter::packArtwork (int size, juce::Colour accent, juce::Colour secondary, int motif)
{
    auto image = blankImage (size, size);
    juce::Graphics g (image);
    const auto s = (float)size;
    const auto centre = juce::Point<float> (0.5f * s, 0.5f * s);
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    g.setGradientFill (juce::ColourGradient (secondary.brighter (0.25f), 0.0f, 0.0f, secondary.darker (0.6f), s, s, false));
    g.fillAll();

    // A soft glow behind the traces.
    g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.28f), centre.x, centre.y, accent.withAlpha (0.0f),
                                             centre.x + 0.55f * s, centre.y, true));
    g.fillEllipse (juce::Rectangle<float> (s, s).withCentre (centre));

    constexpr int traces = 9;
    const auto kind = ((motif - 1) % 3 + 3) % 3;

    for (int i = 0; i < traces; ++i)
    {
        const auto t = (float)i / (float)(traces - 1);
        juce::Path path;

        if (kind == 0)
        {
            // Layered waves, each a little higher in pitch and lower in level.
            const auto baseline = s * (0.22f + 0.56f * t);
            const auto amplitude = s * (0.09f - 0.05f * t);
            const auto cycles = 1.0f + 1.5f * t;
            for (int x = 0; x <= size; x += 2)
            {
                const auto phase = (float)x / s;
                const auto y = baseline - amplitude * std::sin (twoPi * (cycles * phase + 0.13f * (float)i));
                if (x == 0)
                    path.startNewSubPath ((float)x, y);
                else
                    path.lineTo ((float)x, y);
            }
        }
        else if (kind == 1)
        {
            // Loops orbiting the centre, each turned a little further.
            const auto radius = s * (0.12f + 0.26f * t);
            const auto rotation = 0.35f * (float)i;
            for (int step = 0; step <= 180; ++step)
            {
                const auto a = twoPi * (float)step / 180.0f;
                const auto r = radius * (1.0f + 0.22f * std::sin (3.0f * a + rotation));
                const auto point = centre + juce::Point<float> (r * std::cos (a + rotation), r * std::sin (a + rotation));
                if (step == 0)
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);
            }
            path.closeSubPath();
        }
        else
        {
            // Rings spreading from a point low in the picture, like a decay.
            const auto origin = juce::Point<float> (0.5f * s, 0.78f * s);
            const auto radius = s * (0.06f + 0.62f * t * t + 0.05f * t);
            path.addCentredArc (origin.x, origin.y, radius, radius, 0.0f, -0.42f * twoPi, 0.42f * twoPi, true);
        }

        const auto alpha = 0.9f - 0.55f * t;
        g.setColour (accent.withAlpha (alpha));
        g.strokePath (path, juce::PathStrokeType (s * (0.012f - 0.005f * t), juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawRect (juce::Rectangle<float> (s, s), s / 128.0f);
    return image;
}
} // namespace marlume::tools
