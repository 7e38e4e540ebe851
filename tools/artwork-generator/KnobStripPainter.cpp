#include "tools/artwork-generator/KnobStripPainter.h"

#include "resources/FilmstripGeometry.h"

#include <cmath>

namespace marlume::tools
{
namespace
{
using resources::FilmstripGeometry;

/** A point at radius r and angle a (JUCE's rotary convention: 0 at twelve
    o'clock, clockwise) around c. */
juce::Point<float> polar (juce::Point<float> c, float r, float a) noexcept
{
    return { c.x + r * std::sin (a), c.y - r * std::cos (a) };
}

juce::Rectangle<float> circle (juce::Point<float> c, float r) noexcept
{
    return { c.x - r, c.y - r, 2.0f * r, 2.0f * r };
}

juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** A soft contact shadow: dark under the body, fading out beyond it, lower
    than the body as the light comes from above. */
void paintContactShadow (juce::Graphics& g, juce::Point<float> c, float bodyRadius, float size, float strength)
{
    const auto shadowCentre = c.translated (0.0f, 0.035f * size);
    const auto outer = bodyRadius + 0.045f * size;
    juce::ColourGradient shadow (juce::Colours::black.withAlpha (strength), shadowCentre,
                                 juce::Colours::black.withAlpha (0.0f), shadowCentre.translated (outer, 0.0f), true);
    shadow.addColour (bodyRadius / outer, juce::Colours::black.withAlpha (strength * 0.75f));
    g.setGradientFill (shadow);
    g.fillEllipse (circle (shadowCentre, outer));
}

/** A disc lit from above: light at the top, dark at the bottom. */
void paintLitDisc (juce::Graphics& g, juce::Point<float> c, float r, juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, c.x, c.y - r, bottom, c.x, c.y + r, false));
    g.fillEllipse (circle (c, r));
}

/** A domed cap: a radial sheen from the upper left over a lit disc. */
void paintDomedCap (juce::Graphics& g, juce::Point<float> c, float r, juce::Colour light, juce::Colour dark, float sheen)
{
    paintLitDisc (g, c, r, light, dark);

    const auto hot = c.translated (-0.28f * r, -0.38f * r);
    juce::ColourGradient glow (juce::Colours::white.withAlpha (sheen), hot, juce::Colours::white.withAlpha (0.0f),
                               hot.translated (1.05f * r, 0.0f), true);
    g.setGradientFill (glow);
    g.fillEllipse (circle (c, r));
}

/** A thin rim: bright along the top edge, dark along the bottom. */
void paintRim (juce::Graphics& g, juce::Point<float> c, float r, float width, float highlight, float shade)
{
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (highlight), c.x, c.y - r,
                                             juce::Colours::black.withAlpha (shade), c.x, c.y + r, false));
    g.drawEllipse (circle (c, r - 0.5f * width), width);
}

