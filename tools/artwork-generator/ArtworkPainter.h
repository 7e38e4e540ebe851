#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    Draws the factory preset packs' pictures. Vector-drawn with JUCE's
    software renderer from fixed colours and geometry, so every build produces
    the same pixels. (The editor's own artwork is drawn by KnobStripPainter,
    BackgroundPainter and SamplePicturePainter.)
*/
class ArtworkPainter
{
public:
    /** A square picture of a factory preset pack, size × size pixels: a dark
        field in `secondary` under a family of traces in `accent`. `motif`
        picks the family: 1 layered waves, 2 orbiting loops, 3 rings
        spreading from a point (other values cycle through the three). */
    static juce::Image packArtwork (int size, juce::Colour accent, juce::Colour secondary, int motif);
};
} // namespace marlume::tools
