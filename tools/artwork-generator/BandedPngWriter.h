#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    Encodes an image as a banded PNG (resources/BandedPngFormat.h): an
    ordinary PNG whose bands the editor decodes on several threads at once.

    Straight alpha, as JUCE's own PNG writer stores it, unless the colours are
    kept premultiplied: a picture made by resampling has pixels a round trip
    through straight alpha cannot bring back, and one that must be drawn
    exactly as computed is stored that way. Each row takes the filter whose
    output has the smallest sum of magnitudes (the usual heuristic), among
    those the band allows. Deterministic: the same image always gives the
    same bytes.
*/
class BandedPngWriter
{
public:
    /** The encoded file; an empty block for a null image, fewer than
        8 rows a band, more than 16 bands or a zlib failure. */
    static juce::MemoryBlock encode (const juce::Image& image, int rowsPerBand, bool keepPremultiplied);
};
} // namespace marlume::tools