void strokeRadial (juce::Graphics& g, juce::Point<float> c, float a, float from, float to, float width, juce::Colour colour)
{
    juce::Path line;
    line.startNewSubPath (polar (c, from, a));
    line.lineTo (polar (c, to, a));
    g.setColour (colour);
    g.strokePath (line, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

namespace colours
{
const juce::Colour pointerLight { 0xfff0f2f4 };
const juce::Colour positionOrange { 0xffc16f35 };
const juce::Colour arpOrange { 0xffd0793a };
} // namespace colours

/** Charcoal skirt and domed cap: the synthesiser page's knobs, at every size. */
void paintSynthKnob (juce::Graphics& g, juce::Point<float> c, float s, float angle)
{
    const auto skirt = 0.445f * s, cap = 0.335f * s;
    paintContactShadow (g, c, skirt, s, 0.42f);

    paintLitDisc (g, c, skirt, juce::Colour (0xff5a5f62), juce::Colour (0xff17191a));
    paintRim (g, c, skirt, juce::jmax (1.0f, 0.02f * s), 0.28f, 0.35f);

    // The cap stands on the skirt: a dark seam around it, then the dome.
    g.setColour (juce::Colour (0xff101112).withAlpha (0.85f));
    g.fillEllipse (circle (c.translated (0.0f, 0.012f * s), cap + 0.018f * s));
    paintDomedCap (g, c, cap, juce::Colour (0xff4b5053), juce::Colour (0xff1f2123), 0.16f);
    paintRim (g, c, cap, juce::jmax (0.8f, 0.012f * s), 0.22f, 0.2f);

    strokeRadial (g, c, angle, 0.11f * s, 0.305f * s, juce::jmax (1.6f, 0.052f * s), colours::pointerLight);
    strokeRadial (g, c, angle, 0.372f * s, 0.43f * s, juce::jmax (1.4f, 0.038f * s), colours::positionOrange);
}

/** The master level knob: a larger cap inside a printed scale of 31 ticks. */
void paintOutputKnob (juce::Graphics& g, juce::Point<float> c, float s, float angle)
{
    for (int i = 0; i <= 30; ++i)
    {
        const auto a = (float) juce::degreesToRadians (FilmstripGeometry::startAngleDegrees + FilmstripGeometry::sweepDegrees * i / 30.0);
        const auto major = i % 5 == 0;
        strokeRadial (g, c, a, (major ? 0.44f : 0.452f) * s, 0.482f * s, (major ? 0.016f : 0.01f) * s,
                      juce::Colour (0xff3c4143).withAlpha (major ? 0.9f : 0.6f));
    }

    const auto skirt = 0.405f * s, cap = 0.315f * s;
    paintContactShadow (g, c, skirt, s, 0.45f);
    paintLitDisc (g, c, skirt, juce::Colour (0xff5d6265), juce::Colour (0xff151718));
    paintRim (g, c, skirt, 0.014f * s, 0.3f, 0.35f);

    // Fine grip lines printed on the skirt, lit like the skirt itself.
    for (int i = 0; i < 60; ++i)
    {
        const auto a = juce::MathConstants<float>::twoPi * (float) i / 60.0f;
        strokeRadial (g, c, a, 0.335f * s, 0.395f * s, 0.006f * s, juce::Colours::black.withAlpha (0.28f));
    }

    g.setColour (juce::Colour (0xff0e0f10).withAlpha (0.85f));
    g.fillEllipse (circle (c.translated (0.0f, 0.008f * s), cap + 0.012f * s));
    paintDomedCap (g, c, cap, juce::Colour (0xff4e5356), juce::Colour (0xff1d1f21), 0.15f);
    paintRim (g, c, cap, 0.008f * s, 0.22f, 0.2f);

    strokeRadial (g, c, angle, 0.09f * s, 0.29f * s, 0.038f * s, colours::pointerLight);
    strokeRadial (g, c, angle, 0.345f * s, 0.392f * s, 0.03f * s, colours::positionOrange);
}

/** A dark round display in a bezel; the position dot runs round the bezel.
    The display itself is the same in every frame, so the editor can show a
    sample picture on the upper half of one frame and the lower half of
    another without a seam. */
void paintWaveKnob (juce::Graphics& g, juce::Point<float> c, float s, float angle)
{
    const auto bezel = 0.468f * s, display = 0.347f * s;
    paintContactShadow (g, c, bezel, s, 0.4f);

    paintLitDisc (g, c, bezel, juce::Colour (0xff4d5255), juce::Colour (0xff141617));
    paintRim (g, c, bezel, 0.014f * s, 0.3f, 0.3f);

    // The groove the dot travels in.
    g.setColour (juce::Colours::black.withAlpha (0.32f));
    g.drawEllipse (circle (c, 0.41f * s), 0.05f * s);

    // Display glass: deep blue-black, a little lighter at its centre, with a
    // shadow under the bezel's lip and a faint centre line.
    g.setColour (juce::Colour (0xff0a0c0d));
    g.fillEllipse (circle (c, display + 0.012f * s));
    juce::ColourGradient glass (juce::Colour (0xff1f2729), c, juce::Colour (0xff0b0e0f), c.translated (display, 0.0f), true);
    g.setGradientFill (glass);
    g.fillEllipse (circle (c, display));
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.45f), c.x, c.y - display,
                                             juce::Colours::black.withAlpha (0.0f), c.x, c.y - 0.55f * display, false));
    g.fillEllipse (circle (c, display));
    g.setColour (juce::Colour (0xff7adccd).withAlpha (0.07f));
    g.fillRect (juce::Rectangle<float> (c.x - 0.8f * display, c.y - 0.004f * s, 1.6f * display, 0.008f * s));

    const auto dot = polar (c, 0.41f * s, angle);
    juce::ColourGradient halo (colours::positionOrange.withAlpha (0.55f), dot, colours::positionOrange.withAlpha (0.0f),
                               dot.translated (0.062f * s, 0.0f), true);
    g.setGradientFill (halo);
    g.fillEllipse (circle (dot, 0.062f * s));
    g.setColour (colours::positionOrange);
    g.fillEllipse (circle (dot, 0.03f * s));
    g.setColour (juce::Colour (0xffffc48f).withAlpha (0.8f));
    g.fillEllipse (circle (dot.translated (-0.006f * s, -0.008f * s), 0.012f * s));
}

