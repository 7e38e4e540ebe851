/*
 * Paints a square picture in layers: a diagonal gradient, a glow, nine traces of one family and a
 * thin frame. Lengths are fractions of the picture's size, so the design scales with it. Along the
 * traces a value t runs from 0 to 1 and drives their shape, width and opacity together.
 */
#include "tools/artwork-generator/ArtworkPainter.h"

namespace marlume::tools
{
namespace
{
// The software image type keeps drawing off the platform's own renderer, and the image starts out
// cleared.
juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace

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
    // The glow fades out at 0.55 of the size but the circle ends at 0.5, leaving a faint edge of
    // about 0.025 opacity.
    g.fillEllipse (juce::Rectangle<float> (s, s).withCentre (centre));

    constexpr int traces = 9;
    // Adding 3 before the second remainder keeps negative motifs in range: motif 4 gives 0 again,
    // and motif 0 gives (-1 + 3) % 3 = 2, the rings.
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
                // Three lobes swell the loop by up to 22 percent. The widest reaches 0.38 * 1.22,
                // about 0.46 of the size, and so stays inside the picture.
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
            // Angles run clockwise from the top, so 0.42 of a turn each way leaves a gap of about
            // 58 degrees at the bottom. The largest radius is 0.73 of the size, and its sides run
            // off the picture.
            path.addCentredArc (origin.x, origin.y, radius, radius, 0.0f, -0.42f * twoPi, 0.42f * twoPi, true);
        }

        // Later traces lie on top but are fainter and thinner: opacity falls from 0.9 to 0.35 and,
        // at 512 pixels, width from about 6.1 to 3.6.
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