/** The arpeggiator page's knobs: an ivory cap on a graphite skirt. */
void paintArpKnob (juce::Graphics& g, juce::Point<float> c, float s, float angle)
{
    const auto skirt = 0.448f * s, cap = 0.318f * s;
    paintContactShadow (g, c, skirt, s, 0.4f);

    paintLitDisc (g, c, skirt, juce::Colour (0xff53585b), juce::Colour (0xff1a1c1d));
    paintRim (g, c, skirt, juce::jmax (1.0f, 0.016f * s), 0.26f, 0.35f);

    // Twelve printed ticks on the skirt mark the travel's steps.
    for (int i = 0; i <= 12; ++i)
    {
        const auto a = (float) juce::degreesToRadians (FilmstripGeometry::startAngleDegrees + FilmstripGeometry::sweepDegrees * i / 12.0);
        strokeRadial (g, c, a, 0.37f * s, 0.425f * s, juce::jmax (0.8f, 0.012f * s), juce::Colour (0xffa9adab).withAlpha (0.55f));
    }

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (circle (c.translated (0.0f, 0.016f * s), cap + 0.014f * s));
    paintDomedCap (g, c, cap, juce::Colour (0xfff1f0eb), juce::Colour (0xffb4b3ac), 0.35f);
    paintRim (g, c, cap, juce::jmax (0.8f, 0.012f * s), 0.5f, 0.25f);

    strokeRadial (g, c, angle, 0.1f * s, 0.285f * s, juce::jmax (1.6f, 0.055f * s), colours::arpOrange);
    strokeRadial (g, c, angle, 0.37f * s, 0.425f * s, juce::jmax (1.4f, 0.03f * s), colours::pointerLight);
}

struct FxMaterial
{
    juce::Colour light, dark, bevelLight, bevelDark, pointer;
    float sheen;
};

/** The FX cards' one-piece knobs: a bevelled body of one material with a
    pointer line cut right across it. */
void paintFxKnob (juce::Graphics& g, juce::Point<float> c, float s, float angle, const FxMaterial& m)
{
    const auto body = 0.445f * s, face = 0.355f * s;
    paintContactShadow (g, c, body, s, 0.45f);

    paintLitDisc (g, c, body, m.bevelLight, m.bevelDark);
    paintRim (g, c, body, juce::jmax (1.0f, 0.016f * s), 0.3f, 0.3f);

    // Fluting on the bevel, printed so that it catches the light at the top.
    for (int i = 0; i < 36; ++i)
    {
        const auto a = juce::MathConstants<float>::twoPi * (float) i / 36.0f;
        const auto lit = 0.5f + 0.5f * std::cos (a);
        strokeRadial (g, c, a, 0.372f * s, 0.432f * s, juce::jmax (0.7f, 0.011f * s),
                      juce::Colours::black.withAlpha (0.12f + 0.16f * (1.0f - lit)));
    }

    paintDomedCap (g, c, face, m.light, m.dark, m.sheen);
    paintRim (g, c, face, juce::jmax (0.8f, 0.012f * s), 0.25f, 0.3f);

    strokeRadial (g, c, angle, 0.07f * s, 0.425f * s, juce::jmax (1.6f, 0.05f * s), m.pointer);
}

const FxMaterial brown { juce::Colour (0xff9a6438), juce::Colour (0xff4a2b16), juce::Colour (0xff7e5030),
                         juce::Colour (0xff2e1a0d), juce::Colour (0xfff4e6c4), 0.22f };
const FxMaterial black { juce::Colour (0xff3a3c3e), juce::Colour (0xff080909), juce::Colour (0xff2b2d2e),
                         juce::Colour (0xff050606), juce::Colour (0xfff6f6f4), 0.26f };
const FxMaterial white { juce::Colour (0xfff7f6f0), juce::Colour (0xffc4c2b9), juce::Colour (0xffdedcd4),
                         juce::Colour (0xff96948c), juce::Colour (0xff1b1d1e), 0.45f };
} // namespace

void KnobStripPainter::paintKnob (juce::Graphics& g, Style style, juce::Rectangle<float> area, float angle)
{
    const auto s = juce::jmin (area.getWidth(), area.getHeight());
    const auto c = area.getCentre();

    switch (style)
    {
        case Style::synth: paintSynthKnob (g, c, s, angle); break;
        case Style::output: paintOutputKnob (g, c, s, angle); break;
        case Style::wave: paintWaveKnob (g, c, s, angle); break;
        case Style::arp: paintArpKnob (g, c, s, angle); break;
        case Style::fxBrown: paintFxKnob (g, c, s, angle, brown); break;
        case Style::fxBlack: paintFxKnob (g, c, s, angle, black); break;
        case Style::fxWhite: paintFxKnob (g, c, s, angle, white); break;
    }
}

juce::Image KnobStripPainter::squareStrip (Style style, int frameSize, int frameCount)
{
    auto image = blankImage (frameSize, frameSize * frameCount);
    juce::Graphics g (image);

    for (int f = 0; f < frameCount; ++f)
    {
        // Each frame is drawn on its own so that no antialiasing reaches
        // across into the next.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, f * frameSize, frameSize, frameSize);
        paintKnob (g, style, juce::Rectangle<int> (0, f * frameSize, frameSize, frameSize).toFloat(),
                   (float) FilmstripGeometry::frameAngleRadians (f, frameCount));
    }

    return image;
}

juce::Image KnobStripPainter::fractionalStrip (Style style, int width, int height, int frameCount)
{
    auto image = blankImage (width, height);
    juce::Graphics g (image);

    // Every frame is drawn from the first row the looks cut it from, so the
    // knob sits on the same pixels in every frame and does not shimmer as it
    // turns; it stays well inside the frame's 112 or 113 rows.
    const auto frameHeight = (float) height / (float) frameCount;

    for (int f = 0; f < frameCount; ++f)
    {
        const auto cut = FilmstripGeometry::fractionalFrameRows (f, height, frameCount);
        const auto area = juce::Rectangle<float> (0.0f, (float) cut.getStart(), (float) width, frameHeight);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, cut.getStart(), width, cut.getLength());
        paintKnob (g, style, area, (float) FilmstripGeometry::frameAngleRadians (f, frameCount));
    }

    return image;
}

float KnobStripPainter::faderCapCentreY (float frameHeight, float proportion) noexcept
{
    return frameHeight * (0.8628f - 0.7317f * juce::jlimit (0.0f, 1.0f, proportion));
}

void KnobStripPainter::paintFader (juce::Graphics& g, juce::Rectangle<float> area, float proportion)
{
    const auto w = area.getWidth(), h = area.getHeight();
    const auto x0 = area.getX(), y0 = area.getY();
    const auto cx = area.getCentreX();
    const auto bottom = faderCapCentreY (h, 0.0f), top = faderCapCentreY (h, 1.0f);

    // Scale: eleven ticks down the left, the 0, 50 and 100 % ones longer.
    for (int i = 0; i <= 10; ++i)
    {
        const auto y = y0 + bottom + (top - bottom) * (float) i / 10.0f;
        const auto major = i % 5 == 0;
        g.setColour (juce::Colour (0xff3c4143).withAlpha (major ? 0.85f : 0.5f));
        g.fillRect (juce::Rectangle<float> (x0 + (major ? 0.06f : 0.12f) * w, y - 0.5f, (major ? 0.2f : 0.14f) * w, 1.2f));
    }

    // The slot: a dark groove with a lit lower lip.
    const auto slot = juce::Rectangle<float> (cx - 0.06f * w, y0 + top - 0.04f * h, 0.12f * w, bottom - top + 0.08f * h);
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    g.fillRoundedRectangle (slot.translated (0.0f, 1.2f), 0.06f * w);
    g.setColour (juce::Colour (0xff1a1c1d));
    g.fillRoundedRectangle (slot, 0.06f * w);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.6f), slot.getX(), 0.0f,
                                             juce::Colours::black.withAlpha (0.0f), slot.getCentreX(), 0.0f, false));
    g.fillRoundedRectangle (slot, 0.06f * w);

    // The cap: a ribbed dark block with a white index line, lit from above.
    const auto capY = y0 + faderCapCentreY (h, proportion);
    const auto cap = juce::Rectangle<float> (0.8f * w, 0.15f * h).withCentre ({ cx, capY });
    const auto corner = 0.08f * w;

    g.setColour (juce::Colours::black.withAlpha (0.28f));
    g.fillRoundedRectangle (cap.translated (0.0f, 0.02f * h).expanded (0.02f * w), corner * 1.4f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (cap.translated (0.0f, 0.008f * h), corner);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5b6063), cap.getX(), cap.getY(),
                                             juce::Colour (0xff1c1e1f), cap.getX(), cap.getBottom(), false));
    g.fillRoundedRectangle (cap, corner);

    for (int i = -2; i <= 2; ++i)
    {
        if (i == 0)
            continue;
        const auto y = capY + (float) i * 0.03f * h;
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRect (juce::Rectangle<float> (cap.getX() + 0.1f * w, y, cap.getWidth() - 0.2f * w, 1.0f));
        g.setColour (juce::Colours::white.withAlpha (0.1f));
        g.fillRect (juce::Rectangle<float> (cap.getX() + 0.1f * w, y + 1.0f, cap.getWidth() - 0.2f * w, 1.0f));
    }

    g.setColour (juce::Colours::white.withAlpha (0.3f));
    g.drawRoundedRectangle (cap.reduced (0.5f), corner, 1.0f);
    g.setColour (colours::pointerLight);
    g.fillRect (juce::Rectangle<float> (cap.getX() + 0.05f * w, capY - 1.2f, cap.getWidth() - 0.1f * w, 2.4f));
}

juce::Image KnobStripPainter::faderStrip (int width, int frameHeight, int frameCount)
{
    auto image = blankImage (width, frameHeight * frameCount);
    juce::Graphics g (image);

    for (int f = 0; f < frameCount; ++f)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, f * frameHeight, width, frameHeight);
        const auto proportion = frameCount > 1 ? (float) f / (float) (frameCount - 1) : 0.0f;
        paintFader (g, juce::Rectangle<int> (0, f * frameHeight, width, frameHeight).toFloat(), proportion);
    }

    return image;
}
} // namespace marlume::tools
